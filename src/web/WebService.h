#pragma once
// The product's web service as the program speaks to it: where it is, the
// headers and bodies of its two requests, and how its replies read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "web/Multipart.h"

namespace velamira::web {

// What the upload step returns instead of a share URL when it failed.
inline constexpr char kFailure[] = "ERROR";

inline constexpr int kUploadTimeoutMs = 240000;
inline constexpr int kUpdateTimeoutMs = 30000;
// Each byte restarts a read time-out, so the whole request also has a
// deadline of the same length.
inline constexpr int kUploadDeadlineMs = 240000;
inline constexpr int kUpdateDeadlineMs = 30000;
inline constexpr int kDeleteTimeoutMs = 30000;
inline constexpr int kDeleteDeadlineMs = 30000;
// The longest share URL or download page that is handed to the browser.
inline constexpr std::size_t kMaxWebAddressLength = 2048;

// Sent with every request; the service may rely on it to tell browsers from
// the program.
inline constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.63 Safari/537.36";

struct TServiceSettings {
  std::string baseUrl;   // absolute http(s) URL ending in "/"
  std::string hostName;  // its host as users read it in messages and hints
  // Scheme and host of each network's share page.
  std::string facebook;
  std::string google;
  std::string twitter;
  std::string pinterest;
  std::string linkedIn;
  int uploadTimeoutMs = kUploadTimeoutMs;
  int updateTimeoutMs = kUpdateTimeoutMs;
  int uploadDeadlineMs = kUploadDeadlineMs;
  int updateDeadlineMs = kUpdateDeadlineMs;
  int deleteTimeoutMs = kDeleteTimeoutMs;
  int deleteDeadlineMs = kDeleteDeadlineMs;
};

// The values chosen when the program was built.
TServiceSettings BuiltInServiceSettings();

// Environment variables that point the program at another service at run
// time: the base URL, and optionally the host name users read (by default
// the URL's host, with its port unless that is the scheme's own).
inline constexpr char kServiceUrlVariable[] = "VELAMIRA_SERVICE_URL";
inline constexpr char kServiceHostVariable[] = "VELAMIRA_SERVICE_HOST";

// An http or https URL with a host, ending in "/", without blanks or control
// characters: what the build accepts as the service's base URL.
bool IsServiceBaseUrl(const std::string& url);

// Puts `url` and `host` (either may be null or empty: keep the built-in
// one) into `settings`. On a value that is not usable it changes nothing,
// says why in `error` and returns false.
bool OverrideServiceAddress(TServiceSettings& settings, const char* url, const char* host, std::string& error);

// The program's version as digits without separators ("200" for 2.0.0).
std::string VersionText();

// "host", or "host:port" when the URL names a port other than its scheme's
// default.
std::string HostHeaderValue(const std::string& url);

// The seven request headers, in the order the service receives them.
std::vector<THttpHeader> RequestHeaders(const std::string& baseUrl, const std::string& boundary,
                                        std::uint64_t contentLength);

// The upload body: "lang" = "es", then the file as field "a". Raises
// EFOpenError when the file cannot be opened.
std::unique_ptr<TMultipartBody> MakeShotBody(const std::string& path, const TBoundaryTime& now);
// The update-check body: "lang" = "es", "version" = VersionText().
std::unique_ptr<TMultipartBody> MakeVersionBody(const TBoundaryTime& now);

// POSTs `body` to the base URL followed by `endpoint` ("shots/" or
// "version.php") and returns the reply body. Raises EHttpError.
std::string PostToService(IHttpClient& http, const TServiceSettings& settings, const std::string& endpoint,
                          TMultipartBody& body, int readTimeoutMs, int deadlineMs = 0);

// The same, with the reply's head: the upload's reply names the link that
// takes the upload back in a header.
THttpReply SendToService(IHttpClient& http, const TServiceSettings& settings, const std::string& endpoint,
                         TMultipartBody& body, int readTimeoutMs, int deadlineMs = 0);

// The upload reply's header with the address that deletes the upload:
// "<service>shots/<id>/delete/<token>". A service without deletions sends
// none.
inline constexpr char kDeleteUrlHeader[] = "X-Delete-Url";
inline constexpr std::size_t kDeleteTokenLength = 32;  // lowercase hex
inline constexpr std::size_t kMaxUploadIdLength = 128;

// Whether `url` has the form of a delete address: http or https, a host,
// no user name, query or fragment, no blanks, and a path ending in
// "shots/<id>/delete/<token>" (id of letters, digits, "-" and "_"; the
// token 32 lowercase hex digits).
bool IsDeleteLinkShape(const std::string& url);
// Whether `url` has that form and names the same scheme, host and port as
// the service at `baseUrl`: a reply, or a file, must never make the program
// post to another host.
bool IsDeleteLinkOf(const std::string& url, const std::string& baseUrl);

// A delete: POST with an empty body to the delete address.
THttpPost DeleteRequest(const std::string& deleteUrl, int readTimeoutMs, int deadlineMs);

// Replies read "OK", one separator character, then the payload.
bool RepliedOK(const std::string& reply);
std::string ReplyRemainder(const std::string& reply);  // from the fourth character, at most 99999

// Whether `text` begins with "http://" or "https://", in any letter case,
// and is fit to hand to the browser: at most kMaxWebAddressLength
// characters, every one of them printable ASCII (0x20 to 0x7E). A control
// byte could end the address early or smuggle a second argument into the
// opener, and other bytes would be read in some character set.
bool IsWebAddress(const std::string& text);

}  // namespace velamira::web
