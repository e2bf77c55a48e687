#include "Service.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Pages.h"
#include "ServiceOptions.h"
#include "ShotStore.h"

namespace velamira::service {

namespace {

using httplib::ContentReader;
using httplib::MultipartFormData;
using httplib::Request;
using httplib::Response;

// Room for the multipart framing around the file: boundaries, the part
// headers and the client's full local path as the file name.
constexpr std::size_t kFramingAllowance = 64 * 1024;
// The share page reads this much of the image to find its size; a JPEG's
// frame header comes after its metadata segments, which are rarely longer.
constexpr std::size_t kSizeProbeBytes = 256 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

const char kText[] = "text/plain";
const char kHtml[] = "text/html; charset=utf-8";

const char kShotRoute[] = R"(/shots/([0-9a-f]{32})(?:\.(jpg|gif))?)";
const char kUploadRoute[] = "/shots/";
const char kVersionRoute[] = R"(/version\.php)";
const char kFrontRoute[] = "/";

void Refuse(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kText);
}

std::string DefaultRefusal(int status) {
  switch (status) {
    case 400:
      return "Malformed request";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 408:
      return "Request timed out";
    case 413:
      return "Request too large";
    case 414:
      return "Request path too long";
    case 415:
      return "Unsupported media type";
    case 416:
      return "Range not satisfiable";
    default:
      return status >= 500 ? "Internal error" : "Request refused";
  }
}

// Control characters in a logged path would forge or garble log lines.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void Log(const std::string& line) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string text = std::string(stamp) + " " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Reads and drops a body that is refused anyway, so the connection stays in
// step with the client.
void Drain(const ContentReader& reader) {
  reader([](const char*, std::size_t) { return true; });
}

// A failed read: either httplib already found the body too large, or the
// multipart framing was broken or cut off.
void RefuseUnreadable(Response& res) {
  if (res.status == 413) {
    Refuse(res, 413, "Request too large");
  } else {
    Refuse(res, 400, "Malformed multipart/form-data body");
  }
}

std::string ReadHead(const std::string& path, std::size_t limit) {
  std::string head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  head.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, head.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

class TService {
 public:
  TService(TServiceConfig config, const TShotStore& store) : config_(std::move(config)), store_(store) {}

  void Upload(const Request& req, Response& res, const ContentReader& reader) const {
    if (!req.is_multipart_form_data()) {
      Drain(reader);
      Refuse(res, 400, "Send the image as multipart/form-data in the field \"a\"");
      return;
    }
    TShotUpload upload(store_, config_.maxUpload);
    int fileParts = 0;
    bool inFile = false;
    std::string storeError;
    const bool read = reader(
        [&](const MultipartFormData& part) {
          // The client's file name and declared type say nothing reliable
          // about the bytes, so only the field name counts.
          inFile = part.name == "a" && ++fileParts == 1;
          return true;
        },
        [&](const char* data, std::size_t size) {
          if (!inFile) return true;
          try {
            upload.Append(data, size);
          } catch (const std::system_error& error) {
            storeError = error.what();
            return false;
          }
          return true;
        });

    if (!storeError.empty()) {
      Log("error: " + storeError);
      Refuse(res, 500, "The image could not be stored");
      return;
    }
    if (!read) {
      RefuseUnreadable(res);
      return;
    }
    if (fileParts == 0) {
      Refuse(res, 400, "The image is missing: send it in the field \"a\"");
      return;
    }
    if (fileParts > 1) {
      Refuse(res, 400, "Send one image per request");
      return;
    }
    if (upload.TooLarge()) {
      Refuse(res, 413, "The image is larger than " + std::to_string(config_.maxUpload) + " bytes");
      return;
    }
    if (upload.Kind() == TImageKind::None) {
      Refuse(res, 415, "Only JPEG and GIF images are accepted");
      return;
    }
    try {
      const TStoredShot shot = upload.Commit();
      Log("stored " + shot.id + "." + Extension(shot.kind) + " (" + std::to_string(shot.size) + " bytes)");
      res.set_content("OK " + ShareUrl(shot.id), kText);
    } catch (const std::system_error& error) {
      Log(std::string("error: ") + error.what());
      Refuse(res, 500, "The image could not be stored");
    }
  }

  void Shot(const Request& req, Response& res) const {
    const std::string id = req.matches[1].str();
    const std::string extension = req.matches[2].str();
    const std::optional<TStoredShot> shot = IsShotId(id) ? store_.Find(id) : std::nullopt;
    if (!shot) {
      Refuse(res, 404, "No such image");
      return;
    }
    if (extension.empty()) {
      const std::string share = ShareUrl(shot->id);
      const std::optional<TImageSize> size = ImageSizeOf(shot->kind, ReadHead(shot->path, kSizeProbeBytes));
      res.set_content(SharePage(share, share + "." + Extension(shot->kind), shot->kind, size), kHtml);
      return;
    }
    ServeImage(*shot, res);
  }

  void Version(const Request& req, Response& res, const ContentReader& reader) const {
    if (!req.is_multipart_form_data()) {
      Drain(reader);
      Refuse(res, 400, "Send the version as multipart/form-data in the field \"version\"");
      return;
    }
    std::string version;
    int versionParts = 0;
    bool inVersion = false;
    const bool read = reader(
        [&](const MultipartFormData& part) {
          inVersion = part.name == "version";
          if (inVersion) ++versionParts;
          return true;
        },
        [&](const char* data, std::size_t size) {
          // Anything longer is refused below; no need to keep it all.
          if (inVersion && version.size() <= 9) version.append(data, std::min<std::size_t>(size, 10));
          return true;
        });
    if (!read) {
      RefuseUnreadable(res);
      return;
    }
    if (versionParts != 1) {
      Refuse(res, 400, "Send the program's version once, in the field \"version\"");
      return;
    }
    if (!IsVersionText(version)) {
      Refuse(res, 400, "The version must be 1 to 9 digits");
      return;
    }
    const bool older = std::stoul(version) < std::stoul(config_.latestVersion);
    res.set_content(older ? "OK " + config_.downloadPage : std::string("OK "), kText);
  }

  void Front(const Request&, Response& res) const { res.set_content(FrontPage(config_.publicUrl), kHtml); }

 private:
  std::string ShareUrl(const std::string& id) const { return config_.publicUrl + "shots/" + id; }

  static void ServeImage(const TStoredShot& shot, Response& res) {
    const int fd = ::open(shot.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      if (fd >= 0) ::close(fd);
      Refuse(res, 404, "No such image");
      return;
    }
    // The bytes under an id never change.
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    auto file = std::make_shared<int>(fd);
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), MimeType(shot.kind),
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[kReadChunk];
          const std::size_t want = std::min(length, sizeof buffer);
          ssize_t got = 0;
          do {
            got = ::pread(*file, buffer, want, static_cast<off_t>(offset));
          } while (got < 0 && errno == EINTR);
          // A file that shrank cannot honour the announced length.
          if (got <= 0) return false;
          return sink.write(buffer, static_cast<std::size_t>(got));
        },
        [file](bool) { ::close(*file); });
  }

  TServiceConfig config_;
  const TShotStore& store_;
};

// Answers the methods a path does not take: 405 with the ones it does, and
// OPTIONS with the list.
void AllowOnly(httplib::Server& server, const std::string& route, const std::vector<std::string>& allowed) {
  std::string allow;
  for (const std::string& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
  if (std::find(allowed.begin(), allowed.end(), "GET") != allowed.end()) allow += ", HEAD";
  allow += ", OPTIONS";

  const auto refuse = [allow](const Request&, Response& res) {
    res.set_header("Allow", allow);
    Refuse(res, 405, "Method not allowed; this path takes " + allow);
  };
  const auto has = [&](const char* method) {
    return std::find(allowed.begin(), allowed.end(), method) != allowed.end();
  };
  if (!has("GET")) server.Get(route, refuse);
  if (!has("POST")) server.Post(route, refuse);
  if (!has("PUT")) server.Put(route, refuse);
  if (!has("PATCH")) server.Patch(route, refuse);
  if (!has("DELETE")) server.Delete(route, refuse);
  server.Options(route, [allow](const Request&, Response& res) {
    res.status = 204;
    res.set_header("Allow", allow);
  });
}

}  // namespace

void SetUpService(httplib::Server& server, const TServiceConfig& config, const TShotStore& store) {
  auto service = std::make_shared<TService>(config, store);

  server.Get(kFrontRoute, [service](const Request& req, Response& res) { service->Front(req, res); });
  server.Post(kUploadRoute, [service](const Request& req, Response& res, const ContentReader& reader) {
    service->Upload(req, res, reader);
  });
  server.Get(kShotRoute, [service](const Request& req, Response& res) { service->Shot(req, res); });
  server.Post(kVersionRoute, [service](const Request& req, Response& res, const ContentReader& reader) {
    service->Version(req, res, reader);
  });
  AllowOnly(server, kFrontRoute, {"GET"});
  AllowOnly(server, kUploadRoute, {"POST"});
  AllowOnly(server, kShotRoute, {"GET"});
  AllowOnly(server, kVersionRoute, {"POST"});

  server.set_payload_max_length(static_cast<std::size_t>(config.maxUpload) + kFramingAllowance);
  server.set_read_timeout(kClientTimeoutSeconds, 0);
  server.set_write_timeout(kClientTimeoutSeconds, 0);

  // httplib inflates compressed request bodies without bound before any
  // size check sees them; the program never compresses, so nobody needs it.
  server.set_pre_routing_handler([](const Request& req, Response& res) {
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
      Refuse(res, 415, "Compressed request bodies are not accepted");
      return httplib::Server::HandlerResponse::Handled;
    }
    // httplib would wait for such a body until the client hangs up or the
    // time-out passes; HTTP/1.0 and 1.1 both require a declared length.
    const bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (bodyMethod && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      Refuse(res, 411, "Content-Length required");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) Refuse(res, res.status, DefaultRefusal(res.status));
  });
  server.set_exception_handler([](const Request& req, Response& res, std::exception_ptr thrown) {
    std::string what = "unknown exception";
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    Log("error: " + req.method + " " + Printable(req.path) + ": " + what);
    Refuse(res, 500, DefaultRefusal(500));
  });
  server.set_logger([](const Request& req, const Response& res) {
    Log(req.remote_addr + " " + req.method + " " + Printable(req.path) + " " + std::to_string(res.status));
  });
}

}  // namespace velamira::service
