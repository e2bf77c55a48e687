// Two instances of the reference service sharing one data folder behind
// Debian's nginx on loopback, with the proxy settings the project ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

using namespace servicetest;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

constexpr char kNginx[] = "/usr/sbin/nginx";

std::string NginxFolder() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/tests/web/")) + "/tools/service/nginx";
}

std::string ProxySnippet() { return NginxFolder() + "/velamira-service-proxy.conf"; }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The shipped site's upstream block, pointed at two instances on `first`
// and `second`: the balancing and failure settings are the ones under test.
std::string ShippedUpstream(int first, int second) {
  const std::string site = ReadText(NginxFolder() + "/velamira-service");
  const std::size_t begin = site.find("upstream velamira_service {");
  const std::size_t end = site.find("\n}", begin);
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  std::string block = site.substr(begin, end + 2 - begin);
  ReplaceAll(block, "127.0.0.1:8642", "127.0.0.1:" + std::to_string(first));
  ReplaceAll(block, "127.0.0.1:8643", "127.0.0.1:" + std::to_string(second));
  return block;
}

// nginx in the foreground as one process, everything it writes under `dir`.
class TNginx {
 public:
  TNginx(const std::string& dir, int port, int first, int second) {
    const std::string conf = dir + "/nginx.conf";
    std::ofstream(conf) << "daemon off;\n"
                           "master_process off;\n"
                           "pid " << dir << "/nginx.pid;\n"
                           "error_log " << dir << "/error.log;\n"
                           "events { worker_connections 256; }\n"
                           "http {\n"
                           "  access_log off;\n"
                           "  client_body_temp_path " << dir << "/body;\n"
                           "  proxy_temp_path " << dir << "/proxy;\n"
                           "  fastcgi_temp_path " << dir << "/fastcgi;\n"
                           "  uwsgi_temp_path " << dir << "/uwsgi;\n"
                           "  scgi_temp_path " << dir << "/scgi;\n"
                           "  limit_conn_zone $binary_remote_addr zone=velamira_per_client:1m;\n"
                        << ShippedUpstream(first, second) << "\n"
                           "  server {\n"
                           "    listen 127.0.0.1:" << port << ";\n"
                           "    include " << ProxySnippet() << ";\n"
                           "  }\n"
                           "}\n";
    errorLog_ = dir + "/error.log";
    const std::vector<std::string> args = {kNginx, "-p", dir, "-e", errorLog_, "-c", conf};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (::posix_spawn(&pid_, kNginx, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up once it takes connections.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      TRawConnection probe(port);
      if (probe.Connected()) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~TNginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  bool Up() const { return up_; }
  std::string Log() const { return ReadText(errorLog_); }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
  std::string errorLog_;
};

class ProxiedService : public ::testing::Test {
 protected:
  // Uploads each client may make per minute, at each instance.
  virtual const char* RateLimit() const { return "2"; }

  void SetUp() override {
    struct stat info {};
    if (::stat(kNginx, &info) != 0) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh --tests installs it)";
    const int port = FreeLoopbackPort();
    publicUrl_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (auto* instance : {&first_, &second_}) {
      *instance = std::make_unique<TServiceProcess>(std::vector<std::string>{
          "--port", "0", "--data", shared_.File("data"), "--public-url", publicUrl_, "--rate-limit", RateLimit(),
          "--trusted-proxy", "127.0.0.1"});
      ASSERT_TRUE((*instance)->Listening()) << (*instance)->Log();
    }
    std::filesystem::create_directories(proxyDir_.Path());
    ASSERT_FALSE(ShippedUpstream(1, 2).empty()) << "the site has an upstream block";
    nginx_ = std::make_unique<TNginx>(proxyDir_.Path(), port, PortOf(Direct(*first_)), PortOf(Direct(*second_)));
    ASSERT_TRUE(nginx_->Up()) << nginx_->Log();
  }

  // An instance's own address, bypassing the proxy.
  static std::string Direct(const TServiceProcess& instance) { return instance.DirectUrl(); }

  TReply UploadFrom(const std::string& from, const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> all = {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary};
    all.insert(all.end(), headers.begin(), headers.end());
    return Send({"POST", publicUrl_ + "shots/", all, MultipartBody(ShotParts(TinyPng(), "/home/ana/c.png"))}, from);
  }

  TempDir shared_;
  TempDir proxyDir_;
  std::string publicUrl_;
  std::unique_ptr<TServiceProcess> first_;
  std::unique_ptr<TServiceProcess> second_;
  std::unique_ptr<TNginx> nginx_;
};

TEST_F(ProxiedService, AnUploadThroughOneInstanceIsServedByTheOther) {
  const TReply stored = UploadFrom("127.0.0.2");
  ASSERT_EQ(stored.status, 200) << stored.error << stored.body << nginx_->Log();
  ASSERT_EQ(stored.body.rfind("OK " + publicUrl_ + "shots/", 0), 0u) << stored.body;
  const std::string id = stored.body.substr(stored.body.rfind('/') + 1);

  // Whichever instance took it, the other serves it as well.
  for (const auto* instance : {first_.get(), second_.get()}) {
    const TReply image = Get(Direct(*instance) + "shots/" + id + ".png");
    EXPECT_EQ(image.status, 200) << image.error;
    EXPECT_EQ(image.contentType, "image/png");
    EXPECT_TRUE(image.body == TinyPng());
  }
  const TReply page = Get(publicUrl_ + "shots/" + id);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.body, HasSubstr(publicUrl_ + "shots/" + id + ".png"));
}

// The site lets through a recording larger than any image may be, and
// passes a player's byte ranges on to the service and its answers back.
TEST_F(ProxiedService, TakesARecordingLargerThanAnImageAndServesItInRanges) {
  const std::string video = TinyMp4(12u << 20);
  const TReply stored = Send({"POST",
                              publicUrl_ + "shots/",
                              {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary},
                              MultipartBody(ShotParts(video, "/home/ana/grabación.mp4"))},
                             "127.0.0.2");
  ASSERT_EQ(stored.status, 200) << stored.error << stored.body << nginx_->Log();
  const std::string url = stored.body.substr(3) + ".mp4";
  const TReply part = Send({"GET", url, {"Range: bytes=100-199"}, std::nullopt});
  EXPECT_EQ(part.status, 206) << part.error << part.body.substr(0, 200);
  EXPECT_EQ(part.Header("content-range"), "bytes 100-199/" + std::to_string(video.size()));
  EXPECT_EQ(part.contentType, "video/mp4");
  EXPECT_TRUE(part.body == video.substr(100, 100));
}

TEST_F(ProxiedService, CountsUploadsPerRealClientBehindTheProxy) {
  // A forged header is replaced by the proxy with the address it sees.
  EXPECT_EQ(UploadFrom("127.0.0.2", {"X-Real-IP: 10.0.0.1"}).status, 200);
  EXPECT_EQ(UploadFrom("127.0.0.2", {"X-Real-IP: 10.0.0.2"}).status, 200);
  const TReply third = UploadFrom("127.0.0.2", {"X-Real-IP: 10.0.0.3"});
  EXPECT_EQ(third.status, 429) << third.body;
  EXPECT_FALSE(third.retryAfter.empty());
  EXPECT_EQ(UploadFrom("127.0.0.3").status, 200) << "another client is not held back";

  const std::string logs = LogContaining(*first_, " 127.0.0.3 POST /shots/ 200 stored ", 1s) +
                          LogContaining(*second_, " 127.0.0.3 POST /shots/ 200 stored ", 1s);
  EXPECT_THAT(logs, HasSubstr(" 127.0.0.2 POST /shots/ 200 stored "));
  EXPECT_THAT(logs, HasSubstr(" 127.0.0.2 POST /shots/ 429 "));
  EXPECT_THAT(logs, HasSubstr(" 127.0.0.3 POST /shots/ 200 stored "));
  EXPECT_THAT(logs, Not(HasSubstr("10.0.0.")));
}

TEST_F(ProxiedService, ADeleteLinkTakesTheImageDownFromEveryInstance) {
  const TReply stored = UploadFrom("127.0.0.2");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string id = stored.body.substr(stored.body.rfind('/') + 1);
  const std::string link = stored.Header("x-delete-url");
  ASSERT_EQ(link, publicUrl_ + "shots/" + id + "/delete/" + link.substr(link.rfind('/') + 1));
  const TReply page = Get(link);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.Header("content-security-policy"), HasSubstr("frame-ancestors 'none'"));

  // From another client: whoever holds the link may use it.
  const TReply deleted = Send({"POST", link, {}, std::string()}, "127.0.0.3");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, "OK");
  for (const auto* instance : {first_.get(), second_.get()}) {
    EXPECT_EQ(Get(Direct(*instance) + "shots/" + id).status, 404);
    EXPECT_EQ(Get(Direct(*instance) + "shots/" + id + ".png").status, 404);
  }
  EXPECT_EQ(Send({"POST", link, {}, std::string()}, "127.0.0.2").status, 404);
}

// One client posting to an unknown path and over its upload budget, five
// times a second, while two others view pages and upload: everyone gets
// the service's own answers, and no instance leaves the rotation.
class ProxiedServiceUnderAttack : public ProxiedService {
 protected:
  const char* RateLimit() const override { return "10"; }
};

TEST_F(ProxiedServiceUnderAttack, OneClientsRefusalsNeverReachTheOthers) {
  const TReply first = UploadFrom("127.0.0.9");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string share = first.body.substr(3);
  const std::string body = MultipartBody(ShotParts("\xFF\xD8\xFF" + std::string(329 * 1024, 'x'), "c.jpg"));
  const std::vector<std::string> multipart = {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary};

  std::atomic<bool> running{true};
  std::mutex mutex;
  std::map<long, int> attacker;
  std::vector<std::string> failures;
  std::atomic<int> served{0};
  std::thread attack([&] {
    for (int i = 0; running; ++i) {
      const auto next = std::chrono::steady_clock::now() + 200ms;
      const TReply reply = Send({"POST", publicUrl_ + (i % 2 == 0 ? "nope" : "shots/"), multipart, body}, "127.0.0.2");
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ++attacker[reply.status];
      }
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::thread> bystanders;
  for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
    bystanders.emplace_back([&, from] {
      auto lastUpload = std::chrono::steady_clock::now() - 1s;
      while (running) {
        std::vector<std::pair<std::string, TReply>> replies = {
            {"page", Send({"GET", share, {}, std::nullopt}, from)},
            {"image", Send({"GET", share + ".png", {}, std::nullopt}, from)}};
        // One a second: within each one's budget of 10 for the whole run.
        if (std::chrono::steady_clock::now() - lastUpload >= 1s) {
          lastUpload = std::chrono::steady_clock::now();
          replies.emplace_back("upload", UploadFrom(from));
        }
        std::this_thread::sleep_for(20ms);
        const std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [what, reply] : replies) {
          ++served;
          if (reply.status != 200) failures.push_back(what + ": " + std::to_string(reply.status) + " " + reply.error);
        }
      }
    });
  }
  std::this_thread::sleep_for(8s);
  running = false;
  attack.join();
  for (std::thread& bystander : bystanders) bystander.join();

  EXPECT_THAT(failures, ::testing::IsEmpty()) << "of " << served << " requests";
  EXPECT_GT(served, 100);
  // 404 for the unknown path; the uploads within its budget (10, and one
  // more refilled in 8 s) stored, the rest 429. Never a 502, and never a
  // fresh budget at the other instance.
  std::map<long, int> expected = attacker;
  expected.erase(404);
  expected.erase(429);
  expected.erase(200);
  EXPECT_THAT(expected, ::testing::IsEmpty()) << ::testing::PrintToString(attacker);
  EXPECT_GE(attacker[404], 15);
  EXPECT_GE(attacker[429], 5);
  EXPECT_LE(attacker[200], 11);
  EXPECT_THAT(nginx_->Log(), Not(HasSubstr("upstream"))) << "nginx saw no failing instance";
}

// The site as shipped, with only what a real host would change: the
// certificate (a throwaway one), the ports and where the snippet lives.
TEST(ProxiedServiceSite, IsAValidNginxSite) {
  struct stat info {};
  if (::stat(kNginx, &info) != 0) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh --tests installs it)";
  TempDir dir;
  const testsupport::ProcessResult certificate = testsupport::RunProcess(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=capturas.example.org", "-keyout", dir.File("key.pem"), "-out", dir.File("cert.pem")});
  ASSERT_EQ(certificate.exitStatus, 0) << certificate.err;

  std::string site = ReadText(NginxFolder() + "/velamira-service");
  ASSERT_FALSE(site.empty());
  ReplaceAll(site, "/etc/letsencrypt/live/capturas.example.org/fullchain.pem", dir.File("cert.pem"));
  ReplaceAll(site, "/etc/letsencrypt/live/capturas.example.org/privkey.pem", dir.File("key.pem"));
  ReplaceAll(site, "snippets/velamira-service-proxy.conf", ProxySnippet());
  ReplaceAll(site, ":443 ", ":" + std::to_string(FreeLoopbackPort()) + " ");
  ReplaceAll(site, "listen 443 ", "listen " + std::to_string(FreeLoopbackPort()) + " ");
  ReplaceAll(site, ":80;", ":" + std::to_string(FreeLoopbackPort()) + ";");
  ReplaceAll(site, "listen 80;", "listen " + std::to_string(FreeLoopbackPort()) + ";");
  std::ofstream(dir.File("site")) << site;
  std::ofstream(dir.File("nginx.conf")) << "pid " << dir.File("nginx.pid") << ";\nevents {}\nhttp {\n  include "
                                        << dir.File("site") << ";\n}\n";

  const testsupport::ProcessResult check = testsupport::RunProcess(
      {kNginx, "-t", "-p", dir.Path(), "-e", dir.File("error.log"), "-c", dir.File("nginx.conf")});
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err << ReadText(dir.File("error.log"));
  EXPECT_NE((check.out + check.err).find("test is successful"), std::string::npos) << check.err;
}

}  // namespace
}  // namespace velamira
