#pragma once
// A private X server for tests: Xvfb on a display number of its own (Xvfb
// picks a free one and reports it through -displayfd, so test runs of several
// developers on one machine cannot collide), optionally with openbox as the
// window manager, both stopped by their PIDs when the object goes away.
//
// While it exists the process talks to that server: DISPLAY names it, and
// HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point at fresh temporary folders,
// so that neither the programs under test nor the window manager read or
// write the developer's settings. Child processes started meanwhile (the
// program under test, xdotool, xclip, import) inherit all of that. The
// previous values come back at the end.
//
// Header-only and free of Qt and xcb, so that any test executable can use it;
// it needs Xvfb, openbox and xprop (x11-utils) installed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velamira::testsupport {

// Polls `condition` every `interval` until it holds or `timeout` has passed;
// whether it held. For waiting on another process (a server, a window, a
// file); never a substitute for an assertion on time.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

namespace xserver_detail {

// argv and envp for execve, built before fork: the child may only make
// async-signal-safe calls.
struct ExecImage {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecImage(std::vector<std::string> arguments, const std::map<std::string, std::string>& overrides)
      : args(std::move(arguments)) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (overrides.count(name) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Starts a program with stdout and stderr appended to `logFile` (or into
// `stdoutFd` for stdout when given). The child gets SIGTERM when the thread
// that started it ends (the test's main thread: so when the test process
// dies, even by a crash), so no server outlives its test. `keepFd` stays open
// across exec (for -displayfd).
inline pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::string& logFile, int stdoutFd = -1, int keepFd = -1) {
  ExecImage image(args, env);
  const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot open " + logFile + ": " + std::strerror(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);  // keeps terminal signals aimed at the test away from it
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(stdoutFd >= 0 ? stdoutFd : log, 1);
    ::dup2(log, 2);
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    ::execvpe(image.argv[0], image.argv.data(), image.envp.data());
    ::_exit(127);
  }
  ::close(log);
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL when it has not gone within a while.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool gone = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(5));
  if (!gone) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

inline bool Exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Whether the server on display `number` completes the X connection setup
// (no authorization: Xvfb without -auth allows local clients).
inline bool AcceptsConnections(int number) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/.X11-unix/X%d", number);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // Little-endian, protocol 11.0, no authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char reply = 0;
    pollfd p{fd, POLLIN, 0};
    ok = ::write(fd, setup, sizeof(setup)) == static_cast<ssize_t>(sizeof(setup)) && ::poll(&p, 1, 2000) == 1 &&
         ::read(fd, &reply, 1) == 1 && reply == 1;
  }
  ::close(fd);
  return ok;
}

}  // namespace xserver_detail

// Runs a program to its end and returns its standard output (stderr goes to
// the server's log); nullopt when it could not run or exited with an error.
// Output larger than a pipe is fine: it is read while the program runs.
inline std::optional<std::string> RunCapture(const std::vector<std::string>& args, const std::string& logFile,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = -1;
  try {
    pid = xserver_detail::Spawn(args, {}, logFile, pipeFds[1]);
  } catch (...) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::nullopt;
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (std::chrono::steady_clock::now() >= deadline) {
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

struct XServerOptions {
  // Width x height x depth of screen 0.
  std::string screen = "1280x800x24";
  // openbox, waited for until it manages the screen.
  bool windowManager = true;
  // Point this process's DISPLAY, HOME, XDG_* at the server and its folders.
  // A second server next to the main one leaves them alone.
  bool setEnvironment = true;
  // More Xvfb arguments, such as {"-extension", "MIT-SHM"}.
  std::vector<std::string> serverArguments;
  std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
};

class XServer {
 public:
  explicit XServer(XServerOptions options = {}) : options_(std::move(options)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velamira-x11-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    root_ = pattern;
    home_ = root_ + "/home";
    configHome_ = home_ + "/.config";
    runtimeDir_ = root_ + "/runtime";
    log_ = root_ + "/server.log";
    std::filesystem::create_directories(configHome_);
    std::filesystem::create_directories(runtimeDir_);
    ::chmod(runtimeDir_.c_str(), 0700);
    try {
      StartServer();
      if (options_.setEnvironment) SetEnvironment();
      if (options_.windowManager) StartWindowManager();
    } catch (...) {
      Shutdown();
      throw;
    }
  }

  ~XServer() { Shutdown(); }

  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& Display() const { return display_; }
  int DisplayNumber() const { return number_; }
  pid_t ServerPid() const { return serverPid_; }
  pid_t WindowManagerPid() const { return windowManagerPid_; }
  const std::string& Home() const { return home_; }
  const std::string& ConfigHome() const { return configHome_; }
  const std::string& RuntimeDir() const { return runtimeDir_; }
  // Where the server, the window manager and RunCapture's programs write
  // their messages.
  const std::string& LogFile() const { return log_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The variables a child process needs to run on this server, for callers
  // that build a child's environment themselves.
  std::map<std::string, std::string> Environment() const {
    return {{"DISPLAY", display_},
            {"HOME", home_},
            {"XDG_CONFIG_HOME", configHome_},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"QT_QPA_PLATFORM", "xcb"}};
  }

  // Runs a client of this server (xdotool, xprop, import...) to its end;
  // its standard output, or nullopt when it failed.
  std::optional<std::string> Run(std::vector<std::string> args,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return RunCaptureOn(std::move(args), timeout);
  }

 private:
  std::optional<std::string> RunCaptureOn(std::vector<std::string> args, std::chrono::milliseconds timeout) const {
    // The display is named on the command line as well as in the
    // environment, so that a second server without setEnvironment works.
    std::vector<std::string> full{"/usr/bin/env", "DISPLAY=" + display_};
    full.insert(full.end(), args.begin(), args.end());
    return RunCapture(full, log_, timeout);
  }

  void StartServer() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // -noreset: by default Xvfb starts over whenever its last client leaves,
    // and refuses connections meanwhile; a test's clients come and go.
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", options_.screen,
                                  "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), options_.serverArguments.begin(), options_.serverArguments.end());
    try {
      serverPid_ = xserver_detail::Spawn(args, {}, log_, -1, pipeFds[1]);
    } catch (...) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      throw;
    }
    ::close(pipeFds[1]);
    // Xvfb writes the number once it listens, or closes the pipe by dying.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    while (number.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{pipeFds[0], POLLIN, 0};
      char buffer[32];
      ssize_t n = 0;
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
          (n = ::read(pipeFds[0], buffer, sizeof(buffer))) <= 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("Xvfb did not start:\n" + Log());
      }
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    number_ = std::stoi(number);
    display_ = ":" + std::to_string(number_);
    if (!WaitUntil([&] { return xserver_detail::AcceptsConnections(number_); }, options_.startTimeout)) {
      throw std::runtime_error("Xvfb on " + display_ + " does not accept connections:\n" + Log());
    }
  }

  void SetEnvironment() {
    for (const auto& [name, value] : Environment()) {
      const char* old = std::getenv(name.c_str());
      savedEnvironment_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Programs on this server must not reach a Wayland session or X
    // authority of the developer's desktop, nor believe they run in one.
    for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE"}) {
      const char* old = std::getenv(name);
      savedEnvironment_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
  }

  void StartWindowManager() {
    // openbox runs the --startup command once it has taken the screen and
    // managed the windows already there, right before it starts handling
    // events. Its check window alone comes earlier, and a window mapped
    // between the two was seen to stay unmanaged and unmapped.
    const std::string ready = root_ + "/window-manager-ready";
    windowManagerPid_ =
        xserver_detail::Spawn({"openbox", "--sm-disable", "--startup", "touch " + ready}, Environment(), log_);
    const bool managing = WaitUntil(
        [&] {
          if (xserver_detail::Exited(windowManagerPid_)) {
            windowManagerPid_ = -1;
            throw std::runtime_error("openbox exited on " + display_ + ":\n" + Log());
          }
          return std::filesystem::exists(ready);
        },
        options_.startTimeout);
    const auto check = RunCaptureOn({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, std::chrono::seconds(5));
    if (!managing || !check || check->find("window id #") == std::string::npos) {
      throw std::runtime_error("openbox did not take " + display_ + ":\n" + Log());
    }
  }

  void Shutdown() {
    xserver_detail::Stop(windowManagerPid_);
    windowManagerPid_ = -1;
    xserver_detail::Stop(serverPid_);
    serverPid_ = -1;
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    savedEnvironment_.clear();
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

  XServerOptions options_;
  std::string root_;
  std::string home_;
  std::string configHome_;
  std::string runtimeDir_;
  std::string log_;
  std::string display_;
  int number_ = -1;
  pid_t serverPid_ = -1;
  pid_t windowManagerPid_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace velamira::testsupport
