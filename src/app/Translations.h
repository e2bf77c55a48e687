#pragma once
// Qt's own windows (the folder chooser, the standard buttons, the context
// menus of text boxes) in Spanish, like the rest of the program.

class QCoreApplication;
class QTranslator;

namespace velamira {

// Loads Qt's Spanish translations into `app`, whatever the desktop's
// language, and returns them (owned by `app`). Returns nullptr when they are
// not installed (Debian's qt6-translations-l10n): Qt's windows then stay in
// English.
QTranslator* InstallQtSpanish(QCoreApplication& app);

}  // namespace velamira
