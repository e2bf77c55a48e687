#pragma once
// An HTTP client double: it reads each request body to the end, as a real
// client would, records the request, and answers from a script, headers
// and refusing statuses included.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "web/WebService.h"

namespace velamira::test {

// A service at `baseUrl` with share pages on hosts of their own, so that
// every address a button opens shows where it came from.
inline web::TServiceSettings ExampleService(const std::string& baseUrl, const std::string& hostName) {
  web::TServiceSettings service;
  service.baseUrl = baseUrl;
  service.hostName = hostName;
  service.facebook = "https://fb.example";
  service.google = "https://g.example";
  service.twitter = "https://tw.example";
  service.pinterest = "https://pin.example";
  service.linkedIn = "https://li.example";
  return service;
}

struct RecordedPost {
  std::string url;
  std::vector<THttpHeader> headers;
  std::string body;
  int readTimeoutMs = 0;
};

class ScriptedHttpClient final : public IHttpClient {
 public:
  struct Answer {
    bool fails = false;
    std::string body;  // the reply body when it does not fail
    std::vector<THttpHeader> headers;
    int status = 200;  // outside 2xx: the request raises EHttpStatus
    bool cancelled = false;
  };

  // Queue the next answers; with none queued, the request fails.
  void Reply(std::string body, std::vector<THttpHeader> headers = {}) {
    answers.push_back({false, std::move(body), std::move(headers)});
  }
  void Fail() { answers.push_back({true, {}, {}}); }
  void Refuse(int status, std::vector<THttpHeader> headers = {}) {
    answers.push_back({false, {}, std::move(headers), status});
  }
  void Cancelled() { answers.push_back({true, {}, {}, 200, true}); }

  std::string Post(const THttpPost& request) override { return Exchange(request).body; }

  THttpReply Exchange(const THttpPost& request) override {
    RecordedPost post{request.url, request.headers, {}, request.readTimeoutMs};
    char buffer[4096];
    for (std::size_t got; (got = request.body->Read(buffer, sizeof buffer)) > 0;) post.body.append(buffer, got);
    posts.push_back(post);
    if (duringPost) duringPost();
    if (answers.empty()) throw EHttpError("no answer scripted");
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.cancelled) throw EHttpCancelled("scripted cancel");
    if (answer.fails) throw EHttpError("scripted failure");
    if (answer.status < 200 || answer.status > 299) {
      throw EHttpStatus("scripted status " + std::to_string(answer.status), answer.status, answer.headers);
    }
    return THttpReply{answer.status, answer.headers, answer.body};
  }

  std::deque<Answer> answers;
  std::vector<RecordedPost> posts;
  std::function<void()> duringPost;  // runs while the request is "on the wire"
};

}  // namespace velamira::test
