// The service address as a run-time setting: what the environment may
// change, and what it may not.
#include <gtest/gtest.h>

#include <string>

#include "web/WebService.h"

namespace velamira::web {
namespace {

TServiceSettings Defaults() {
  TServiceSettings settings = BuiltInServiceSettings();
  settings.baseUrl = "http://127.0.0.1:8642/";
  settings.hostName = "127.0.0.1:8642";
  return settings;
}

TEST(ServiceAddressOverride, TakesTheUrlAndDerivesTheHostFromIt) {
  struct Row {
    const char* url;
    const char* host;
    const char* expectedUrl;
    const char* expectedHost;
  };
  const Row rows[] = {
      {nullptr, nullptr, "http://127.0.0.1:8642/", "127.0.0.1:8642"},
      {"", "", "http://127.0.0.1:8642/", "127.0.0.1:8642"},
      {"http://127.0.0.1:40123/", nullptr, "http://127.0.0.1:40123/", "127.0.0.1:40123"},
      {"HTTPS://capturas.example.org/", nullptr, "HTTPS://capturas.example.org/", "capturas.example.org"},
      {"https://example.org:8443/velamira/", "", "https://example.org:8443/velamira/", "example.org:8443"},
      {"https://example.org/velamira/", "capturas", "https://example.org/velamira/", "capturas"},
      {nullptr, "capturas.example.org", "http://127.0.0.1:8642/", "capturas.example.org"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url ? row.url : "(unset)") + " / " + (row.host ? row.host : "(unset)"));
    TServiceSettings settings = Defaults();
    std::string error;
    EXPECT_TRUE(OverrideServiceAddress(settings, row.url, row.host, error)) << error;
    EXPECT_EQ(settings.baseUrl, row.expectedUrl);
    EXPECT_EQ(settings.hostName, row.expectedHost);
    EXPECT_EQ(settings.facebook, BuiltInServiceSettings().facebook) << "nothing else changes";
  }
}

TEST(ServiceAddressOverride, RefusesWhatTheBuildWouldRefuseAndChangesNothing) {
  struct Row {
    const char* url;
    const char* host;
    const char* names;
  };
  const Row rows[] = {
      {"ftp://capturas.example.org/", nullptr, kServiceUrlVariable},
      {"capturas.example.org/", nullptr, kServiceUrlVariable},
      {"https://capturas.example.org", nullptr, kServiceUrlVariable},
      {"https:///velamira/", nullptr, kServiceUrlVariable},
      {"https://capturas.example.org/a b/", nullptr, kServiceUrlVariable},
      // A line break would become a forged request header.
      {"http://evil.example/\r\nX-Injected: 1/", nullptr, kServiceUrlVariable},
      {"http://127.0.0.1:8642/", "host\r\nX-Injected: 1", kServiceHostVariable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TServiceSettings settings = Defaults();
    std::string error;
    EXPECT_FALSE(OverrideServiceAddress(settings, row.url, row.host, error));
    EXPECT_NE(error.find(row.names), std::string::npos) << error;
    EXPECT_EQ(settings.baseUrl, "http://127.0.0.1:8642/");
    EXPECT_EQ(settings.hostName, "127.0.0.1:8642");
  }
}

}  // namespace
}  // namespace velamira::web
