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

#include "TestSupport.h"
#include "platform/CurlHttpClient.h"
#include "web/WebService.h"

extern char** environ;

namespace velamira {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::TempDir;

// Guards against a service that never answers; they measure nothing.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kExitLimit = std::chrono::seconds(30);
constexpr char kListening[] = "Velamira service listening on ";

// ---------------------------------------------------------------------------
// Test images, small but complete.

void AppendSegment(std::string& jpeg, unsigned marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  jpeg += '\xFF';
  jpeg += static_cast<char>(marker);
  jpeg += static_cast<char>(length >> 8);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg += payload;
}

// A baseline JPEG of 16x8 grey pixels (two 8x8 blocks, one component). Both
// blocks have a DC difference of 0 and end at once, so each Huffman table
// needs a single 1-bit code "0" for symbol 0, and the scan is the bits
// 0000 padded with ones.
std::string TinyJpeg() {
  std::string jpeg = "\xFF\xD8";                                              // SOI
  AppendSegment(jpeg, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // DQT 0, all ones
  // SOF0: precision 8, height 8, width 16, 1 component: id 1, sampling 1x1, table 0.
  AppendSegment(jpeg, 0xC0, std::string("\x08\x00\x08\x00\x10\x01\x01\x11\x00", 9));
  const std::string oneCodeOfLengthOne = std::string("\x01", 1) + std::string(15, '\0') + std::string(1, '\0');
  AppendSegment(jpeg, 0xC4, std::string(1, '\x00') + oneCodeOfLengthOne);  // DHT DC 0
  AppendSegment(jpeg, 0xC4, std::string(1, '\x10') + oneCodeOfLengthOne);  // DHT AC 0
  // SOS: 1 component, id 1 with tables 0/0; spectral 0..63, no approximation.
  AppendSegment(jpeg, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  jpeg += '\x0F';
  jpeg += "\xFF\xD9";  // EOI
  return jpeg;
}

// A 1x1 GIF: two-colour global table, one pixel of LZW data.
std::string TinyGif() {
  return std::string(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00"
      "\x00\x00\x00\xFF\xFF\xFF"
      "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00"
      "\x3B",
      35);
}

const char kPngSignature[] = "\x89PNG\r\n\x1A\n";

// ---------------------------------------------------------------------------
// The service process.

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Process environment with some variables replaced or added.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    const bool replaced =
        std::any_of(overrides.begin(), overrides.end(), [&](const auto& entry) { return entry.first == name; });
    if (!replaced) env.push_back(text);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

class TServiceProcess {
 public:
  // Starts the service with `args` and reads its stdout until the listening
  // line, the end of its output, or the start limit.
  explicit TServiceProcess(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    logPath_ = logDir_.File("stderr.log");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argStrings = {VELAMIRA_SERVICE_PROGRAM};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    stdout_ = out[0];
    ReadUntilListening();
  }

  ~TServiceProcess() {
    if (pid_ > 0) Stop(SIGTERM);
    if (stdout_ >= 0) ::close(stdout_);
  }

  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  bool Listening() const { return !publicUrl_.empty(); }
  const std::string& PublicUrl() const { return publicUrl_; }
  const std::string& Output() const { return output_; }
  std::string Log() const { return ReadText(logPath_); }

  // Everything it prints to stdout until it exits (for --help and errors).
  const std::string& ReadAllOutput() {
    Drain(std::chrono::steady_clock::now() + kStartLimit, false);
    return output_;
  }

  // Sends `signal` (0 sends none) and returns the wait status; a process
  // still running at the exit limit is killed.
  int Stop(int signal) {
    if (pid_ <= 0) return status_;
    if (signal != 0) ::kill(pid_, signal);
    const pid_t pid = pid_;
    auto exited = std::async(std::launch::async, [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    });
    if (exited.wait_for(kExitLimit) != std::future_status::ready) ::kill(pid_, SIGKILL);
    status_ = exited.get();
    pid_ = -1;
    return status_;
  }

 private:
  void ReadUntilListening() {
    Drain(std::chrono::steady_clock::now() + kStartLimit, true);
    const std::size_t end = output_.find('\n');
    if (end != std::string::npos && output_.rfind(kListening, 0) == 0) {
      publicUrl_ = output_.substr(sizeof kListening - 1, end - (sizeof kListening - 1));
    }
  }

  void Drain(std::chrono::steady_clock::time_point deadline, bool firstLineOnly) {
    while (stdout_ >= 0 && !(firstLineOnly && output_.find('\n') != std::string::npos)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fd{stdout_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      char buffer[4096];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(stdout_);
        stdout_ = -1;
        return;
      }
      output_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  TempDir logDir_;
  std::string logPath_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int status_ = -1;
  std::string output_;
  std::string publicUrl_;
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A port nobody listens on right now, for runs that must know it up front.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ---------------------------------------------------------------------------
// Requests.

// Through the program's own client, exactly as an upload or update check.
std::string PostWithProgram(const std::string& baseUrl, const std::string& endpoint, web::TMultipartBody& body) {
  TCurlHttpClient http;
  web::TServiceSettings settings;
  settings.baseUrl = baseUrl;
  settings.hostName = "127.0.0.1";
  return web::PostToService(http, settings, endpoint, body, web::kUpdateTimeoutMs);
}

struct TReply {
  long status = 0;
  std::string contentType;
  std::string allow;
  std::string body;
  std::string error;  // libcurl's, when no reply came
};

struct TRawRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
};

// Hand-made requests through libcurl, with the path sent as written.
TReply Send(const TRawRequest& request) {
  TReply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  const auto collect = +[](char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  };
  const auto header = +[](char* data, std::size_t size, std::size_t count, void* sink) {
    const std::string line(data, size * count);
    if (line.size() > 6 && strncasecmp(line.c_str(), "Allow:", 6) == 0) {
      std::string value = line.substr(6);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r\n ") + 1);
      *static_cast<std::string*>(sink) = value;
    }
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.allow);
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    reply.error = curl_easy_strerror(result);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) reply.contentType = type;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

TReply Get(const std::string& url) { return Send({"GET", url, {}, std::nullopt}); }

struct TPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::string contentType;
};

const char kBoundary[] = "--------121524101112123";

std::string MultipartBody(const std::vector<TPart>& parts, bool closed = true) {
  std::string body;
  for (const TPart& part : parts) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  if (closed) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

TReply PostMultipart(const std::string& url, const std::vector<TPart>& parts) {
  return Send(
      {"POST", url, {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary}, MultipartBody(parts)});
}

// The program's upload in the form a hand-made request can vary.
std::vector<TPart> ShotParts(const std::string& content, const std::string& filename = "/home/ana/captura.jpg") {
  return {{"lang", "es", std::nullopt, ""}, {"a", content, filename, "multipart/form-data"}};
}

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

  // Names in the data folder, hidden ones included.
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every regular file under the temporary tree, relative to it.
  std::set<std::string> FilesUnderRoot() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root_.Path()).string());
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
  const char* otherExtension;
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
  for (const char* extension : {image.extension, image.otherExtension}) {
    SCOPED_TRACE(extension);
    const TReply served = Get(share + "." + extension);
    EXPECT_EQ(served.status, 200) << served.error;
    EXPECT_EQ(served.contentType, image.mimeType);
    EXPECT_TRUE(served.body == bytes) << "served " << served.body.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceServiceUpload,
                         ::testing::Values(TImageCase{"Jpeg", TinyJpeg, "jpg", "gif", "image/jpeg", "16", "8"},
                                           TImageCase{"Gif", TinyGif, "gif", "jpg", "image/gif", "1", "1"}),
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

TEST_F(ReferenceService, RefusesWhatIsNotAJpegOrGifWhateverItsNameOrType) {
  struct Row {
    const char* label;
    std::string content;
    std::string filename;
    std::string contentType;
  };
  const std::vector<Row> rows = {
      {"PNG named .jpg", std::string(kPngSignature, 8) + std::string(64, '\0'), "captura.jpg", "image/jpeg"},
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
      "/shots/" + stored + ".png",
      "/shots/" + stored + ".jpg%00.png",
      "/shots/" + stored + "%2f",
      "/shots/" + stored + "/x",
      "/shots/0123456789abcdef0123456789abcdef",
      "/shots/0123456789abcdef0123456789abcdef.jpg",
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
                                    "srv/data/" + stored + ".jpg"};
  for (const std::string& filename : filenames) {
    SCOPED_TRACE(filename);
    const TReply reply = PostMultipart(Url() + "shots/", ShotParts(TinyJpeg(), filename));
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    const std::string id = IdFromReply(reply.body, Url());
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    expected.insert("srv/data/" + id + ".jpg");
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
  const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (data + "/.upload-abandoned").c_str(), twoHoursAgo, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (data + "/notes.txt").c_str(), twoHoursAgo, 0), 0);

  TServiceProcess service({"--port", "0", "--data", data});
  ASSERT_TRUE(service.Listening()) << service.Log();
  EXPECT_FALSE(fs::exists(data + "/.upload-abandoned"));
  EXPECT_TRUE(fs::exists(data + "/.upload-running"));
  EXPECT_TRUE(fs::exists(data + "/notes.txt"));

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
      {{"--public-url", "ftp://capturas.example.org/"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org/?x=/"}, "--public-url"},
      {{"--public-url", "https://capturas.example.org/a&b/"}, "--public-url"},
      {{"--download-page", "descargas.example.org"}, "--download-page"},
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
  for (const char* option :
       {"--address", "--port", "--public-url", "--data", "--latest-version", "--download-page", "--max-upload"}) {
    EXPECT_THAT(help, HasSubstr(option));
  }
}

}  // namespace
}  // namespace velamira
