// velamira-service: the reference web service that Velamira uploads its
// captures to and asks about new versions. See README.md beside this file.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Service.h"
#include "ServiceOptions.h"
#include "ShotStore.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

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

  if (options.dataFolder.empty()) options.dataFolder = DefaultDataFolder();
  if (options.dataFolder.empty()) return CannotStart("no home folder to keep the images in; give --data");
  const TShotStore store(options.dataFolder);
  try {
    store.Prepare();
  } catch (const std::exception& failure) {
    return CannotStart(failure.what());
  }

  // Every thread started from here on inherits the block, so SIGINT and
  // SIGTERM reach only the waiter below and never interrupt a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up during a reply must not end the process.
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  // httplib's default adds SO_REUSEPORT, with which a second instance binds
  // the same port without error and silently takes half the connections.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int port = options.port;
  const bool bound =
      port == 0 ? (port = server.bind_to_any_port(options.address)) > 0 : server.bind_to_port(options.address, port);
  if (!bound) {
    const std::string reason = errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
    return CannotStart("cannot listen on " + options.address + " port " + std::to_string(options.port) + reason);
  }

  TServiceConfig config;
  config.publicUrl = options.publicUrl.empty() ? DefaultPublicUrl(options.address, port) : options.publicUrl;
  config.latestVersion = options.latestVersion;
  config.downloadPage = options.downloadPage.empty() ? config.publicUrl : options.downloadPage;
  config.maxUpload = options.maxUpload;
  SetUpService(server, config, store);

  if (options.publicUrl.empty() && IsWildcardAddress(options.address)) {
    std::cerr << "velamira-service: warning: listening on every interface; give --public-url so that share "
                 "links name an address clients can reach"
              << std::endl;
  }
  std::cerr << "velamira-service: images in " << store.Folder() << ", latest version " << config.latestVersion
            << ", uploads up to " << config.maxUpload << " bytes" << std::endl;
  std::cout << "Velamira service listening on " << config.publicUrl << std::endl;

  std::atomic<bool> finished{false};
  std::atomic<bool> stopRequested{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (finished) return;
    stopRequested = true;
    // A signal that comes between binding and listening must still stop the
    // server, so wait for it to run before stopping it.
    while (!finished) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  server.listen_after_bind();
  finished = true;
  // Wakes the waiter when the server ended by itself.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();

  if (!stopRequested) return CannotStart("the server stopped accepting connections");
  std::cerr << "velamira-service: stopped" << std::endl;
  return 0;
}
