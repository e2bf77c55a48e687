// velamira-service: the reference web service that Velamira uploads its
// captures to and asks about new versions. See README.md beside this file.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Service.h"
#include "ServiceOptions.h"
#include "ShotStore.h"

namespace {

// Turns the command line into a running service, then parks the main thread until SIGINT or
// SIGTERM asks it to stop. The order matters: the data folder is prepared first, then the stop
// signals are blocked, the socket is opened, and the service is started on it. A failure in the
// folder, the socket or the start ends the process with status 1 and a message on stderr, while a
// bad command line gives status 2.
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

// Hands back the exit status as well as printing, so main can report and leave in one return
// statement.
int CannotStart(const std::string& message) {
  std::cerr << "velamira-service: " << message << std::endl;
  return kExitCannotStart;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velamira::service;

  const std::vector<std::string> args(argv + 1, argv + argc);
  TServiceOptions options;
  std::string error;
  switch (ParseCommandLine(args, VELAMIRA_SERVICE_VERSION_TEXT, options, error)) {
    case TCommandLine::Help:
      std::cout << UsageText(VELAMIRA_SERVICE_VERSION_TEXT);
      return 0;
    case TCommandLine::UsageError:
      std::cerr << "velamira-service: " << error << "\nTry 'velamira-service --help' for more information."
                << std::endl;
      return kExitUsage;
    case TCommandLine::Run:
      break;
  }

  // The default may come back empty too, so the check is repeated before the store gets a path.
  if (options.dataFolder.empty()) options.dataFolder = DefaultDataFolder();
  if (options.dataFolder.empty()) return CannotStart("no home folder to keep the images in; give --data");
  const TShotStore store(options.dataFolder);
  try {
    store.Prepare();
  } catch (const std::exception& failure) {
    return CannotStart(failure.what());
  }

  // Every thread started from here on inherits the block, so SIGINT and
  // SIGTERM reach only the sigwait below and never interrupt a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A stop signal that arrives during startup stays pending from here on, and the sigwait at the
  // end picks it up.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up during a reply must not end the process.
  signal(SIGPIPE, SIG_IGN);

  int listening = -1;
  try {
    listening = OpenListeningSocket(options.address, options.port);
  } catch (const std::system_error& failure) {
    return CannotStart("cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
                       failure.code().message());
  }
  // Read back from the socket because a bind to port 0 lets the kernel choose; the default public
  // URL and the log need the real number.
  const int port = BoundPort(listening);

  TServiceConfig config;
  config.publicUrl = options.publicUrl.empty() ? DefaultPublicUrl(options.address, port) : options.publicUrl;
  config.latestVersion = options.latestVersion;
  // Falls back to the public URL, so that field has to be filled in first.
  config.downloadPage = options.downloadPage.empty() ? config.publicUrl : options.downloadPage;
  config.maxUpload = options.maxUpload;
  config.maxVideoUpload = options.maxVideoUpload;
  config.rateLimit = options.rateLimit;
  config.minFreeSpace = options.minFreeSpace;
  config.connectionsPerAddress = options.connectionsPerAddress;
  config.trustedProxies = options.trustedProxies;

  TService service(config, store);
  try {
    service.Start(listening);
  } catch (const std::exception& failure) {
    return CannotStart(failure.what());
  }

  if (options.publicUrl.empty() && IsWildcardAddress(options.address)) {
    std::cerr << "velamira-service: warning: listening on every interface; give --public-url so that share "
                 "links name an address clients can reach"
              << std::endl;
  }
  std::cerr << "velamira-service: listening on " << options.address << " port " << port << std::endl;
  std::cerr << "velamira-service: images in " << store.Folder() << ", latest version " << config.latestVersion
            << ", images up to " << config.maxUpload << " bytes, videos up to " << config.maxVideoUpload << " bytes, "
            << (config.rateLimit == 0 ? std::string("no upload rate limit")
                                      : std::to_string(config.rateLimit) + " uploads per client per minute")
            << ", keeping " << config.minFreeSpace << " bytes free" << std::endl;
  // Printed only after Start has returned, and flushed by endl, so a script reading stdout through
  // a pipe can wait for it.
  std::cout << "Velamira service listening on " << config.publicUrl << std::endl;

  int received = 0;
  // sigwait returns an error number on failure, hence the retry; which signal came is not looked
  // at, since both mean stop.
  while (sigwait(&stopSignals, &received) != 0) {
  }
  service.Stop();
  std::cerr << "velamira-service: stopped" << std::endl;
  return 0;
}
