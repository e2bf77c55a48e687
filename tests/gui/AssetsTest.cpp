// The compiled-in pictures and the camera sound: every resource loads, has the
// size it is drawn for and looks as its users expect.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "assets/Assets.h"

namespace velamira {
namespace {

namespace a = assets;

// Scales the drawing to fill the whole size, even when that changes its proportions, which lets
// the banner test ask for widths the picture was not drawn at.
QImage Render(const char* resource, QSize size) {
  QSvgRenderer renderer{QString::fromLatin1(resource)};
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. The alpha checks below rely on unpainted ones being
  // clear.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

// A pixel counts when its alpha is above 128, so antialiased edges covered by half or less stay
// out. The comparison adds 0 or 1.
int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 128;
  return count;
}

// Chooses the pixel checks that follow the common ones; Any has none of its own.
enum class Look { WhiteLines, Tile, Any };

struct PictureRow {
  const char* name;
  const char* resource;
  QSize size;
  Look look;
};

// GoogleTest finds this by overload and prints the row's name in place of its raw bytes.
void PrintTo(const PictureRow& row, std::ostream* out) { *out << row.name; }

class AssetPictureTest : public ::testing::TestWithParam<PictureRow> {
 protected:
  void SetUp() override { velamiraInitAssets(); }
};

// The picture is rendered at its own default size, so the pixel counts below are not distorted by
// scaling.
TEST_P(AssetPictureTest, LoadsAtItsSizeAndDrawsSomething) {
  const PictureRow& row = GetParam();
  QSvgRenderer renderer{QString::fromLatin1(row.resource)};
  // Stops here on a broken picture, since an invalid renderer would draw nothing and the later
  // counts would only add noise.
  ASSERT_TRUE(renderer.isValid()) << row.resource;
  EXPECT_EQ(renderer.defaultSize(), row.size);

  const QImage image = Render(row.resource, row.size);
  const int opaque = OpaquePixels(image);
  // Guards against a valid but blank drawing: more than a twentieth must be painted, so at 32x32
  // (1024 / 20 = 51) at least 52 pixels.
  EXPECT_GT(opaque, row.size.width() * row.size.height() / 20);

  switch (row.look) {
    case Look::WhiteLines:
      // Line drawings for dark bars: every clearly painted pixel is white,
      // and most of the square stays clear.
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          // Faint pixels at the antialiased edges are left out of the colour check.
          if (qAlpha(p) < 200) continue;
          ASSERT_GE(qRed(p), 240) << x << "," << y;
          ASSERT_GE(qGreen(p), 240) << x << "," << y;
          ASSERT_GE(qBlue(p), 240) << x << "," << y;
        }
      }
      // At 32x32 this means fewer than 512 painted pixels, which a filled background would exceed.
      EXPECT_LT(opaque, row.size.width() * row.size.height() / 2);
      break;
    case Look::Tile: {
      // A filled tile with a white drawing on it.
      EXPECT_GT(opaque, row.size.width() * row.size.height() * 8 / 10);
      // Counts the drawing apart from its background: the check above needs over 80 percent
      // painted (over 1729 of 2162 pixels at 46x47), which a plain tile would also pass.
      int white = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          white += qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240 && qAlpha(p) > 240;
        }
      EXPECT_GT(white, 20);
      break;
    }
    case Look::Any:
      break;
  }
}

// The last argument names each test after its row, so names must be unique and hold only
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Pictures, AssetPictureTest,
    ::testing::Values(PictureRow{"ProgramIcon", a::kProgramIcon, QSize(64, 64), Look::Any},
                      PictureRow{"HeaderBanner", a::kHeaderBanner, QSize(433, 49), Look::Any},
                      PictureRow{"UploadGlobe", a::kUploadGlobe, QSize(48, 48), Look::Any},
                      PictureRow{"ToolCapture", a::kToolCapture, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"ToolFullScreen", a::kToolFullScreen, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"ToolActiveWindow", a::kToolActiveWindow, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"ToolFrame", a::kToolFrame, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"ToolOpenFolder", a::kToolOpenFolder, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"ToolOptions", a::kToolOptions, QSize(32, 32), Look::WhiteLines},
                      PictureRow{"TileView", a::kTileView, QSize(46, 47), Look::Tile},
                      PictureRow{"TileOpenFolder", a::kTileOpenFolder, QSize(46, 47), Look::Tile},
                      PictureRow{"TileUpload", a::kTileUpload, QSize(46, 47), Look::Tile},
                      PictureRow{"TileDelete", a::kTileDelete, QSize(46, 47), Look::Tile},
                      PictureRow{"ShareFacebook", a::kShareFacebook, QSize(32, 32), Look::Tile},
                      PictureRow{"ShareGoogle", a::kShareGoogle, QSize(32, 32), Look::Tile},
                      PictureRow{"ShareTwitter", a::kShareTwitter, QSize(32, 32), Look::Tile},
                      PictureRow{"SharePinterest", a::kSharePinterest, QSize(32, 32), Look::Tile},
                      PictureRow{"ShareLinkedIn", a::kShareLinkedIn, QSize(32, 32), Look::Tile}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares both ways: an SVG file missing from the list fails, and so does a listed path with no
// file behind it.
TEST(AssetsTest, EveryPictureInTheResourcesIsListed) {
  velamiraInitAssets();
  QSet<QString> listed;
  for (const char* resource : a::kAllPictures) listed.insert(QString::fromLatin1(resource));
  QSet<QString> present;
  // The iterator yields full paths beginning with ":/icons", so the constants must be spelled the
  // same way to match.
  QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) present.insert(it.next());
  EXPECT_EQ(present, listed);
  // A set drops repeats, so a path listed twice would lower this count. Adding or removing a
  // picture means changing the number.
  EXPECT_EQ(listed.size(), 20);
}

TEST(AssetsTest, TheBannerIsDarkerAtTheTopAndFillsAnyWidth) {
  velamiraInitAssets();
  // Narrower than the banner's own 433 pixels, exactly that, and far wider.
  for (int width : {60, 433, 1200}) {
    SCOPED_TRACE(width);
    const QImage image = Render(a::kHeaderBanner, QSize(width, 49));
    // Both edge columns are included because a stretched drawing could leave a clear or half-clear
    // strip there.
    for (int x : {0, width / 2, width - 1}) {
      // QColor built from a QRgb ignores alpha, which is why opacity is checked separately from
      // the pixels themselves.
      const QColor top(image.pixel(x, 0));
      const QColor bottom(image.pixel(x, 48));
      EXPECT_EQ(qAlpha(image.pixel(x, 0)), 255);
      EXPECT_EQ(qAlpha(image.pixel(x, 48)), 255);
      EXPECT_LT(top.lightness(), bottom.lightness());
      EXPECT_GT(top.blue(), top.red());
      EXPECT_GT(bottom.blue(), bottom.red());
    }
  }
}

// Exact alpha values are expected, so the sampled points must lie well inside the hole or the
// frame and not on an antialiased edge.
TEST(AssetsTest, TheProgramIconIsAFrameWithAHoleInTheMiddle) {
  velamiraInitAssets();
  const QImage image = Render(a::kProgramIcon, QSize(64, 64));
  EXPECT_EQ(qAlpha(image.pixel(32, 36)), 0);    // the middle
  EXPECT_EQ(qAlpha(image.pixel(6, 36)), 255);   // the left side
  EXPECT_EQ(qAlpha(image.pixel(32, 9)), 255);   // the top strip
  EXPECT_EQ(qAlpha(image.pixel(32, 56)), 255);  // the bottom side
}

// Little-endian reads from a byte buffer, with bounds checks.
class Bytes {
 public:
  // The reads below return an empty string or 0 when out of range, so a truncated file fails an
  // expectation instead of reading past the buffer.
  explicit Bytes(QByteArray data) : data_(std::move(data)) {}
  qsizetype Size() const { return data_.size(); }
  std::string Tag(qsizetype at) const { return Has(at, 4) ? data_.mid(at, 4).toStdString() : std::string(); }
  uint32_t U32(qsizetype at) const { return Has(at, 4) ? qFromLittleEndian<quint32>(data_.constData() + at) : 0; }
  uint16_t U16(qsizetype at) const { return Has(at, 2) ? qFromLittleEndian<quint16>(data_.constData() + at) : 0; }
  // Reinterprets the same 16 bits as signed: 0xFFFF becomes -1.
  int16_t S16(qsizetype at) const { return static_cast<int16_t>(U16(at)); }
  // A range ending exactly at the last byte is accepted: with 44 bytes, at 40 and n 4 pass, at 41
  // and n 4 do not.
  bool Has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at + n <= data_.size(); }

 private:
  QByteArray data_;
};

TEST(AssetsTest, TheCameraSoundIsShortStereoPcm) {
  velamiraInitAssets();
  QFile file(QString::fromLatin1(a::kCameraSound));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Bytes wav(file.readAll());

  ASSERT_EQ(wav.Tag(0), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(wav.U32(4), static_cast<uint32_t>(wav.Size() - 8));
  ASSERT_EQ(wav.Tag(8), "WAVE");

  // Walk the chunks: only "fmt " and "data" matter, in whatever order.
  qsizetype fmt = -1, data = -1;
  uint32_t fmtSize = 0, dataSize = 0;
  // Starts after the 12 header bytes and stops when no complete 8-byte chunk header is left.
  for (qsizetype at = 12; wav.Has(at, 8);) {
    const uint32_t size = wav.U32(at + 4);
    if (wav.Tag(at) == "fmt ") fmt = at + 8, fmtSize = size;
    if (wav.Tag(at) == "data") data = at + 8, dataSize = size;
    // Chunks are padded to an even length that their size does not include: a size of 5 advances 8
    // + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  ASSERT_GE(fmt, 0);
  // The fields read below end at byte 16 of the chunk.
  ASSERT_GE(fmtSize, 16u);
  EXPECT_EQ(wav.U16(fmt + 0), 1);           // PCM
  EXPECT_EQ(wav.U16(fmt + 2), 2);           // stereo
  EXPECT_EQ(wav.U32(fmt + 4), 22050u);      // samples per second
  EXPECT_EQ(wav.U32(fmt + 8), 22050u * 4);  // bytes per second
  EXPECT_EQ(wav.U16(fmt + 12), 4);          // bytes per frame
  EXPECT_EQ(wav.U16(fmt + 14), 16);         // bits per sample

  ASSERT_GE(data, 0);
  // At 4 bytes per frame this is 7900 frames, about 0.36 seconds at 22050 per second.
  EXPECT_EQ(dataSize, 31600u);
  // The size comes from the file's own header, so it is checked against the real bytes before the
  // samples are read.
  ASSERT_TRUE(wav.Has(data, dataSize));

  // Audible, yet never at full scale: no clipping anywhere, and it ends in
  // silence so that it stops without a click.
  int peak = 0;
  // Steps through both channels alike. Widening to int first lets the absolute value of -32768 be
  // represented.
  for (uint32_t i = 0; i < dataSize; i += 2) peak = std::max(peak, std::abs(int{wav.S16(data + i)}));
  EXPECT_GT(peak, 8000);
  EXPECT_LT(peak, 32767);
  // The last frame is two samples: this one is the right channel, the next line's is the left.
  EXPECT_EQ(wav.S16(data + dataSize - 2), 0);
  EXPECT_EQ(wav.S16(data + dataSize - 4), 0);
}

}  // namespace
}  // namespace velamira
