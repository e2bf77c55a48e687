#pragma once
// The service's HTTP face: its routes, its refusals and its limits, served
// by libmicrohttpd from a pool of event-loop threads.
//
//   GET  /                             what this is
//   POST /shots/                       multipart, the image or MP4 video in
//                                      field "a" -> "OK <public-url>shots/<id>",
//                                      and the delete link in X-Delete-Url
//   GET  /shots/<id>                   the share page
//   GET  /shots/<id>.jpg|.gif|.png     an image, under any of them
//   GET  /shots/<id>.mp4               a video, only so; one byte range
//                                      (206) when asked for
//   GET  /shots/<id>/delete/<token>    a page asking to confirm
//   POST /shots/<id>/delete/<token>    takes the image down -> "OK"
//   POST /version.php                  multipart, field "version" ->
//                                      "OK <download page>" or "OK "

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velamira::service {

class TShotStore;

struct TServiceConfig {
  std::string publicUrl;  // ends in "/"
  std::string latestVersion;
  std::string downloadPage;
  std::uint64_t maxUpload = 0;       // an image
  std::uint64_t maxVideoUpload = 0;  // an MP4 video
  unsigned rateLimit = 0;  // uploads per client address per minute; 0: none
  std::uint64_t minFreeSpace = 0;
  unsigned connectionsPerAddress = 0;
  std::vector<std::string> trustedProxies;  // canonical numeric addresses
};

// The whole head of a request: request line and header lines.
inline constexpr std::size_t kMaxHeadBytes = 8 * 1024;
inline constexpr unsigned kMaxHeadLines = 100;
inline constexpr std::chrono::seconds kHeadDeadline{10};
inline constexpr std::uint64_t kMinBodyBytesPerSecond = 1024;
// A connection with no traffic at all for this long is closed, also while a
// reply waits for the client to read it.
inline constexpr unsigned kIdleTimeoutSeconds = 30;
// Reply bytes the kernel may hold for clients that have not read them, for
// one client address and for all together; past them the connections
// holding the most are reset.
inline constexpr std::uint64_t kUnreadPerAddress = 4u << 20;
inline constexpr std::uint64_t kUnreadTotal = 64u << 20;
inline constexpr int kListenBacklog = 1024;

class TService {
 public:
  // `store` must outlive the service.
  TService(TServiceConfig config, const TShotStore& store);
  ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Serves on `listeningSocket`, which it takes over. Raises
  // std::runtime_error when the server cannot start.
  void Start(int listeningSocket);
  // Closes every connection; uploads under way are discarded. Returns
  // within moments.
  void Stop();

  class TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};

// A socket bound to `address`:`port` (0: any free port) and listening with
// kListenBacklog. Raises std::system_error naming what failed.
int OpenListeningSocket(const std::string& address, int port);
// The port a socket is bound to.
int BoundPort(int socket);

}  // namespace velamira::service
