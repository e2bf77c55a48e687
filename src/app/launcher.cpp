// `velamira`, the command users run. Its options (the capture command, the
// help) are answered here, without the program's libraries, so that a
// desktop shortcut's capture does not first wait for a hundred of them to
// load; without options the program itself, which lies beside this file,
// takes over this process (same process, same arguments).

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/CaptureClient.h"

namespace {

constexpr char kProgram[] = "velamira-app";

// The folder this file was started from, links resolved.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = velamira::RunCommandLine(argc, argv); status >= 0) return status;
  const std::string folder = OwnFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "velamira: no se sabe desde qué carpeta se inició: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string program = folder + "/" + kProgram;
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "velamira: no se pudo iniciar %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
