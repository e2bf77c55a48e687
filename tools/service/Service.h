#pragma once
// The service's HTTP face: its routes, its refusals and its limits, set up
// on a cpp-httplib server.
//
//   GET  /                         what this is
//   POST /shots/                   multipart, the image in field "a" ->
//                                  "OK <public-url>shots/<id>"
//   GET  /shots/<id>               the share page
//   GET  /shots/<id>.jpg|.gif      the image, under either extension
//   POST /version.php              multipart, field "version" ->
//                                  "OK <download page>" or "OK "

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace velamira::service {

class TShotStore;

struct TServiceConfig {
  std::string publicUrl;  // ends in "/"
  std::string latestVersion;
  std::string downloadPage;
  std::uint64_t maxUpload = 0;
};

// A request that waits this long for the client's next bytes is dropped.
inline constexpr int kClientTimeoutSeconds = 30;

// Installs the routes and the limits. `store` must outlive the server.
void SetUpService(httplib::Server& server, const TServiceConfig& config, const TShotStore& store);

}  // namespace velamira::service
