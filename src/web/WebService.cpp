/*
 * Builds the requests to the web service, reads its replies and decides which addresses are
 * acceptable. SplitUrl does the groundwork for the address checks: IsWebAddress applies the
 * general rules, IsDeleteLinkShape adds the form of a delete path, and IsDeleteLinkOf then ties
 * the link to the service in use. Uploads and version checks go through ServiceRequest, which
 * takes the headers from the finished multipart body, while DeleteRequest uses a shared empty
 * body. Requests hold only a pointer to their body, so the body must live until the exchange is
 * over.
 */
#include "web/WebService.h"

#include <algorithm>

#include <cctype>

namespace velamira::web {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
    // be.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool HasBlankOrControl(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The space counts as a blank here; bytes from 0x80 up pass.
    if (byte <= 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// Works on the ASCII range alone, so the result does not depend on the locale.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An absolute http(s) URL taken apart: scheme and host in lower case, the
// port spelt out even when it is the scheme's own.
struct TUrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;  // from the first "/" after the host, query and fragment included
  bool hasUser = false;
};

bool SplitUrl(const std::string& url, TUrlParts& parts) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  parts.scheme = LowerAscii(url.substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  const std::size_t start = schemeEnd + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  parts.path = url.substr(end);
  // A user name is flagged but not cut from the host, so a caller that wants none has to test the
  // flag.
  parts.hasUser = authority.find('@') != std::string::npos;
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // A colon starts a port only after any closing bracket: "[::1]:8080" has port 8080, while the
  // last colon of "[::1]" belongs to the address.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    parts.port = authority.substr(colon + 1);
    authority.erase(colon);
  }
  if (parts.port.empty()) parts.port = parts.scheme == "https" ? "443" : "80";
  if (parts.port.size() > 5 || parts.port.find_first_not_of("0123456789") != std::string::npos) return false;
  // Leading zeros go, so "0443" equals "443". For "0000" the search finds nothing, and the minimum
  // with size - 1 leaves a single "0" instead of an empty port.
  parts.port.erase(0, std::min(parts.port.find_first_not_of('0'), parts.port.size() - 1));
  parts.host = LowerAscii(authority);
  return !parts.host.empty();
}

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A request body of no bytes; it keeps no state, so one serves every request.
class TEmptyBody final : public IRequestBody {
 public:
  std::uint64_t Size() const override { return 0; }
  std::size_t Read(char*, std::size_t) override { return 0; }
};
// Requests point to this object, and its static lifetime means that the pointer stays valid after
// DeleteRequest returns.
TEmptyBody emptyBody;

}  // namespace

bool IsDeleteLinkShape(const std::string& url) {
  if (!IsWebAddress(url) || HasBlankOrControl(url)) return false;
  TUrlParts parts;
  if (!SplitUrl(url, parts) || parts.hasUser) return false;
  const std::string& path = parts.path;
  // The path still holds any query or fragment, so both are refused here. Refusing "%" and the
  // backslash as well means that the comparisons below see the path as it is written, with no
  // escaped slash or dot in it.
  if (path.find_first_of("?#%\\") != std::string::npos) return false;
  // ".../shots/<id>/delete/<token>", read from the end.
  const std::size_t tokenStart = path.rfind('/') + 1;
  // For "/shots/ab/delete/<token>" the token starts at 17, the id ends at 17 - 8 = 9 and starts at
  // 7, after the slash at 6. An empty path gives an empty token and fails on length.
  const std::string token = path.substr(tokenStart);
  if (token.size() != kDeleteTokenLength ||
      token.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  const std::string deleteWord = "/delete/";
  // The length test comes first because the subtraction is unsigned and would wrap on a short
  // path.
  if (tokenStart < deleteWord.size() || path.compare(tokenStart - deleteWord.size(), deleteWord.size(), deleteWord) != 0)
    return false;
  const std::size_t idEnd = tokenStart - deleteWord.size();
  // Without this, idEnd - 1 would wrap and the search below would cover the whole path.
  if (idEnd == 0) return false;
  const std::size_t idStart = path.rfind('/', idEnd - 1) + 1;
  // An empty id, as in "/shots//delete/", makes both positions equal and is refused.
  if (idStart >= idEnd || idEnd - idStart > kMaxUploadIdLength) return false;
  for (std::size_t i = idStart; i < idEnd; ++i) {
    if (!IsIdChar(path[i])) return false;
  }
  const std::string shotsWord = "/shots/";
  if (idStart < shotsWord.size() || path.compare(idStart - shotsWord.size(), shotsWord.size(), shotsWord) != 0)
    return false;
  // Whatever comes before is the service's own path: plain segments only.
  const std::string prefix = path.substr(0, idStart - shotsWord.size() + 1);
  // The prefix keeps the slash that opens "/shots/", so a dot segment right before it is found
  // too: "/app/../shots/" gives "/app/../". With nothing before "/shots/" the prefix is just "/".
  return prefix.find("/./") == std::string::npos && prefix.find("/../") == std::string::npos &&
         prefix.find("//") == std::string::npos;
}

bool IsDeleteLinkOf(const std::string& url, const std::string& baseUrl) {
  if (!IsDeleteLinkShape(url)) return false;
  TUrlParts link;
  TUrlParts service;
  if (!SplitUrl(url, link) || !SplitUrl(baseUrl, service)) return false;
  return link.scheme == service.scheme && link.host == service.host && link.port == service.port;
}

THttpPost DeleteRequest(const std::string& deleteUrl, int readTimeoutMs, int deadlineMs) {
  THttpPost request;
  request.url = deleteUrl;
  request.headers = {
      {"Host", HostHeaderValue(deleteUrl)},
      {"Content-Length", "0"},
      {"Accept", "text/plain, */*"},
      {"User-Agent", kUserAgent},
  };
  // Its size of 0 has to agree with the Content-Length above.
  request.body = &emptyBody;
  request.readTimeoutMs = readTimeoutMs;
  request.deadlineMs = deadlineMs;
  return request;
}

bool IsServiceBaseUrl(const std::string& url) {
  // IsWebAddress must come first: it refuses an empty text, for which back() would be undefined,
  // and it guarantees the "://" searched for below.
  if (!IsWebAddress(url) || url.back() != '/' || HasBlankOrControl(url)) return false;
  const std::size_t hostStart = url.find("://") + 3;
  return url.find('/', hostStart) > hostStart;
}

bool OverrideServiceAddress(TServiceSettings& settings, const char* url, const char* host, std::string& error) {
  // A null pointer becomes an empty string, since building a std::string from null is undefined.
  const std::string newUrl = url != nullptr ? url : "";
  const std::string newHost = host != nullptr ? host : "";
  if (!newUrl.empty() && !IsServiceBaseUrl(newUrl)) {
    error = std::string(kServiceUrlVariable) +
            " must be an http:// or https:// URL with a host, ending in \"/\", without blanks: '" + newUrl + "'";
    return false;
  }
  if (!newHost.empty() && HasBlankOrControl(newHost)) {
    error = std::string(kServiceHostVariable) + " must be a host name without blanks: '" + newHost + "'";
    return false;
  }
  // Both values have been checked by now, so a false return leaves the settings untouched. The
  // order matters: the URL sets the displayed name, for example "localhost:8080", and a given host
  // then replaces it. A host alone changes what users read, not where requests go.
  if (!newUrl.empty()) {
    settings.baseUrl = newUrl;
    settings.hostName = HostHeaderValue(newUrl);
  }
  if (!newHost.empty()) settings.hostName = newHost;
  return true;
}

// Accepts an address without a scheme and treats it as http. The host keeps its letter case, and a
// user name before "@" is dropped.
std::string HostHeaderValue(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  const std::string scheme = schemeEnd == std::string::npos ? "http" : url.substr(0, schemeEnd);
  const std::size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);

  // The port follows the last colon, unless that colon is inside an IPv6
  // literal ("[::1]").
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return authority;
  const std::string host = authority.substr(0, colon);
  const std::string port = authority.substr(colon + 1);
  const std::string defaultPort = StartsWithNoCase(scheme, "https") ? "443" : "80";
  if (port.empty() || port == defaultPort) return host;
  return authority;
}

// The boundary and the length must be those of the body that is sent, or the service cannot take
// its parts apart.
std::vector<THttpHeader> RequestHeaders(const std::string& baseUrl, const std::string& boundary,
                                        std::uint64_t contentLength) {
  return {
      {"Connection", "keep-alive"},
      {"Content-Type", "multipart/form-data; boundary=" + boundary},
      {"Content-Length", std::to_string(contentLength)},
      {"Host", HostHeaderValue(baseUrl)},
      {"Accept", "text/html, */*"},
      {"Referer", baseUrl},
      {"User-Agent", kUserAgent},
  };
}

std::unique_ptr<TMultipartBody> MakeShotBody(const std::string& path, const TBoundaryTime& now) {
  auto body = std::make_unique<TMultipartBody>(MakeBoundary(now));
  body->AddField("lang", "es");
  body->AddFile("a", path, "multipart/form-data");
  return body;
}

std::unique_ptr<TMultipartBody> MakeVersionBody(const TBoundaryTime& now) {
  auto body = std::make_unique<TMultipartBody>(MakeBoundary(now));
  body->AddField("lang", "es");
  body->AddField("version", VersionText());
  return body;
}

namespace {

// The endpoint is appended as it is, so the base URL has to end in "/". The size is read here for
// Content-Length, so every field must be added to the body beforehand.
THttpPost ServiceRequest(const TServiceSettings& settings, const std::string& endpoint, TMultipartBody& body,
                         int readTimeoutMs, int deadlineMs) {
  THttpPost request;
  request.url = settings.baseUrl + endpoint;
  request.headers = RequestHeaders(settings.baseUrl, body.Boundary(), body.Size());
  request.body = &body;
  request.readTimeoutMs = readTimeoutMs;
  request.deadlineMs = deadlineMs;
  return request;
}

}  // namespace

std::string PostToService(IHttpClient& http, const TServiceSettings& settings, const std::string& endpoint,
                          TMultipartBody& body, int readTimeoutMs, int deadlineMs) {
  return http.Post(ServiceRequest(settings, endpoint, body, readTimeoutMs, deadlineMs));
}

// Differs from PostToService in calling Exchange, whose reply is returned whole and not as a body
// string.
THttpReply SendToService(IHttpClient& http, const TServiceSettings& settings, const std::string& endpoint,
                         TMultipartBody& body, int readTimeoutMs, int deadlineMs) {
  return http.Exchange(ServiceRequest(settings, endpoint, body, readTimeoutMs, deadlineMs));
}

// Looks at the first two bytes only, as a payload may follow. A shorter reply compares unequal and
// does not throw.
bool RepliedOK(const std::string& reply) { return reply.compare(0, 2, "OK") == 0; }

std::string ReplyRemainder(const std::string& reply) {
  // Three characters or fewer leave no room for a payload; this also keeps substr from throwing on
  // a start past the end.
  if (reply.size() <= 3) return std::string();
  std::string payload = reply.substr(3, 99999);
  // A service may end its reply as a line; one line break is not payload.
  if (!payload.empty() && payload.back() == '\n') payload.pop_back();
  // LF goes before CR, so a closing CRLF is removed whole: "OK abc\r\n" gives "abc". A second line
  // break would stay.
  if (!payload.empty() && payload.back() == '\r') payload.pop_back();
  return payload;
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What a URL may hold after its host, as written (RFC 3986): unreserved and
// reserved characters, and "%" only before two hex digits.
bool IsStrictUrlRest(const std::string& rest) {
  static const std::string kAllowed = "-._~!$&'()*+,;=:@/?#";
  bool fragment = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '%') {
      // An escape cut short by the end of the text, such as "%4", is refused before its digits are
      // read.
      if (i + 2 >= rest.size() || !IsHexDigit(rest[i + 1]) || !IsHexDigit(rest[i + 2])) return false;
      i += 2;
      continue;
    }
    if (c == '#') {
      // A second "#" is refused, since a fragment cannot contain one.
      if (fragment) return false;
      fragment = true;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && kAllowed.find(c) == std::string::npos) return false;
  }
  return true;
}

// A host name of letters, digits, "-", "_" and dots, or an IPv6 address in
// brackets.
bool IsStrictHost(const std::string& host) {
  // Expects the host in lower case, as SplitUrl leaves it; capitals would be refused. Between
  // brackets only the characters are checked, not whether they form a valid address. "[]" is too
  // short for this branch and fails below on its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

bool IsWebAddress(const std::string& text) {
  if (!StartsWithNoCase(text, "http://") && !StartsWithNoCase(text, "https://")) return false;
  // The length is checked before the text is split or scanned.
  if (text.size() > kMaxWebAddressLength) return false;
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
  if (!printable) return false;
  // An address the desktop would refuse to open is no share link either.
  TUrlParts parts;
  if (!SplitUrl(text, parts) || parts.hasUser || !IsStrictHost(parts.host)) return false;
  // SplitUrl left one to five digits, so std::stol cannot throw. Port 0 and values from 65536 to
  // 99999 get this far and are refused by the range.
  const long port = std::stol(parts.port);
  return port >= 1 && port <= 65535 && IsStrictUrlRest(parts.path);
}

}  // namespace velamira::web
