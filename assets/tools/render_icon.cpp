// Renders an SVG icon to square PNG files for the desktop's icon theme.
//
//   velamira-render-icon IN.svg SIZE OUT.png [SIZE OUT.png]...
//
// Every output is SIZE x SIZE pixels with an alpha channel; a picture that is
// not square keeps its proportions and is centred. Each file is written whole
// or not at all, so an interrupted build never leaves a truncated PNG that
// looks up to date. Exit status 0 only when every file was written.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStringList>
#include <QSvgRenderer>
#include <cstdio>

namespace {

// Big enough for any theme folder (512x512 is the largest in common use),
// small enough that a typo cannot ask for gigabytes.
constexpr int kMaxSize = 1024;

QRectF FitCentred(QSizeF picture, int side) {
  if (picture.isEmpty()) return QRectF(0, 0, side, side);
  const QSizeF fitted = picture.scaled(side, side, Qt::KeepAspectRatio);
  return QRectF((side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted.width(), fitted.height());
}

bool WritePng(QSvgRenderer& renderer, int side, const QString& path) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    std::fprintf(stderr, "velamira-render-icon: no memory for a %dx%d picture\n", side, side);
    return false;
  }
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, FitCentred(renderer.defaultSize(), side));
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    std::fprintf(stderr, "velamira-render-icon: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(file.errorString()));
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: velamira-render-icon IN.svg SIZE OUT.png [SIZE OUT.png]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing needs no screen; this runs inside builds that have none.
  qputenv("QT_QPA_PLATFORM", "minimal");
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 4 || args.size() % 2 != 0) return Usage();

  // Check every size before writing anything, so a bad argument leaves no
  // half-finished set behind.
  QList<int> sides;
  for (int i = 2; i < args.size(); i += 2) {
    bool ok = false;
    const int side = args[i].toInt(&ok);
    if (!ok || side < 1 || side > kMaxSize) {
      std::fprintf(stderr, "velamira-render-icon: size must be 1..%d, not '%s'\n", kMaxSize, qPrintable(args[i]));
      return 2;
    }
    sides.append(side);
  }

  QSvgRenderer renderer;
  if (!renderer.load(args[1]) || !renderer.isValid()) {
    std::fprintf(stderr, "velamira-render-icon: %s is not a readable SVG picture\n", qPrintable(args[1]));
    return 1;
  }
  for (int k = 0; k < sides.size(); ++k)
    if (!WritePng(renderer, sides[k], args[3 + 2 * k])) return 1;
  return 0;
}
