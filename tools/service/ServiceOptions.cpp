/*
 * Turns the service's command line into a filled TServiceOptions, or into one sentence saying
 * which argument was wrong. ParseCommandLine walks the arguments once, splits each into a name and
 * a value, and has the value checked by the small text tests above it before it is stored. The
 * other functions supply what the options leave open: the data folder from the environment, a base
 * URL from an address and port, and the help text. Nothing is shared between calls, and no
 * function here opens a socket or creates a folder.
 */
#include "ServiceOptions.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace velamira::service {

namespace {

// Refuses signs, blanks and the empty string, which strtoull by itself would let through, so
// ParseUnsigned needs no end pointer to detect leftovers.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// An absolute http or https URL with a host and nothing a browser, a shell
// or a share page would cut or reinterpret (blanks, control characters).
bool IsWebUrl(const std::string& url) {
  std::size_t hostStart = 0;
  if (StartsWithNoCase(url, "http://")) {
    hostStart = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    hostStart = 8;
  } else {
    return false;
  }
  if (hostStart >= url.size() || url[hostStart] == '/') return false;
  for (const char c : url) {
    // Where char is signed, a byte of 0x80 or more would be negative and count as a control
    // character. The cast lets UTF-8 bytes pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Share links are this URL followed by "shots/<id>", so it must end in "/"
// and carry no query or fragment that would swallow what follows. The
// program also puts share links unencoded into the query of the social
// networks' share pages, where an "&" would end the link early.
bool IsBaseUrl(const std::string& url) {
  return IsWebUrl(url) && url.back() == '/' && url.find_first_of("?#&") == std::string::npos;
}

// `value` may be written even when the result is false, as with 70000 against a ceiling of 65535.
// Callers therefore parse into a local and copy it to the options only on success.
bool ParseUnsigned(const std::string& text, std::uint64_t ceiling, std::uint64_t& value) {
  // Nineteen digits give at most 9999999999999999999, below 2^64 (about 1.8 * 10^19), so strtoull
  // cannot overflow. Leading zeros count towards the length.
  if (!AllDigits(text) || text.size() > 19) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= ceiling;
}

// Counts given on the command line; larger is a typo.
constexpr std::uint64_t kCountCeiling = 1000000;

}  // namespace

// Nine digits are at most 999999999, which still fits a signed 32-bit integer.
bool IsVersionText(const std::string& text) { return AllDigits(text) && text.size() <= 9; }

std::string CanonicalAddress(const std::string& text) {
  std::string bare = text;
  // Accepts the bracketed form used in URLs, so "[::1]" is read as "::1". The size test keeps "[]"
  // as it is, and inet_pton then refuses it.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  // The return type copies the text out of the local buffer, which has room for the longest IPv6
  // form and so for IPv4 too.
  if (::inet_pton(AF_INET, bare.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return std::string();
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  // Different spellings of one address meet here: "0:0:0:0:0:0:0:1" and "::1" both return "::1",
  // so results can be compared as plain strings.
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out);
}

bool IsWildcardAddress(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address == "[::]" || address.empty();
}

std::string DefaultPublicUrl(const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos && address.front() != '[';
  const std::string host = ipv6 ? "[" + address + "]" : address;
  return "http://" + host + ":" + std::to_string(port) + "/";
}

std::string DefaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velamira-service";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    // HOME wins over the account database, so a user or a service manager can redirect the folder.
    // The database is asked only when HOME is unset or empty.
    home = env;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    home = user->pw_dir;
  }
  // An empty result means that no home is known; the caller has to handle it, as there is no
  // fallback folder.
  if (home.empty()) return std::string();
  return home + "/.local/share/velamira-service";
}

// Most size and count defaults are put in from the constants in the header. The listening address,
// the port and the request head and body limits are written out in the text, so a change to those
// values has to be repeated here.
std::string UsageText(const std::string& defaultLatestVersion) {
  return "Usage: velamira-service [OPTION]...\n"
         "Stores the screenshots and screen recordings that Velamira uploads, serves them under\n"
         "public share links and answers the program's update check.\n"
         "\n"
         "  --address ADDR        address to listen on (default 127.0.0.1)\n"
         "  --port N              port to listen on, 0 for any free port (default 8642)\n"
         "  --public-url URL      the service's base URL as clients reach it, ending in \"/\"\n"
         "                        (default http://ADDR:PORT/ with the port actually bound)\n"
         "  --data DIR            folder for the images, created when missing\n"
         "                        (default ${XDG_DATA_HOME:-~/.local/share}/velamira-service)\n"
         "  --latest-version N    the newest program version, as digits (default " +
         defaultLatestVersion +
         ")\n"
         "  --download-page URL   page offered to older programs (default the public URL)\n"
         "  --max-upload BYTES    largest image accepted (default " +
         std::to_string(kDefaultMaxUpload) + ", at most " + std::to_string(kMaxUploadCeiling) +
         ")\n"
         "  --max-video-upload BYTES  largest MP4 video accepted (default " +
         std::to_string(kDefaultMaxVideoUpload) + ", at most " + std::to_string(kMaxUploadCeiling) +
         ")\n"
         "\n"
         "Limits for a service open to everyone:\n"
         "  --rate-limit N        uploads each client address may make per minute, and as many\n"
         "                        deletions; more are refused with 429 and Retry-After (default " +
         std::to_string(kDefaultRateLimit) +
         ", 0 for no limit)\n"
         "  --min-free-space BYTES  free space the data folder's disk keeps; uploads that\n"
         "                        would go below it are refused with 507 (default " +
         std::to_string(kDefaultMinFreeSpace) +
         ",\n"
         "                        0 for no floor)\n"
         "  --max-connections-per-address N  connections one client address may hold open\n"
         "                        at once; more are closed on arrival (default " +
         std::to_string(kDefaultConnectionsPerAddress) +
         ")\n"
         "  --trusted-proxy ADDR  a reverse proxy in front; from this peer the X-Real-IP header\n"
         "                        names the client for the limits and the log (may be repeated)\n"
         "  --help                show this text and exit\n"
         "\n"
         "A request's head must arrive within 10 seconds, at most 8 KB and 100 lines; a body\n"
         "must keep coming at 1 KB/s or more. When it is listening it prints \"Velamira\n"
         "service listening on URL\". SIGINT and SIGTERM stop it. Exit status: 0 after a\n"
         "clean stop, 1 when it cannot start, 2 for a wrong command line.\n";
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultLatestVersion,
                              TServiceOptions& options, std::string& error) {
  // Starts from the defaults, so nothing from an earlier call survives. After Help or UsageError,
  // `options` may hold the arguments read up to that point.
  options = TServiceOptions();
  options.latestVersion = defaultLatestVersion;
  // Every name here needs a branch in the chain below, and the reverse. A name missing here is
  // refused as unknown; one missing there would have its value taken and silently ignored.
  const std::vector<std::string> valued = {"--address",          "--port",
                                           "--public-url",       "--data",
                                           "--latest-version",   "--download-page",
                                           "--max-upload",       "--max-video-upload",
                                           "--rate-limit",       "--min-free-space",
                                           "--max-connections-per-address", "--trusted-proxy"};

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins over whatever follows it, but an error in an earlier argument is reported first.
    // Directly after an option that awaits its value, "--help" is taken as that value.
    if (arg == "--help" || arg == "-h") return TCommandLine::Help;

    std::string name = arg;
    std::string value;
    bool hasValue = false;
    // Only the first "=" separates, so a value may contain more of them: "--data=/srv/a=b" gives
    // "/srv/a=b".
    if (const std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      // Kept apart from an empty value: "--data=" has a value, the empty one, and must not take
      // the next argument in its place.
      hasValue = true;
    }
    // Checked before a value is fetched, so that a mistyped last option is reported as unknown and
    // not as lacking a value.
    bool known = false;
    for (const std::string& option : valued) known = known || name == option;
    if (!known) {
      error = arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'" : "unexpected argument '" + arg + "'";
      return TCommandLine::UsageError;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = "option '" + name + "' needs a value";
        return TCommandLine::UsageError;
      }
      // Moves the loop past the value. It is taken as it stands, even with a leading "-", and left
      // to the option's own check.
      value = args[++i];
    }

    // Each branch checks first and stores after, so a refused value leaves its option unchanged.
    // When an option is repeated the last one holds, except for --trusted-proxy, which collects.
    if (name == "--address") {
      if (value.empty()) {
        error = "--address must not be empty";
        return TCommandLine::UsageError;
      }
      options.address = value;
    } else if (name == "--port") {
      std::uint64_t port = 0;
      if (!ParseUnsigned(value, 65535, port)) {
        error = "--port must be a number from 0 to 65535, not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.port = static_cast<int>(port);
    } else if (name == "--public-url") {
      if (!IsBaseUrl(value)) {
        error =
            "--public-url must be an http:// or https:// URL with a host, ending in \"/\", "
            "without blanks, \"&\", query or fragment, not '" +
            value + "'";
        return TCommandLine::UsageError;
      }
      options.publicUrl = value;
    } else if (name == "--data") {
      if (value.empty()) {
        error = "--data must not be empty";
        return TCommandLine::UsageError;
      }
      options.dataFolder = value;
    } else if (name == "--latest-version") {
      if (!IsVersionText(value)) {
        error = "--latest-version must be 1 to 9 digits (\"200\" for 2.0.0), not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.latestVersion = value;
    } else if (name == "--download-page") {
      if (!IsWebUrl(value)) {
        error = "--download-page must be an http:// or https:// URL without blanks, not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.downloadPage = value;
    } else if (name == "--max-upload") {
      std::uint64_t bytes = 0;
      // Zero is refused because it would turn away every image; the parser itself accepts it, so
      // the test stands here.
      if (!ParseUnsigned(value, kMaxUploadCeiling, bytes) || bytes == 0) {
        error = "--max-upload must be a number of bytes from 1 to " + std::to_string(kMaxUploadCeiling) + ", not '" +
                value + "'";
        return TCommandLine::UsageError;
      }
      options.maxUpload = bytes;
    } else if (name == "--max-video-upload") {
      std::uint64_t bytes = 0;
      if (!ParseUnsigned(value, kMaxUploadCeiling, bytes) || bytes == 0) {
        error = "--max-video-upload must be a number of bytes from 1 to " + std::to_string(kMaxUploadCeiling) +
                ", not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.maxVideoUpload = bytes;
    } else if (name == "--rate-limit") {
      std::uint64_t count = 0;
      // Zero passes, as it means no limit. The ceiling of 1000000 also makes the narrowing to
      // unsigned below lossless.
      if (!ParseUnsigned(value, kCountCeiling, count)) {
        error = "--rate-limit must be a number of uploads per minute from 0 (no limit) to " +
                std::to_string(kCountCeiling) + ", not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.rateLimit = static_cast<unsigned>(count);
    } else if (name == "--min-free-space") {
      std::uint64_t bytes = 0;
      // The ceiling is the type's own maximum, so the parser's limit of 19 digits is what bounds
      // this value.
      if (!ParseUnsigned(value, UINT64_MAX, bytes)) {
        error = "--min-free-space must be a number of bytes, not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.minFreeSpace = bytes;
    } else if (name == "--max-connections-per-address") {
      std::uint64_t count = 0;
      if (!ParseUnsigned(value, kCountCeiling, count) || count == 0) {
        error = "--max-connections-per-address must be a number from 1 to " + std::to_string(kCountCeiling) +
                ", not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.connectionsPerAddress = static_cast<unsigned>(count);
    } else if (name == "--trusted-proxy") {
      const std::string address = CanonicalAddress(value);
      if (address.empty()) {
        error = "--trusted-proxy must be a numeric IPv4 or IPv6 address, not '" + value + "'";
        return TCommandLine::UsageError;
      }
      options.trustedProxies.push_back(address);
    }
  }
  return TCommandLine::Run;
}

}  // namespace velamira::service
