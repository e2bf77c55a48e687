/*
 * Loads Qt's Spanish texts from Qt's own translations folder and installs them, returning null if
 * either step fails.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velamira {

QTranslator* InstallQtSpanish(QCoreApplication& app) {
  // "qt_es" gathers qtbase_es and the other modules' files.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Spanish), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    // Deleting it here keeps a useless child from staying with app until exit.
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace velamira
