// The start command's choice of web service: what already listens on the
// program's default port is reused only when it is our service run by the
// same user; otherwise our own is started elsewhere and the program pointed
// at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

using namespace servicetest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::TempDir;

// The tree this test was built from, and the build the service comes from.
std::string SourceRoot() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/tests/web/"));
}

std::string BuildRoot() {
  const std::string program = VELAMIRA_SERVICE_PROGRAM;
  return program.substr(0, program.rfind("/tools/service/"));
}

struct TChoice {
  std::string output;
  std::string url;           // the service chosen
  std::string environment;   // what the program is told, if anything
  pid_t started = 0;         // the service it started, if any

  ~TChoice() {
    if (started > 0) ::kill(started, SIGTERM);
  }
};

std::string Field(const std::string& output, const std::string& name) {
  const std::size_t at = output.find("\n" + name + "=");
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + name.size() + 2;
  return output.substr(start, output.find('\n', start) - start);
}

std::unique_ptr<TChoice> ChooseService(int port, const std::string& dataHome) {
  const std::string script = "set -euo pipefail; export VELAMIRA_LOCAL_SERVICE_PORT=" + std::to_string(port) +
                             " XDG_DATA_HOME='" + dataHome + "'; unset VELAMIRA_SERVICE_URL; source '" +
                             SourceRoot() + "/scripts/service.sh'; velamira_use_service '" + BuildRoot() +
                             "'; printf '\\nURL=%s\\nPID=%s\\nENV=%s\\n' \"$velamira_service_url\" "
                             "\"$velamira_service_pid\" \"${VELAMIRA_SERVICE_URL:-}\"";
  const testsupport::ProcessResult run = testsupport::RunProcess({"/bin/bash", "-c", script});
  auto choice = std::make_unique<TChoice>();
  choice->output = run.out + run.err;
  choice->url = Field(run.out, "URL");
  choice->environment = Field(run.out, "ENV");
  choice->started = std::atoi(Field(run.out, "PID").c_str());
  EXPECT_EQ(run.exitStatus, 0) << choice->output;
  return choice;
}

class StartCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreeLoopbackPort();
    ASSERT_GT(port_, 0);
  }
  std::string DefaultUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // A service elsewhere: the program is told where, and it answers there.
  void ExpectOwnServiceElsewhere(const TChoice& choice) const {
    EXPECT_NE(choice.url, DefaultUrl());
    EXPECT_THAT(choice.url, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/"));
    EXPECT_EQ(choice.environment, choice.url);
    EXPECT_GT(choice.started, 0);
    const TReply reply = PostMultipart(choice.url + "shots/", ShotParts(TinyJpeg()));
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    EXPECT_THAT(reply.body, HasSubstr("OK " + choice.url + "shots/"));
  }

  int port_ = 0;
  TempDir home_;
};

TEST_F(StartCommand, StartsTheServiceOnTheDefaultPortWhenItIsFree) {
  const auto choice = ChooseService(port_, home_.Path());
  EXPECT_EQ(choice->url, DefaultUrl()) << choice->output;
  EXPECT_GT(choice->started, 0);
  EXPECT_EQ(Get(DefaultUrl()).status, 200);
}

TEST_F(StartCommand, ReusesOurServiceOfTheSameUser) {
  TServiceProcess running({"--port", std::to_string(port_), "--data", home_.File("data")});
  ASSERT_TRUE(running.Listening()) << running.Log();
  const auto choice = ChooseService(port_, home_.Path());
  EXPECT_EQ(choice->url, DefaultUrl()) << choice->output;
  EXPECT_EQ(choice->started, 0) << "nothing else started";
  EXPECT_THAT(choice->output, HasSubstr("already running"));
}

TEST_F(StartCommand, DoesNotHandCapturesToAnotherProgram) {
  // This test program itself listens there: same user, not our service.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const auto choice = ChooseService(port_, home_.Path());
  EXPECT_THAT(choice->output, HasSubstr("taken by another program"));
  ExpectOwnServiceElsewhere(*choice);
  ::close(listener);
}

TEST_F(StartCommand, DoesNotHandCapturesToAnotherUsersService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a service as another user";
  TempDir shared;
  ::chmod(shared.Path().c_str(), 0777);
  TServiceProcess foreign({"--port", std::to_string(port_), "--data", shared.File("data")}, {},
                          {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(foreign.Listening()) << foreign.Log();

  const auto choice = ChooseService(port_, home_.Path());
  EXPECT_THAT(choice->output, HasSubstr("Another user (uid 65534)"));
  ExpectOwnServiceElsewhere(*choice);
}

}  // namespace
}  // namespace velamira
