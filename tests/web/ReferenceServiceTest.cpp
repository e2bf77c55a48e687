// The reference service as its own process on a loopback port: uploads and
// update checks sent by the program's own client, and hand-made requests
// for everything the program never sends.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "platform/CurlHttpClient.h"
#include "web/WebService.h"

namespace velamira {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::TempDir;
using namespace servicetest;

// ---------------------------------------------------------------------------
// A service on a free port with its data folder in a fresh temporary tree:
//   <root>/srv/data   the data folder, created by the service
//   <root>/srv/...    whatever a test puts beside it

class ReferenceService : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.Path() + "/srv");
    service_ = Start({});
    ASSERT_TRUE(service_->Listening()) << service_->Output() << service_->Log();
  }

  std::unique_ptr<TServiceProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0", "--data", DataFolder()});
    return std::make_unique<TServiceProcess>(args);
  }

  std::string DataFolder() const { return root_.Path() + "/srv/data"; }
  const std::string& Url() const { return service_->PublicUrl(); }

  // Names in the data folder, hidden ones included; the delete tokens
  // beside the images only when asked for.
  std::vector<std::string> Stored(bool tokens = false) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) {
      if (tokens || !IsTokenFile(entry.path().filename())) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every regular file and symbolic link under the temporary tree,
  // relative to it.
  std::set<std::string> FilesUnderRoot() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
      if (entry.is_regular_file() || entry.is_symlink()) {
        files.insert(fs::relative(entry.path(), root_.Path()).string());
      }
    }
    return files;
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    const std::string path = root_.File(name);
    testsupport::WriteFileBytes(path, bytes);
    return path;
  }

  // The id from a reply "OK <url>shots/<id>", or "" when it is not one.
  static std::string IdFromReply(const std::string& reply, const std::string& baseUrl) {
    const std::string prefix = "OK " + baseUrl + "shots/";
    if (reply.rfind(prefix, 0) != 0) return "";
    return reply.substr(prefix.size());
  }

  // After any refusal the service must still take a real upload.
  void ExpectAGoodUploadStillWorks() {
    const TReply reply = PostMultipart(Url() + "shots/", ShotParts(TinyJpeg()));
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    EXPECT_THAT(IdFromReply(reply.body, Url()), MatchesRegex("[0-9a-f]{32}")) << reply.body;
    EXPECT_EQ(reply.contentType, "text/plain");
  }

  TempDir root_;
  std::unique_ptr<TServiceProcess> service_;
};

// ---------------------------------------------------------------------------
// Uploads through the program's client.

struct TImageCase {
  const char* label;
  std::string (*bytes)();
  const char* extension;
  const char* mimeType;
  const char* width;
  const char* height;
};

class ReferenceServiceUpload : public ReferenceService, public ::testing::WithParamInterface<TImageCase> {};

TEST_P(ReferenceServiceUpload, StoresTheImageAndServesItsShareLink) {
  const TImageCase& image = GetParam();
  const std::string bytes = image.bytes();
  const std::string path = WriteFile(std::string("captura 1.") + image.extension, bytes);

  auto body = web::MakeShotBody(path, LocalTimeNow());
  const std::string reply = PostWithProgram(Url(), "shots/", *body);

  ASSERT_TRUE(web::RepliedOK(reply)) << reply;
  const std::string share = web::ReplyRemainder(reply);
  EXPECT_EQ(reply, "OK " + share);
  const std::string id = IdFromReply(reply, Url());
  ASSERT_THAT(id, MatchesRegex("[0-9a-f]{32}")) << reply;
  EXPECT_EQ(Stored(), std::vector<std::string>{id + "." + image.extension});
  EXPECT_EQ(ReadText(DataFolder() + "/" + id + "." + image.extension), bytes);

  const TReply page = Get(share);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.contentType, HasSubstr("text/html"));
  const std::string imageUrl = share + "." + image.extension;
  EXPECT_THAT(page.body, HasSubstr("<meta property=\"og:image\" content=\"" + imageUrl + "\">"));
  EXPECT_THAT(page.body, HasSubstr("<meta property=\"og:url\" content=\"" + share + "\">"));
  EXPECT_THAT(page.body,
              HasSubstr(std::string("<meta property=\"og:image:type\" content=\"") + image.mimeType + "\">"));
  EXPECT_THAT(page.body, HasSubstr(std::string("<meta property=\"og:image:width\" content=\"") + image.width + "\">"));
  EXPECT_THAT(page.body,
              HasSubstr(std::string("<meta property=\"og:image:height\" content=\"") + image.height + "\">"));
  EXPECT_THAT(page.body, HasSubstr("<meta name=\"twitter:card\" content=\"summary_large_image\">"));
  EXPECT_THAT(page.body, HasSubstr("<img src=\"" + imageUrl + "\""));

  // The Pinterest button names the extension of the current output format,
  // which need not be the uploaded one.
  for (const char* extension : {"jpg", "gif", "png"}) {
    SCOPED_TRACE(extension);
    const TReply served = Get(share + "." + extension);
    EXPECT_EQ(served.status, 200) << served.error;
    EXPECT_EQ(served.contentType, image.mimeType);
    EXPECT_TRUE(served.body == bytes) << "served " << served.body.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceServiceUpload,
                         ::testing::Values(TImageCase{"Jpeg", TinyJpeg, "jpg", "image/jpeg", "16", "8"},
                                           TImageCase{"Gif", TinyGif, "gif", "image/gif", "1", "1"},
                                           TImageCase{"Png", TinyPng, "png", "image/png", "3", "2"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReferenceService, GivesEveryUploadItsOwnId) {
  const std::string path = WriteFile("captura.jpg", TinyJpeg());
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto body = web::MakeShotBody(path, LocalTimeNow());
    ids.insert(IdFromReply(PostWithProgram(Url(), "shots/", *body), Url()));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(Stored().size(), 3u);
}

// ---------------------------------------------------------------------------
// The update check.

struct TLatestCase {
  const char* latest;
  bool offersDownload;
};

class ReferenceServiceUpdateCheck : public ::testing::TestWithParam<TLatestCase> {};

// The program sends its own version ("200"); what it hears depends on the
// latest version the service was started with.
TEST_P(ReferenceServiceUpdateCheck, OffersTheDownloadPageOnlyToOlderPrograms) {
  TempDir data;
  const std::string page = "https://descargas.example.org/velamira?desde=app";
  TServiceProcess service(
      {"--port", "0", "--data", data.Path(), "--latest-version", GetParam().latest, "--download-page", page});
  ASSERT_TRUE(service.Listening()) << service.Log();

  auto body = web::MakeVersionBody(LocalTimeNow());
  const std::string reply = PostWithProgram(service.PublicUrl(), "version.php", *body);

  EXPECT_EQ(reply, GetParam().offersDownload ? "OK " + page : std::string("OK "));
}

INSTANTIATE_TEST_SUITE_P(Latest, ReferenceServiceUpdateCheck,
                         ::testing::Values(TLatestCase{"199", false}, TLatestCase{"200", false},
                                           TLatestCase{"201", true}, TLatestCase{"1000", true}),
                         [](const auto& info) { return std::string("Latest") + info.param.latest; });

TEST_F(ReferenceService, ComparesVersionsAsNumbersAndRefusesAnythingElse) {
  // Started with the defaults: latest "200", download page the public URL.
  struct Row {
    std::string version;
    long status;
    std::string reply;  // checked for 200 only
  };
  const std::vector<Row> rows = {
      {"199", 200, "OK " + Url()},
      {"0199", 200, "OK " + Url()},
      {"1", 200, "OK " + Url()},
      {"200", 200, "OK "},
      {"0200", 200, "OK "},
      {"999999999", 200, "OK "},
      {"", 400, ""},
      {"abc", 400, ""},
      {"2.0", 400, ""},
      {" 200", 400, ""},
      {"-1", 400, ""},
      {"1234567890", 400, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("version \"" + row.version + "\"");
    const TReply reply = PostMultipart(Url() + "version.php",
                                       {{"lang", "es", std::nullopt, ""}, {"version", row.version, std::nullopt, ""}});
    EXPECT_EQ(reply.status, row.status) << reply.error << reply.body;
    if (row.status == 200) {
      EXPECT_EQ(reply.body, row.reply);
    }
  }

  const TPart lang{"lang", "es", std::nullopt, ""};
  const TPart version{"version", "199", std::nullopt, ""};
  EXPECT_EQ(PostMultipart(Url() + "version.php", {lang}).status, 400) << "no version";
  EXPECT_EQ(PostMultipart(Url() + "version.php", {lang, version, version}).status, 400) << "two versions";
  EXPECT_EQ(Send({"POST",
                  Url() + "version.php",
                  {"Content-Type: application/x-www-form-urlencoded"},
                  std::string("lang=es&version=199")})
                .status,
            400)
      << "not multipart";
}

// ---------------------------------------------------------------------------
// Refusals. Each leaves nothing behind and the service still serving.

TEST_F(ReferenceService, RefusesWhatIsNotAJpegGifOrPngWhateverItsNameOrType) {
  struct Row {
    const char* label;
    std::string content;
    std::string filename;
    std::string contentType;
  };
  const std::vector<Row> rows = {
      {"PNG signature with its last byte wrong", std::string(kPngSignature, 7) + "\x0B" + TinyPng().substr(8),
       "captura.png", "image/png"},
      {"PNG signature cut short", std::string(kPngSignature, 7), "captura.png", "multipart/form-data"},
      {"text named .gif", "hola, esto no es una imagen", "captura.gif", "image/gif"},
      {"BMP", "BM" + std::string(60, '\0'), "captura.jpg", "multipart/form-data"},
      {"GIF of no known version", "GIF88a" + TinyGif().substr(6), "captura.gif", "multipart/form-data"},
      {"JPEG start cut short", "\xFF\xD8", "captura.jpg", "multipart/form-data"},
      {"JPEG start then no marker", std::string("\xFF\xD8\x00", 3) + TinyJpeg().substr(3), "captura.jpg",
       "multipart/form-data"},
      {"empty file", "", "captura.jpg", "multipart/form-data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const TReply reply = PostMultipart(
        Url() + "shots/", {{"lang", "es", std::nullopt, ""}, {"a", row.content, row.filename, row.contentType}});
    EXPECT_EQ(reply.status, 415) << reply.error << reply.body;
    EXPECT_THAT(reply.body, Not(HasSubstr("OK")));
  }
  EXPECT_THAT(Stored(), ::testing::IsEmpty()) << "nothing stored, no temporary file left";
  ExpectAGoodUploadStillWorks();
}

TEST_F(ReferenceService, RefusesAnImageLargerThanTheLimit) {
  auto small = Start({"--max-upload", "1000"});
  ASSERT_TRUE(small->Listening()) << small->Log();
  const std::string jpegStart = "\xFF\xD8\xFF";
  const std::string exactly = jpegStart + std::string(997, '\xE0');

  const TReply atLimit = PostMultipart(small->PublicUrl() + "shots/", ShotParts(exactly));
  EXPECT_EQ(atLimit.status, 200) << atLimit.error << atLimit.body;
  const std::string id = IdFromReply(atLimit.body, small->PublicUrl());
  // One byte over still fits the request allowance, so the service itself
  // must count the file; far over is stopped by the request size.
  for (const std::size_t size : {1001u, 300000u}) {
    SCOPED_TRACE(size);
    const TReply reply =
        PostMultipart(small->PublicUrl() + "shots/", ShotParts(jpegStart + std::string(size - 3, 'x')));
    EXPECT_EQ(reply.status, 413) << reply.error << reply.body;
  }
  EXPECT_EQ(Stored(), std::vector<std::string>{id + ".jpg"});
  EXPECT_EQ(ReadText(DataFolder() + "/" + id + ".jpg"), exactly);

  const TReply after = PostMultipart(small->PublicUrl() + "shots/", ShotParts(TinyJpeg()));
  EXPECT_EQ(after.status, 200) << after.error << after.body;
}

TEST_F(ReferenceService, RefusesPathsOutsideItsIdsAndNeverTouchesFilesOutsideTheDataFolder) {
  // A JPEG beside the data folder that a path trick might reach.
  const std::string secret = TinyJpeg() + "secreto";
  WriteFile("srv/outside.jpg", secret);
  WriteFile("srv/0123456789abcdef0123456789abcdef.jpg", secret);
  const std::string stored = IdFromReply(PostMultipart(Url() + "shots/", ShotParts(TinyJpeg())).body, Url());
  ASSERT_FALSE(stored.empty());
  std::string upper = stored;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  const std::string base = Url().substr(0, Url().size() - 1);
  const std::vector<std::string> paths = {
      "/shots/../../etc/passwd",
      "/shots/%2e%2e%2fx",
      "/shots/../outside.jpg",
      "/shots/..%2foutside.jpg",
      "/shots/%2e%2e%2foutside",
      "/shots/%2e%2e/0123456789abcdef0123456789abcdef.jpg",
      "/shots/..%2f0123456789abcdef0123456789abcdef",
      "/shots/" + upper,
      "/shots/" + stored.substr(1),
      "/shots/" + stored + "0",
      "/shots/" + stored + ".bmp",
      "/shots/" + stored + ".jpeg",
      "/shots/" + stored + ".jpg%00.png",
      "/shots/" + stored + "%2f",
      "/shots/" + stored + "/x",
      "/shots/0123456789abcdef0123456789abcdef",
      "/shots/0123456789abcdef0123456789abcdef.jpg",
      "/shots/" + stored + "/delete/../../outside.jpg",
      "/shots/" + stored + "/delete/%2e%2e%2f" + stored.substr(9),
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const TReply reply = Get(base + path);
    EXPECT_GE(reply.status, 400) << reply.error;
    EXPECT_LT(reply.status, 500);
    EXPECT_THAT(reply.body, Not(HasSubstr("secreto")));
  }

  // The client's file name is a full local path; none may steer where the
  // image lands.
  const std::vector<std::string> filenames = {"../../evil.jpg", "data/../../evil.jpg", root_.File("evil.jpg"),
                                              "..\\..\\evil.jpg"};
  std::set<std::string> expected = {"srv/outside.jpg", "srv/0123456789abcdef0123456789abcdef.jpg",
                                    "srv/data/" + stored + ".jpg", "srv/data/" + stored + ".del"};
  for (const std::string& filename : filenames) {
    SCOPED_TRACE(filename);
    const TReply reply = PostMultipart(Url() + "shots/", ShotParts(TinyJpeg(), filename));
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    const std::string id = IdFromReply(reply.body, Url());
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    expected.insert("srv/data/" + id + ".jpg");
    expected.insert("srv/data/" + id + ".del");
  }
  EXPECT_EQ(FilesUnderRoot(), expected);
  EXPECT_EQ(ReadText(root_.File("srv/outside.jpg")), secret);
}

TEST_F(ReferenceService, RefusesMalformedUploadsAsBadRequests) {
  const std::string url = Url() + "shots/";
  const std::string type = std::string("Content-Type: multipart/form-data; boundary=") + kBoundary;
  const std::string good = MultipartBody(ShotParts(TinyJpeg()));
  const TPart lang{"lang", "es", std::nullopt, ""};
  const TPart file{"a", TinyJpeg(), "/home/ana/captura.jpg", "multipart/form-data"};
  struct Row {
    const char* label;
    std::string contentType;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"no boundary", "Content-Type: multipart/form-data", good},
      {"other boundary", "Content-Type: multipart/form-data; boundary=otra", good},
      {"not multipart at all", type, "esto no es multipart"},
      {"cut off before the closing delimiter", type, MultipartBody({lang, file}, false)},
      {"cut off inside the file", type, good.substr(0, good.size() / 2)},
      {"form encoded", "Content-Type: application/x-www-form-urlencoded", "lang=es&a=xyz"},
      {"no file field", type, MultipartBody({lang})},
      {"file under another name", type, MultipartBody({lang, {"b", TinyJpeg(), "x.jpg", "image/jpeg"}})},
      {"two files", type, MultipartBody({lang, file, file})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const TReply reply = Send({"POST", url, {row.contentType}, row.body});
    EXPECT_EQ(reply.status, 400) << reply.error << reply.body;
  }
  EXPECT_THAT(Stored(), ::testing::IsEmpty());
  ExpectAGoodUploadStillWorks();
}

TEST_F(ReferenceService, AnswersWrongMethodsUnknownPathsAndOddBodiesWithClientErrors) {
  const std::string id = IdFromReply(PostMultipart(Url() + "shots/", ShotParts(TinyJpeg())).body, Url());
  ASSERT_FALSE(id.empty());
  const std::string base = Url().substr(0, Url().size() - 1);
  const std::string multipart = std::string("Content-Type: multipart/form-data; boundary=") + kBoundary;
  struct Row {
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    long status;
    std::string allow;  // checked for 405
  };
  const std::vector<Row> rows = {
      {"GET", "/shots/", {}, std::nullopt, 405, "POST"},
      {"PUT", "/shots/", {multipart}, MultipartBody(ShotParts(TinyJpeg())), 405, "POST"},
      {"DELETE", "/shots/" + id + ".jpg", {}, std::nullopt, 405, "GET"},
      {"POST", "/shots/" + id, {multipart}, MultipartBody(ShotParts(TinyJpeg())), 405, "GET"},
      {"POST", "/", {"Content-Type: text/plain"}, std::string("hola"), 405, "GET"},
      {"GET", "/version.php", {}, std::nullopt, 405, "POST"},
      {"GET", "/nada", {}, std::nullopt, 404, ""},
      {"GET", "/shots", {}, std::nullopt, 404, ""},
      {"GET", "/version.phpx", {}, std::nullopt, 404, ""},
      {"GET", "/versionXphp", {}, std::nullopt, 404, ""},
      {"POST", "/upload", {multipart}, MultipartBody(ShotParts(TinyJpeg())), 404, ""},
      // Would otherwise hold a worker until the client gives up.
      {"POST", "/version.php", {}, std::nullopt, 411, ""},
      // Compressed bodies would be inflated before any size check.
      {"POST", "/shots/", {multipart, "Content-Encoding: gzip"}, MultipartBody(ShotParts(TinyJpeg())), 415, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path);
    const TReply reply = Send({row.method, base + row.path, row.headers, row.body});
    EXPECT_EQ(reply.status, row.status) << reply.error << reply.body;
    EXPECT_FALSE(reply.body.empty()) << "a refusal says why";
    if (row.status == 405) {
      EXPECT_THAT(reply.allow, HasSubstr(row.allow));
    }
  }
  EXPECT_EQ(Stored(), std::vector<std::string>{id + ".jpg"});
  ExpectAGoodUploadStillWorks();
}

// ---------------------------------------------------------------------------
// Hosting behind another address.

TEST(ReferenceServicePublicUrl, NamesTheShareLinksAndTheDefaultDownloadPage) {
  TempDir data;
  // Characters that must not break out of the page's attributes.
  const std::string publicUrl = "https://capturas.example.org/a'b\"<i>/";
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  TServiceProcess service(
      {"--port", std::to_string(port), "--data", data.Path(), "--public-url", publicUrl, "--latest-version", "300"});
  ASSERT_TRUE(service.Listening()) << service.Log();
  EXPECT_EQ(service.PublicUrl(), publicUrl);
  const std::string local = "http://127.0.0.1:" + std::to_string(port) + "/";

  testsupport::WriteFileBytes(data.File("captura.jpg"), TinyJpeg());
  auto shot = web::MakeShotBody(data.File("captura.jpg"), LocalTimeNow());
  const std::string reply = PostWithProgram(local, "shots/", *shot);
  const std::string prefix = "OK " + publicUrl + "shots/";
  ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply;
  const std::string id = reply.substr(prefix.size());

  const TReply page = Get(local + "shots/" + id);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.body, HasSubstr("<meta property=\"og:image\" content=\"https://capturas.example.org/"
                                   "a&#39;b&quot;&lt;i&gt;/shots/" +
                                   id + ".jpg\">"));
  EXPECT_THAT(page.body, Not(HasSubstr("<i>")));

  auto version = web::MakeVersionBody(LocalTimeNow());
  EXPECT_EQ(PostWithProgram(local, "version.php", *version), "OK " + publicUrl);
}

// ---------------------------------------------------------------------------
// Starting and stopping.

TEST(ReferenceServiceStart, CreatesTheDataFolderAndClearsOnlyAbandonedUploads) {
  TempDir root;
  const std::string data = root.File("a/b/data");
  fs::create_directories(data);
  testsupport::WriteFileBytes(data + "/.upload-abandoned", "medio archivo");
  testsupport::WriteFileBytes(data + "/.upload-running", "otra subida en curso");
  testsupport::WriteFileBytes(data + "/notes.txt", "del administrador");
  // Delete tokens: one whose image an operator removed long ago, one whose
  // image may be on its way from another instance, one with its image.
  const std::string orphan = "0123456789abcdef0123456789abcdef";
  const std::string recent = "1123456789abcdef0123456789abcdef";
  const std::string kept = "2123456789abcdef0123456789abcdef";
  for (const std::string& id : {orphan, recent, kept}) {
    fs::create_symlink(std::string(43, 'A'), data + "/" + id + ".del");
  }
  testsupport::WriteFileBytes(data + "/" + kept + ".png", TinyPng());
  const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  const std::vector<std::string> old = {".upload-abandoned", "notes.txt", orphan + ".del", kept + ".del"};
  for (const std::string& name : old) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (data + "/" + name).c_str(), twoHoursAgo, AT_SYMLINK_NOFOLLOW), 0) << name;
  }

  TServiceProcess service({"--port", "0", "--data", data});
  ASSERT_TRUE(service.Listening()) << service.Log();
  EXPECT_FALSE(fs::exists(data + "/.upload-abandoned"));
  EXPECT_TRUE(fs::exists(data + "/.upload-running"));
  EXPECT_TRUE(fs::exists(data + "/notes.txt"));
  EXPECT_FALSE(fs::is_symlink(data + "/" + orphan + ".del"));
  EXPECT_TRUE(fs::is_symlink(data + "/" + recent + ".del"));
  EXPECT_TRUE(fs::is_symlink(data + "/" + kept + ".del"));

  TServiceProcess fresh({"--port", "0", "--data", root.File("new/data")});
  ASSERT_TRUE(fresh.Listening()) << fresh.Log();
  EXPECT_TRUE(fs::is_directory(root.File("new/data")));
}

TEST(ReferenceServiceStart, KeepsImagesInTheXdgDataFolderByDefault) {
  TempDir root;
  TServiceProcess service({"--port", "0"}, {{"XDG_DATA_HOME", root.File("xdg")}, {"HOME", root.File("home")}});
  ASSERT_TRUE(service.Listening()) << service.Log();
  EXPECT_THAT(service.PublicUrl(), MatchesRegex("http://127\\.0\\.0\\.1:[1-9][0-9]*/"));

  const TReply reply = PostMultipart(service.PublicUrl() + "shots/", ShotParts(TinyGif()));
  ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
  const std::string id = reply.body.substr(reply.body.rfind('/') + 1);
  EXPECT_EQ(ReadText(root.File("xdg/velamira-service/" + id + ".gif")), TinyGif());
  EXPECT_FALSE(fs::exists(root.File("home")));
}

TEST(ReferenceServiceStart, ReportsWhatKeepsItFromStarting) {
  TempDir root;
  testsupport::WriteFileBytes(root.File("file"), "x");
  TServiceProcess noFolder({"--port", "0", "--data", root.File("file/data")});
  EXPECT_FALSE(noFolder.Listening());
  EXPECT_TRUE(ExitedWith(noFolder.Stop(0), 1));
  EXPECT_THAT(noFolder.Log(), HasSubstr(root.File("file/data")));

  TServiceProcess first({"--port", "0", "--data", root.File("data")});
  ASSERT_TRUE(first.Listening()) << first.Log();
  const std::string port = first.PublicUrl().substr(first.PublicUrl().rfind(':') + 1);
  TServiceProcess second({"--port", port.substr(0, port.size() - 1), "--data", root.File("data")});
  EXPECT_FALSE(second.Listening());
  EXPECT_TRUE(ExitedWith(second.Stop(0), 1));
  EXPECT_THAT(second.Log(), HasSubstr("cannot listen"));
}

class ReferenceServiceStop : public ::testing::TestWithParam<int> {};

TEST_P(ReferenceServiceStop, EndsCleanlyOnTheSignal) {
  TempDir data;
  TServiceProcess service({"--port", "0", "--data", data.Path()});
  ASSERT_TRUE(service.Listening()) << service.Log();
  ASSERT_EQ(PostMultipart(service.PublicUrl() + "shots/", ShotParts(TinyJpeg())).status, 200);
  EXPECT_TRUE(ExitedWith(service.Stop(GetParam()), 0)) << service.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, ReferenceServiceStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

TEST(ReferenceServiceCommandLine, RefusesBadValuesWithStatus2AndAMessage) {
  struct Row {
    std::vector<std::string> args;
    const char* mentions;
  };
  const std::vector<Row> rows = {
      {{"--port", "abc"}, "--port"},
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port="}, "--port"},
      {{"--port"}, "--port"},
      {{"--latest-version", "2.0"}, "--latest-version"},
      {{"--latest-version", "1234567890"}, "--latest-version"},
      {{"--latest-version", ""}, "--latest-version"},
      {{"--max-upload", "0"}, "--max-upload"},
      {{"--max-upload", "10M"}, "--max-upload"},
      {{"--max-video-upload", "0"}, "--max-video-upload"},
      {{"--max-video-upload", "1073741825"}, "--max-video-upload"},
      {{"--public-url", "ftp://capturas.example.org/"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org/?x=/"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org/a&b/"}, "--public-url"},
      {{"--download-page", "descargas.example.org"}, "--download-page"},
      {{"--rate-limit", "-1"}, "--rate-limit"},
      {{"--rate-limit", "pocas"}, "--rate-limit"},
      {{"--min-free-space", "1G"}, "--min-free-space"},
      {{"--max-connections-per-address", "0"}, "--max-connections-per-address"},
      {{"--trusted-proxy", "proxy.example.org"}, "--trusted-proxy"},
      {{"--trusted-proxy", "127.0.0.256"}, "--trusted-proxy"},
      {{"--colour", "azul"}, "--colour"},
      {{"8642"}, "8642"},
  };
  TempDir data;
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--port", "0", "--data", data.Path()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(::testing::PrintToString(row.args));
    TServiceProcess service(args);
    EXPECT_FALSE(service.Listening());
    EXPECT_TRUE(ExitedWith(service.Stop(0), 2));
    EXPECT_THAT(service.Log(), HasSubstr(row.mentions));
    EXPECT_EQ(service.ReadAllOutput(), "");
  }
}

TEST(ReferenceServiceCommandLine, HelpNamesEveryOption) {
  TServiceProcess service({"--help"});
  const std::string help = service.ReadAllOutput();
  EXPECT_TRUE(ExitedWith(service.Stop(0), 0));
  for (const char* option : {"--address", "--port", "--public-url", "--data", "--latest-version", "--download-page",
                             "--max-upload", "--max-video-upload", "--rate-limit", "--min-free-space",
                             "--max-connections-per-address", "--trusted-proxy"}) {
    EXPECT_THAT(help, HasSubstr(option));
  }
}

}  // namespace
}  // namespace velamira
