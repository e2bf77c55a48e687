// The request bodies: boundaries, the exact multipart layout, streaming the
// file, and files that cannot be sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ExpectedBodies.h"
#include "TestSupport.h"
#include "web/Multipart.h"
#include "web/WebService.h"

namespace velamira::web {
namespace {

using testsupport::TempDir;

std::string ReadAll(IRequestBody& body, std::size_t chunk) {
  std::string bytes;
  std::string buffer(chunk, '\0');
  for (std::size_t got; (got = body.Read(buffer.data(), chunk)) > 0;) bytes.append(buffer.data(), got);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Boundary, IsEightHyphensAndFifteenDigitsOfTheLocalTime) {
  struct Row {
    TBoundaryTime time;
    const char* boundary;
  };
  const Row rows[] = {
      {{2014, 3, 5, 14, 7, 9, 45}, "--------030514140709045"},
      {{2000, 12, 31, 0, 0, 0, 0}, "--------123100000000000"},
      {{2026, 1, 1, 23, 59, 59, 999}, "--------010126235959999"},
  };
  for (const Row& row : rows) EXPECT_EQ(MakeBoundary(row.time), row.boundary);
  // The clock itself gives a valid time.
  const TBoundaryTime now = LocalTimeNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.millisecond >= 0 && now.millisecond <= 999);
}

TEST(ShotBody, LaysOutTheFieldsLineByLineAroundTheFilesBytes) {
  TempDir dir;
  const std::string path = dir.File("5-3-2014 14.7.9 \"1\".jpg");
  // The file holds the boundary text itself, CR LF and NUL bytes: all of it
  // is sent as it is.
  const char raw[] = "\xFF\xD8\xFF\r\n----------030514140709045--\r\n\0end";
  const std::string bytes(raw, sizeof raw - 1);
  WriteFile(path, bytes);

  auto body = MakeShotBody(path, {2014, 3, 5, 14, 7, 9, 45});
  const std::string want = expected::ShotBody(path, bytes);
  EXPECT_EQ(body->Size(), want.size());
  EXPECT_EQ(ReadAll(*body, 1), want);
  EXPECT_EQ(body->Read(nullptr, 0), 0u);

  auto again = MakeShotBody(path, {2014, 3, 5, 14, 7, 9, 45});
  EXPECT_EQ(ReadAll(*again, 65536), want);
}

TEST(VersionBody, HoldsTheLanguageAndTheVersionText) {
  auto body = MakeVersionBody({2014, 3, 5, 14, 7, 9, 45});
  const std::string& want = expected::kVersionBody;
  EXPECT_EQ(VersionText(), "200");
  EXPECT_EQ(body->Size(), want.size());
  EXPECT_EQ(ReadAll(*body, 7), want);
}

TEST(ShotBody, ALargeFileIsReadWhileTheBodyIsSent) {
  TempDir dir;
  const std::string path = dir.File("big.gif");
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile(path, bytes);
  auto body = MakeShotBody(path, {});
  // Changing the file after the body was built shows that its bytes were
  // not copied in at the start.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1024 * 1024);
    file.write("CHANGED", 7);
  }
  bytes.replace(1024 * 1024, 7, "CHANGED");
  const std::string sent = ReadAll(*body, 16384);
  EXPECT_EQ(sent.size(), body->Size());
  EXPECT_NE(sent.find(bytes), std::string::npos);
}

TEST(ShotBody, AFileThatCannotBeOpenedRaises) {
  TempDir dir;
  const std::string locked = dir.File("locked.jpg");
  WriteFile(locked, "x");
  ::chmod(locked.c_str(), 0);
  const bool rootReadsAnyway = ::access(locked.c_str(), R_OK) == 0;
  for (const std::string& path : {dir.File("missing.jpg"), dir.Path(), locked}) {
    if (path == locked && rootReadsAnyway) continue;
    SCOPED_TRACE(path);
    EXPECT_THROW(MakeShotBody(path, {}), EFOpenError);
  }
}

TEST(ShotBody, AFileThatShrinksWhileSentFailsTheBody) {
  TempDir dir;
  const std::string path = dir.File("shrinks.jpg");
  WriteFile(path, std::string(10000, 'x'));
  auto body = MakeShotBody(path, {});
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_THROW(ReadAll(*body, 4096), EStreamError);
}

}  // namespace
}  // namespace velamira::web
