// The history of uploads on disk: what it keeps, what it skips, its mode,
// its bound, and that a failed write never costs what was there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "web/UploadHistory.h"

namespace velamira::web {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

TUploadRecord Upload(int n, bool deletable = true) {
  TUploadRecord record;
  record.time = 1394028429 + n;
  record.shareUrl = "http://s.example/shots/id" + std::to_string(n);
  if (deletable) record.deleteUrl = "http://s.example/shots/id" + std::to_string(n) + "/delete/" + kToken;
  record.captureName = "captura " + std::to_string(n) + ".png";
  return record;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class UploadHistoryTest : public ::testing::Test {
 protected:
  std::vector<TUploadRecord> Load() {
    std::vector<TUploadRecord> records;
    std::string error;
    EXPECT_TRUE(history_.Load(records, error)) << error;
    return records;
  }
  void Add(const TUploadRecord& record) {
    std::string error;
    ASSERT_TRUE(history_.Add(record, error)) << error;
  }

  testsupport::TempDir dir_;
  // Folders that do not exist yet, as on a first run.
  const std::string path_ = dir_.File("datos/Velamira/subidas.txt");
  TUploadHistory history_{path_, 3};
};

TEST_F(UploadHistoryTest, KeepsUploadsInOrderInAFileOnlyTheUserCanRead) {
  EXPECT_TRUE(Load().empty()) << "no file yet: nothing uploaded";
  // Whatever the umask lets through, the file is the user's alone.
  const mode_t oldMask = ::umask(0);
  Add(Upload(1));
  Add(Upload(2, false));
  ::umask(oldMask);

  EXPECT_EQ(Load(), (std::vector<TUploadRecord>{Upload(1), Upload(2, false)}));
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(dir_.File("datos/Velamira")), 0700u);
  EXPECT_EQ(ModeOf(dir_.File("datos")), 0700u);
  // Nothing left behind by the writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("datos/Velamira")),
                          std::filesystem::directory_iterator()),
            1);

  // A file that someone made readable to others is the user's alone again
  // once it is rewritten.
  ::chmod(path_.c_str(), 0644);
  Add(Upload(3));
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(UploadHistoryTest, HoldsOnlyTheNewestUploads) {
  for (int n = 1; n <= 5; ++n) Add(Upload(n));
  EXPECT_EQ(Load(), (std::vector<TUploadRecord>{Upload(3), Upload(4), Upload(5)}));

  // A file grown beyond the bound by someone else reads as its newest part.
  std::ofstream(path_, std::ios::app) << TUploadHistory::FormatLine(Upload(6)) << "\n"
                                      << TUploadHistory::FormatLine(Upload(7)) << "\n";
  EXPECT_EQ(Load(), (std::vector<TUploadRecord>{Upload(5), Upload(6), Upload(7)}));
}

TEST_F(UploadHistoryTest, SkipsDamagedLinesAndKeepsTheRest) {
  std::filesystem::create_directories(dir_.File("datos/Velamira"));
  const std::string good1 = TUploadHistory::FormatLine(Upload(1));
  const std::string good2 = TUploadHistory::FormatLine(Upload(2, false));
  std::ofstream(path_, std::ios::binary)
      << "# a comment\n"
      << good1 << "\r\n"                                                       // edited on another system
      << "\n"                                                                  // blank
      << "garbage\n"                                                           // one field
      << "12\thttp://s.example/a\t\n"                                          // three fields
      << "12\thttp://s.example/a\t\tname\textra\n"                             // five fields
      << "-5\thttp://s.example/a\t\tname\n"                                    // no time
      << "12x\thttp://s.example/a\t\tname\n"                                   // not a number
      << "12\tjavascript:alert(1)\t\tname\n"                                   // not a web address
      << "12\thttp://s.example/a\thttp://s.example/a/delete/short\tname\n"     // not a delete link
      << "12\thttp://s.example/" << std::string(9000, 'a') << "\t\tname\n"     // longer than any record
      << good2 << "\n"
      << "13\thttp://s.example/cut";  // the last line, cut short by a full disk
  EXPECT_EQ(Load(), (std::vector<TUploadRecord>{Upload(1), Upload(2, false)}));

  // The next write keeps the good lines and drops the others.
  Add(Upload(3));
  EXPECT_EQ(ReadFile(path_).substr(ReadFile(path_).find('\n') + 1), good1 + "\n" + good2 + "\n" +
                                                                       TUploadHistory::FormatLine(Upload(3)) + "\n");
}

TEST_F(UploadHistoryTest, ANameCannotBreakALineOrAField) {
  TUploadRecord record = Upload(1);
  record.captureName = "a\tb\nc\rd";
  Add(record);
  const std::vector<TUploadRecord> records = Load();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].captureName, "a b c d");
  EXPECT_EQ(records[0].shareUrl, record.shareUrl);
}

TEST_F(UploadHistoryTest, RemovesTheUploadWithTheSameLinks) {
  Add(Upload(1));
  Add(Upload(2));
  Add(Upload(3));
  TUploadRecord other = Upload(2);
  other.time = 7;  // the same upload, as the list read it
  std::string error;
  ASSERT_TRUE(history_.Remove(other, error)) << error;
  EXPECT_EQ(Load(), (std::vector<TUploadRecord>{Upload(1), Upload(3)}));
  ASSERT_TRUE(history_.Remove(Upload(9), error)) << error;  // not there: nothing to do
  EXPECT_EQ(Load().size(), 2u);
}

TEST_F(UploadHistoryTest, AFailedWriteSaysWhyAndChangesNothing) {
  Add(Upload(1));
  const std::string before = ReadFile(path_);

  // A file in the way of the data folder.
  TUploadHistory blocked(dir_.File("datos/Velamira/subidas.txt/otra/subidas.txt"));
  std::string error;
  EXPECT_FALSE(blocked.Add(Upload(2), error));
  EXPECT_NE(error.find("no se pudo crear la carpeta"), std::string::npos) << error;

  // A history that cannot be read is not replaced by one holding the new
  // upload alone.
  const std::string folderInstead = dir_.File("carpeta.txt");
  std::filesystem::create_directories(folderInstead);
  TUploadHistory unreadable(folderInstead);
  error.clear();
  std::vector<TUploadRecord> records;
  EXPECT_FALSE(unreadable.Load(records, error));
  EXPECT_NE(error.find("no se pudo leer"), std::string::npos) << error;
  EXPECT_FALSE(unreadable.Add(Upload(2), error));
  EXPECT_TRUE(std::filesystem::is_directory(folderInstead));

  EXPECT_EQ(ReadFile(path_), before);
}

}  // namespace
}  // namespace velamira::web
