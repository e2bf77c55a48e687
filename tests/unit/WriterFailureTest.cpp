// What each writer does when it cannot finish: the error it raises and what
// it leaves on disk. The process always lives on.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "TestRasters.h"
#include "TestSupport.h"
#include "imaging/CaptureWriter.h"
#include "imaging/GIFImage.h"
#include "imaging/JPEGImage.h"
#include "imaging/PNGImage.h"
#include "platform/Errors.h"
#include "platform/Stream.h"

using namespace velamira;

namespace {

class WriterFailure : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.File(name); }
  static long fileSize(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  testsupport::TempDir dir_;
};

TEST_F(WriterFailure, AFullDeviceRaisesTheWriteErrorForEveryFormat) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (TCaptureFormat format : {TCaptureFormat::GIF, TCaptureFormat::JPG, TCaptureFormat::BMP, TCaptureFormat::PNG}) {
    TBitmap raster = velamira::test::SolidRaster(300, 200, 12, 34, 56);
    EXPECT_THROW(WriteCapture(raster, format, "/dev/full", 0, 90), EWriteError) << ExtensionFor(format);
  }
}

TEST_F(WriterFailure, AMissingFolderRaisesTheCreateError) {
  TBitmap raster = velamira::test::SolidRaster(4, 4, 1, 1, 1);
  EXPECT_THROW(WriteCapture(raster, TCaptureFormat::BMP, path("missing/shot.bmp"), 0, 90), EFCreateError);
}

// JPEG holds at most 65500 pixels a side: a larger image is refused with
// its size before a file is made, and the next image is written as usual.
TEST_F(WriterFailure, AJpegLargerThanTheFormatHoldsIsRefusedBeforeAFileIsMade) {
  const std::string target = path("large.jpg");
  for (const auto& [width, height] : {std::pair{65501, 1}, std::pair{1, 65501}}) {
    TBitmap raster(width, height);
    try {
      WriteCapture(raster, TCaptureFormat::JPG, target, 0, 90);
      ADD_FAILURE() << "expected EJPEGTooLarge for " << width << "x" << height;
    } catch (const EJPEGTooLarge& e) {
      EXPECT_EQ(e.code(), JERR_IMAGE_TOO_BIG);
      EXPECT_EQ(e.width(), width);
      EXPECT_EQ(e.height(), height);
      EXPECT_NE(std::string(e.what()).find(std::to_string(width) + "x" + std::to_string(height)), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(fileSize(target), -1) << "no file for " << width << "x" << height;
  }
  TBitmap edge(65500, 1);
  WriteCapture(edge, TCaptureFormat::JPG, target, 0, 90);
  EXPECT_GT(fileSize(target), 100) << "65500 pixels is still a JPEG";
}

TEST_F(WriterFailure, EmptyRastersGiveEmptyJpegAndBmpFiles) {
  for (TCaptureFormat format : {TCaptureFormat::JPG, TCaptureFormat::BMP}) {
    TBitmap empty(0, 7);
    const std::string target = path(std::string("empty") + ExtensionFor(format));
    WriteCapture(empty, format, target, 0, 90);
    EXPECT_EQ(fileSize(target), 0) << target;
  }
}

// A PNG cannot have no pixels: an error, where JPEG and BMP leave an empty
// file, rather than a file that claims to be a picture and is none. The file
// was created before the work began and stays, empty.
TEST_F(WriterFailure, AnEmptyRasterHasNoPngForm) {
  for (TBitmap empty : {TBitmap(0, 7), TBitmap(5, 0), TBitmap()}) {
    const std::string target = path("empty.png");
    EXPECT_THROW(WriteCapture(empty, TCaptureFormat::PNG, target, 0, 90), EPNG);
    EXPECT_EQ(fileSize(target), 0);
  }
}

TEST(JpegImage, QualityMustLieBetween1And100) {
  TJPEGImage jpeg;
  EXPECT_EQ(jpeg.CompressionQuality(), 90);
  EXPECT_THROW(jpeg.SetCompressionQuality(0), EInvalidGraphic);
  EXPECT_THROW(jpeg.SetCompressionQuality(101), EInvalidGraphic);
  jpeg.SetCompressionQuality(1);
  TBitmap raster = velamira::test::SolidRaster(16, 16, 200, 100, 50);
  jpeg.Assign(&raster);
  TMemoryStream low;
  jpeg.SaveToStream(low);
  jpeg.SetCompressionQuality(100);
  TMemoryStream high;
  jpeg.SaveToStream(high);
  EXPECT_NE(low.Bytes(), high.Bytes()) << "a new quality compresses again";
}

}  // namespace
