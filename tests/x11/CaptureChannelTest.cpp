// The channel of `velamira --capture` over real local sockets: the instance's
// side on this process's event loop, the client's in a thread of its own,
// as it runs in another process.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/CaptureChannel.h"

using namespace velamira;
using namespace std::chrono_literals;
using Kind = TCaptureReply::TKind;

namespace {

// Serves this thread's events until `done` holds or `timeout` passed.
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // The condition is tested before the clock, so a `done` that already holds succeeds even with a
  // timeout of zero, and a `done` that becomes true during the last round still counts.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The 10 is an upper bound in milliseconds on handling pending events, not a sleep. With
    // nothing pending the call returns at once and the loop polls again, so `done` should be cheap
    // and must not block.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The condition never holds, so this runs for the full `time` and the false result is dropped.
// Tests use it to give something that must not happen the chance to happen.
void ServeFor(std::chrono::milliseconds time) {
  ServeUntil([] { return false; }, time);
}

// A client in its own thread, as `velamira --capture` would be.
std::future<TCaptureReply> AskLater(const TChannelPlace& place, std::chrono::milliseconds timeout = 10s) {
  // std::launch::async is needed: a deferred call would run inside get() on this thread, blocking
  // the event loop that has to answer it. `place` is captured by value because the thread may
  // outlive the caller's reference. The future's destructor waits for the thread, so a test that
  // stops early still joins its client.
  return std::async(std::launch::async, [place, timeout] { return RequestCapture(place, timeout); });
}

// Serves the instance's events while the client thread waits for them. If that times out, the
// failure is recorded and get() then blocks, with no events served, until the request gives up.
// get() also empties the future, so call this once for each one.
TCaptureReply Await(std::future<TCaptureReply>& reply) {
  EXPECT_TRUE(ServeUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }));
  return reply.get();
}

// A raw peer that says whatever a test wants.
int Connect(const TChannelPlace& place) {
  // The descriptor belongs to the caller, who hands it to ReadToEnd or closes it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", place.socket.c_str());
  // On a local socket connect() completes once the listener's queue takes it, before the instance
  // accepts. That is why it can be called on the thread that also runs the instance.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << place.socket;
  return fd;
}

// Everything the instance sends until it closes, while its events are served.
std::string ReadToEnd(int fd) {
  std::string text;
  bool closed = false;
  EXPECT_TRUE(ServeUntil([&] {
    char buffer[512];
    // A blocking recv would stop the event loop that has to produce the answer. Zero means the
    // instance closed its end; a negative result, such as nothing to read yet, only leads to
    // another round until the timeout.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    closed = n == 0;
    return closed;
  }));
  ::close(fd);
  return text;
}

class CaptureChannelTest : public ::testing::Test {
 protected:
  // Only the path is worked out here; the folder "velamira" does not exist yet. A test that needs
  // it before a channel is opened has to make it.
  CaptureChannelTest() : place(ChannelPlaceIn(dir.Path() + "/velamira")) {}

  // The instance's side, whose captures end as `outcome` says, at once.
  std::unique_ptr<TCaptureChannel> OpenChannel() {
    // The callback holds `this`, so a channel must not outlive the fixture. It runs on the test's
    // thread while events are served, which is why `captures`, `outcome` and `pending` need no
    // lock.
    auto channel = std::make_unique<TCaptureChannel>([this](TCaptureCommand::TOutcomeHandler done) {
      ++captures;
      if (deferred) {
        pending.push_back(std::move(done));
      } else {
        done(outcome);
      }
    });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(channel->Open(place)) << channel->Error();
    return channel;
  }

  // Must stay above `place`: members are initialised in the order of their declaration, and the
  // initialiser of `place` reads `dir`.
  testsupport::TempDir dir;
  TChannelPlace place;
  TCaptureOutcome outcome{TCaptureOutcome::TKind::Saved, "/home/u/Capturas Velamira/shot.jpg", {}};
  int captures = 0;
  // Captures that wait for the test to end them, as one with a slow copy.
  bool deferred = false;
  // In the order the captures started: calling pending[0] ends the first one. Filled only while
  // `deferred` is set.
  std::vector<TCaptureCommand::TOutcomeHandler> pending;
};

TEST_F(CaptureChannelTest, AClientGetsTheOutcomeOfTheCapture) {
  struct Case {
    TCaptureOutcome outcome;
    Kind kind;
    std::string text;
  };
  // The reply must carry an absolute path. Client and instance share a working directory here, so
  // the expected text is the same whichever side completes it.
  const std::string relative = "relativa/shot.png";
  // Expected texts are compared whole. In the full-disk case "\r\n" turns into two spaces, one for
  // each character, which keeps the reason on one line.
  const std::vector<Case> cases = {
      {{TCaptureOutcome::TKind::Saved, "/home/u/Capturas Velamira/shot [2].jpg", {}}, Kind::Saved,
       "/home/u/Capturas Velamira/shot [2].jpg"},
      {{TCaptureOutcome::TKind::Saved, relative, {}}, Kind::Saved, std::filesystem::absolute(relative).string()},
      {{TCaptureOutcome::TKind::Clipboard, {}, {}}, Kind::Clipboard, "clipboard"},
      {{TCaptureOutcome::TKind::ActiveWindowIsOurs, {}, {}}, Kind::Refused,
       "captura rechazada: en el modo de ventana activa, la ventana activa es la de Velamira"},
      {{TCaptureOutcome::TKind::CopyFailed, {}, {}}, Kind::Refused,
       "no se obtuvo ninguna imagen: el sistema no permitió copiar la pantalla"},
      {{TCaptureOutcome::TKind::SaveFailed, {}, "/solo-lectura/"}, Kind::Refused,
       "la imagen no se pudo guardar en la carpeta de capturas /solo-lectura/"},
      // The system's reason, where it gave one, on the same line.
      {{TCaptureOutcome::TKind::SaveFailed, {}, "/lleno/", "El disco está lleno.\r\nLibera espacio."}, Kind::Refused,
       "la imagen no se pudo guardar en la carpeta de capturas /lleno/: El disco está lleno.  Libera espacio."},
      {{TCaptureOutcome::TKind::Failed, {}, "Clipboard busy"}, Kind::Refused, "la captura falló: Clipboard busy"},
  };
  auto channel = OpenChannel();
  for (const Case& c : cases) {
    // Set before the client starts, as the callback reads it when the request arrives. One channel
    // answers all the cases in turn.
    outcome = c.outcome;
    auto reply = AskLater(place);
    const TCaptureReply got = Await(reply);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.text, c.text);
  }
  EXPECT_EQ(captures, static_cast<int>(cases.size()));
}

TEST_F(CaptureChannelTest, TwoClientsAtOnceAreServedOneAfterTheOther) {
  auto channel = OpenChannel();
  deferred = true;
  auto first = AskLater(place);
  auto second = AskLater(place);
  // Both must be connected before the check that follows; otherwise the second capture might be
  // missing only because its client had not arrived yet.
  ASSERT_TRUE(ServeUntil([&] { return captures == 1 && channel->Peers() == 2; }));
  ServeFor(50ms);
  EXPECT_EQ(captures, 1) << "the second waits while the first capture runs";

  pending[0](TCaptureOutcome{TCaptureOutcome::TKind::Saved, "/a/uno.jpg", {}});
  ASSERT_TRUE(ServeUntil([&] { return captures == 2; })) << "and starts once the first has its answer";
  pending[1](TCaptureOutcome{TCaptureOutcome::TKind::Busy, {}, {}});
  // The order of waiting does not matter: serving events for one client serves the other too, and
  // a finished reply stays in its future.
  const TCaptureReply one = Await(first), two = Await(second);
  // Which client connected first is up to the threads.
  EXPECT_NE(one.kind, two.kind);
  // Together with the differing kinds above, this leaves exactly one saved reply and one refusal.
  for (const TCaptureReply& r : {one, two}) {
    if (r.kind == Kind::Saved) {
      EXPECT_EQ(r.text, "/a/uno.jpg");
    } else {
      EXPECT_EQ(r.kind, Kind::Refused);
      EXPECT_EQ(r.text, "otra captura sigue en curso; cierra su ventana y vuelve a intentarlo");
    }
  }
}

TEST_F(CaptureChannelTest, GarbageAndSilentPeersNeverHoldUpTheOthers) {
  auto channel = OpenChannel();

  const int wrong = Connect(place);
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of ending the test process
  // with SIGPIPE.
  ASSERT_EQ(::send(wrong, "delete everything\n", 18, MSG_NOSIGNAL), 18);
  EXPECT_EQ(ReadToEnd(wrong), "error\npetición no válida");

  const int endless = Connect(place);
  // One byte over the limit and no newline: the refusal has to come from the size, since the
  // request never ends.
  const std::string flood(TCaptureChannel::kMaxRequestBytes + 1, 'x');
  ASSERT_EQ(::send(endless, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  EXPECT_EQ(ReadToEnd(endless), "error\npetición no válida");

  const int binary = Connect(place);
  // The length is explicit so that the zero byte is sent: 7 letters, the zero and the newline make
  // 9. Compared as a C string, this would look like a valid "capture".
  ASSERT_EQ(::send(binary, "capture\0\n", 9, MSG_NOSIGNAL), 9);
  EXPECT_EQ(ReadToEnd(binary), "error\npetición no válida");
  EXPECT_EQ(captures, 0);

  // Half a request, then nothing: a real client is served meanwhile, and the
  // silent one is let go after a while.
  const int silent = Connect(place);
  ASSERT_EQ(::send(silent, "capt", 4, MSG_NOSIGNAL), 4);
  auto reply = AskLater(place);
  EXPECT_EQ(Await(reply).kind, Kind::Saved);
  // ReadToEnd waits 10 seconds at most, so the instance has to drop a silent peer sooner than
  // that.
  EXPECT_EQ(ReadToEnd(silent), "") << "closed without an answer";
  EXPECT_EQ(channel->Peers(), 0);
  EXPECT_EQ(captures, 1);
}

TEST_F(CaptureChannelTest, AClientThatLeavesIsNotCapturedForAndAGoneInstanceIsSaidSo) {
  auto channel = OpenChannel();
  deferred = true;
  auto first = AskLater(place);
  // The first capture must be running before the next peer connects, or that peer could be served
  // instead of queued.
  ASSERT_TRUE(ServeUntil([&] { return captures == 1; }));
  // Queued behind the first, then gone.
  const int leaving = Connect(place);
  ASSERT_EQ(::send(leaving, "capture\n", 8, MSG_NOSIGNAL), 8);
  ASSERT_TRUE(ServeUntil([&] { return channel->Peers() == 2; }));
  ::close(leaving);
  // The instance has to notice the hang-up while the peer is still queued, not only when its turn
  // comes.
  ASSERT_TRUE(ServeUntil([&] { return channel->Peers() == 1; }));
  pending[0](outcome);
  EXPECT_EQ(Await(first).kind, Kind::Saved);
  ServeFor(50ms);
  EXPECT_EQ(captures, 1);

  // The instance ends while a client waits.
  auto orphan = AskLater(place);
  ASSERT_TRUE(ServeUntil([&] { return captures == 2; }));
  // Destroyed with a capture still running: its handler stays in `pending`, and the client sees
  // the connection close with no reply.
  channel.reset();
  const TCaptureReply lost = Await(orphan);
  EXPECT_EQ(lost.kind, Kind::ChannelError);
  EXPECT_EQ(lost.text, "Velamira se cerró sin responder");
  pending[1](outcome);  // an outcome after the channel is gone goes nowhere
  EXPECT_FALSE(std::filesystem::exists(place.socket)) << "a clean end takes its socket away";
}

TEST_F(CaptureChannelTest, AStaleSocketIsReplacedAndASecondInstanceLeavesTheFirstAlone) {
  // Made by hand because no channel has been opened yet, and with 0700 because a folder open to
  // others is refused.
  ASSERT_EQ(::mkdir(place.folder.c_str(), 0700), 0);
  {
    // What a crashed instance leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", place.socket.c_str());
    // bind() creates the file, no listen() follows, and closing the descriptor does not remove it.
    // A client then finds the path but is refused the connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const TCaptureReply none = RequestCapture(place, 5s);
  EXPECT_EQ(none.kind, Kind::NoInstance);
  EXPECT_EQ(none.text, "Velamira no está abierto");

  auto channel = OpenChannel();
  TCaptureChannel second([](TCaptureCommand::TOutcomeHandler) { FAIL() << "the second instance captured"; });
  // Both channels live in one process, so what keeps the second out must work there too; an fcntl
  // record lock, which belongs to the process, would not.
  EXPECT_FALSE(second.Open(place));
  EXPECT_EQ(second.Error(), "otra instancia de Velamira ya atiende «velamira --capture»");
  auto reply = AskLater(place);
  EXPECT_EQ(Await(reply).kind, Kind::Saved) << "the first still answers";
}

// A second start asks the running instance to come to the front instead of
// running beside it; an instance on another display is another channel.
TEST_F(CaptureChannelTest, ASecondStartBringsTheFirstForward) {
  int shown = 0;
  TCaptureChannel first([](TCaptureCommand::TOutcomeHandler) { FAIL() << "nothing was to be captured"; },
                        [&shown] { ++shown; });
  ASSERT_TRUE(first.Open(place)) << first.Error();
  auto answered = std::async(std::launch::async, [this] { return RequestShow(place, 10s); });
  // Waits for both, as the client's answer and the callback may come in either order.
  ASSERT_TRUE(ServeUntil([&] { return answered.wait_for(0s) == std::future_status::ready && shown == 1; }));
  EXPECT_TRUE(answered.get());
  EXPECT_EQ(shown, 1);

  // Nobody there, or on another display: no answer, and that display's
  // channel is free.
  EXPECT_FALSE(RequestShow(ChannelPlaceIn(place.folder, ":7"), 2s));
  TCaptureChannel other([](TCaptureCommand::TOutcomeHandler) {});
  // `first` is still open in the same folder, so this succeeds only if the display sets the two
  // channels' files apart.
  EXPECT_TRUE(other.Open(ChannelPlaceIn(place.folder, ":7"))) << other.Error();
}

TEST(CaptureChannelPlace, NoInstanceWhenNothingWasEverStarted) {
  testsupport::TempDir dir;
  // Here even the folder is missing, which must count as no instance and not as a channel error.
  const TCaptureReply reply = RequestCapture(ChannelPlaceIn(dir.Path() + "/velamira"), 5s);
  EXPECT_EQ(reply.kind, Kind::NoInstance);
}

TEST(CaptureChannelPlace, ComesFromTheRuntimeFolderOrFallsBackToOneOfTheUsersOwn) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string keep = saved ? saved : "";
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string keepDisplay = savedDisplay ? savedDisplay : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // One channel per X display: its name in the files' names.
  ::setenv("DISPLAY", ":1", 1);
  EXPECT_EQ(ChannelPlace().socket, "/run/user/1000/velamira/socket-:1");
  ::setenv("DISPLAY", "host/x:0 ", 1);
  // The slash and the space become underscores, while the colon stays. A slash left in would split
  // the name into a folder and a file.
  EXPECT_EQ(ChannelPlace().lock, "/run/user/1000/velamira/lock-host_x:0_");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(ChannelPlace().socket, "/run/user/1000/velamira/socket");
  const std::string fallback = "/tmp/velamira-" + std::to_string(::geteuid());
  // An empty or relative value is treated like an unset one.
  for (const char* unusable : {"", "relativo/run"}) {
    ::setenv("XDG_RUNTIME_DIR", unusable, 1);
    EXPECT_EQ(ChannelPlace().folder, fallback) << unusable;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ChannelPlace().folder, fallback);
  EXPECT_EQ(ChannelPlace().lock, fallback + "/lock");
  // Both variables are unset at this point, so one that was not set at the start is rightly left
  // alone.
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  if (savedDisplay) ::setenv("DISPLAY", keepDisplay.c_str(), 1);
}

// Only a real folder of the user's, closed to others, in a parent nobody else
// can change, is ever used; the reason names what is wrong.
TEST(CaptureChannelPlace, UnsafeFoldersAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(const std::string& parent, const std::string& folder)> arrange;
    const char* reason;  // empty: usable
  };
  const std::vector<Case> cases = {
      {"fresh", [](const std::string&, const std::string&) {}, ""},
      {"open to others", [](const std::string&, const std::string& f) { ::mkdir(f.c_str(), 0755); },
       "está abierta a otros usuarios (permisos 0755)"},
      {"a file", [](const std::string&, const std::string& f) { std::ofstream(f) << "x"; }, "no es una carpeta"},
      {"a link to a good folder",
       [](const std::string& p, const std::string& f) {
         ::mkdir((p + "/real").c_str(), 0700);
         // The link's target would pass by itself, so the check has to look at the link and not
         // follow it.
         std::filesystem::create_directory_symlink(p + "/real", f);
       },
       "no es una carpeta"},
      {"in a parent anyone may change", [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0777); },
       "otros usuarios pueden cambiarla"},
      {"in a sticky parent like /tmp", [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 01777); },
       ""},
      // Last: it needs root, and the rest is skipped without.
      {"someone else's",
       [](const std::string&, const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         // GTEST_SKIP returns only from this lambda; the loop below checks IsSkipped() to leave
         // the test.
         if (::chown(f.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a folder away";
       },
       "es de otro usuario"},
  };
  for (const Case& c : cases) {
    // A new parent for each case, so that permissions and files from one do not reach the next.
    testsupport::TempDir dir;
    const std::string parent = dir.Path();
    const TChannelPlace place = ChannelPlaceIn(parent + "/velamira");
    c.arrange(parent, place.folder);
    if (::testing::Test::IsSkipped()) return;
    // With `true` a missing folder is created: in the "fresh" case nothing else makes the one that
    // lstat finds below.
    const std::string reason = CheckChannelFolder(place, true);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(reason, "") << c.name;
      struct stat info {};
      ASSERT_EQ(::lstat(place.folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
      TCaptureChannel channel([](TCaptureCommand::TOutcomeHandler) {});
      EXPECT_FALSE(channel.Open(place)) << c.name;
      // Opening must fail before a socket is made. In the link case one made in the target would
      // show up through this path.
      EXPECT_FALSE(std::filesystem::exists(place.socket)) << c.name;
      if (std::string(c.name) == "open to others") {
        EXPECT_EQ(RequestCapture(place, 1s).kind, Kind::ChannelError) << "the client refuses it too";
      }
    }
    ::chmod(parent.c_str(), 0700);
  }
}

TEST(CaptureChannelPlace, ASocketPathTooLongIsRefusedNotCut) {
  testsupport::TempDir dir;
  // 120 characters alone exceed the 108 bytes that sun_path holds on Linux. Cut to fit, the path
  // would name a different file.
  const TChannelPlace place = ChannelPlaceIn(dir.Path() + "/" + std::string(120, 'v'));
  EXPECT_NE(CheckChannelFolder(place, true).find("demasiado larga"), std::string::npos);
}

}  // namespace
