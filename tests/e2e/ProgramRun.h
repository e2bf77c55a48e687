#pragma once
// The command `velamira` run to its end, as a desktop shortcut runs it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "XServer.h"

namespace velamira::testsupport {

// `velamira --capture` as a desktop shortcut runs it: its exit status and
// what it wrote on each stream.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline CommandRun RunProgram(XServer& server, const std::vector<std::string>& arguments) {
  CommandRun run;
  const std::string errors = server.Home() + "/command-stderr.txt";
  std::filesystem::remove(errors);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args{VELAMIRA_PROGRAM};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const pid_t pid = xserver_detail::Spawn(args, server.Environment(), errors, pipeFds[1]);
  ::close(pipeFds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

}  // namespace velamira::testsupport
