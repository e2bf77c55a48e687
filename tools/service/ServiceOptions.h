#pragma once
// The service's command line: what it listens on, where images live, what
// the update check answers, and how large an image or a video may be.

#include <cstdint>
#include <string>
#include <vector>

namespace velamira::service {

inline constexpr int kDefaultPort = 8642;
inline constexpr std::uint64_t kDefaultMaxUpload = 10u * 1024u * 1024u;
// A screen recording in MP4: a minute or two of a busy screen.
inline constexpr std::uint64_t kDefaultMaxVideoUpload = 50u * 1024u * 1024u;
// Uploads are held in one request; beyond this a typo in --max-upload or
// --max-video-upload is more likely than a real need.
inline constexpr std::uint64_t kMaxUploadCeiling = 1024u * 1024u * 1024u;
// Enough for someone sharing captures by hand, far below what a script
// filling the disk needs.
inline constexpr unsigned kDefaultRateLimit = 60;
// Room the machine keeps for its logs, its updates and everything else.
inline constexpr std::uint64_t kDefaultMinFreeSpace = 512u * 1024u * 1024u;
// Above what a browser or a load balancer keeps open to one server, below
// what lets one client take every connection.
inline constexpr unsigned kDefaultConnectionsPerAddress = 128;

struct TServiceOptions {
  std::string address = "127.0.0.1";
  int port = kDefaultPort;
  std::string publicUrl;      // empty: made from the address and the bound port
  std::string dataFolder;     // empty: the XDG data folder's "velamira-service"
  std::string latestVersion;  // digits
  std::string downloadPage;   // empty: the public URL
  std::uint64_t maxUpload = kDefaultMaxUpload;            // an image
  std::uint64_t maxVideoUpload = kDefaultMaxVideoUpload;  // an MP4 video
  unsigned rateLimit = kDefaultRateLimit;  // uploads per client address per minute; 0: no limit
  std::uint64_t minFreeSpace = kDefaultMinFreeSpace;
  unsigned connectionsPerAddress = kDefaultConnectionsPerAddress;
  // Peers whose X-Real-IP header names the client (the reverse proxies in
  // front), as numeric addresses.
  std::vector<std::string> trustedProxies;
};

enum class TCommandLine { Run, Help, UsageError };

// Reads argv[1..]. On UsageError `error` says which option was wrong and why.
// `defaultLatestVersion` is the version text of the program built with this
// service.
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultLatestVersion,
                              TServiceOptions& options, std::string& error);

std::string UsageText(const std::string& defaultLatestVersion);

// ${XDG_DATA_HOME:-~/.local/share}/velamira-service; a relative
// XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
std::string DefaultDataFolder();

// "http://<address>:<port>/", with an IPv6 address in brackets.
std::string DefaultPublicUrl(const std::string& address, int port);

// True for the addresses that mean "every interface", which no client can
// reach the service by.
bool IsWildcardAddress(const std::string& address);

// 1 to 9 decimal digits: the version text the program sends.
bool IsVersionText(const std::string& text);

// The numeric text of an IPv4 or IPv6 address in its usual form (IPv4
// addresses that arrive as IPv6 "::ffff:a.b.c.d" become "a.b.c.d"), or ""
// when `text` is not one.
std::string CanonicalAddress(const std::string& text);

}  // namespace velamira::service
