#pragma once
// An HTTP client double: it reads each request body to the end, as a real
// client would, records the request, and answers from a script.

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
  };

  // Queue the next answers; with none queued, the request fails.
  void Reply(std::string body) { answers.push_back({false, std::move(body)}); }
  void Fail() { answers.push_back({true, {}}); }

  std::string Post(const THttpPost& request) override {
    RecordedPost post{request.url, request.headers, {}, request.readTimeoutMs};
    char buffer[4096];
    for (std::size_t got; (got = request.body->Read(buffer, sizeof buffer)) > 0;) post.body.append(buffer, got);
    posts.push_back(post);
    if (duringPost) duringPost();
    if (answers.empty()) throw EHttpError("no answer scripted");
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.fails) throw EHttpError("scripted failure");
    return answer.body;
  }

  std::deque<Answer> answers;
  std::vector<RecordedPost> posts;
  std::function<void()> duringPost;  // runs while the request is "on the wire"
};

}  // namespace velamira::test
