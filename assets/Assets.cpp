#include "assets/Assets.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the generated registration function at the scope
// where it is used, so this must stay outside any namespace.
void velamiraInitAssets() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(velamira);
    return true;
  }();
  (void)registered;
}
