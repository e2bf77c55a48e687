// The service address as a run-time setting: what the environment may
// change, and what it may not.
#include <gtest/gtest.h>

#include <string>

#include "SettingsDoubles.h"
#include "web/ServiceChoice.h"
#include "web/WebService.h"

namespace velamira::web {
namespace {

// Checks how the service address is chosen from three sources and when a candidate is turned down.
// Defaults supplies a known built-in address, so that a row can tell an untouched setting from a
// changed one. The first tests call OverrideServiceAddress directly on a settings object; the
// later ones go through TServiceChoice, which holds the environment's and the user's values over
// the build's own and works out the result in Current and Source. The last test takes the user's
// address to a settings store and back. Most cases are table rows, traced by their input.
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
    // The null checks are needed because building a std::string from a null pointer is undefined.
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
  // The URL rows fail in turn on a foreign scheme, no scheme, no closing slash, an empty host, a
  // space and a line break. The last row pairs a good URL with a bad host, so the error has to
  // name the host variable instead.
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
    // The message must name the variable at fault, so that whoever set it knows which of the two
    // to correct.
    EXPECT_NE(error.find(row.names), std::string::npos) << error;
    EXPECT_EQ(settings.baseUrl, "http://127.0.0.1:8642/");
    EXPECT_EQ(settings.hostName, "127.0.0.1:8642");
  }
}

// The options' address field takes what the environment variable takes.
TEST(ServiceChoice, TheUserSettingTakesOnlyAServiceAddress) {
  struct Row {
    const char* url;
    bool taken;
  };
  // The closing slash is required, a bracketed IPv6 host with a port is accepted, and a character
  // outside ASCII, as in the last row, is refused.
  const Row rows[] = {
      {"https://capturas.example.org/", true},
      {"http://127.0.0.1:8642/", true},
      {"HTTPS://example.org:8443/velamira/", true},
      {"http://[::1]:8642/", true},
      {"", true},  // none: back to the build's own
      {"capturas.example.org/", false},
      {"ftp://capturas.example.org/", false},
      {"https://capturas.example.org", false},
      {"https:///", false},
      {"https://capturas.example.org/a b/", false},
      {"http://evil.example/\r\nX-Injected: 1/", false},
      {"https://capturas.ejemplo.org/ñ/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TServiceChoice choice(Defaults());
    ASSERT_TRUE(choice.SetUserUrl("https://antes.example/"));
    EXPECT_EQ(choice.SetUserUrl(row.url), row.taken);
    EXPECT_EQ(choice.UserUrl(), row.taken ? row.url : "https://antes.example/");
  }
}

// The environment variable, then the user's setting, then the build's own,
// which may be none.
TEST(ServiceChoice, TheEnvironmentThenTheSettingThenTheBuild) {
  struct Row {
    const char* builtIn;
    const char* environment;
    const char* user;
    const char* url;
    const char* host;
    TServiceSource source;
  };
  // The third row fills all three sources and the environment wins; the second drops the
  // environment and the user's setting wins. The rows with an empty built-in address show that
  // either of the others is enough alone, and that with none of them the address and host are
  // empty and the source is None.
  const Row rows[] = {
      {"http://127.0.0.1:8642/", "", "", "http://127.0.0.1:8642/", "127.0.0.1:8642", TServiceSource::BuiltIn},
      {"http://127.0.0.1:8642/", "", "https://mio.example/", "https://mio.example/", "mio.example",
       TServiceSource::Setting},
      {"http://127.0.0.1:8642/", "http://127.0.0.1:40000/", "https://mio.example/", "http://127.0.0.1:40000/",
       "127.0.0.1:40000", TServiceSource::Environment},
      {"", "", "", "", "", TServiceSource::None},
      {"", "", "https://mio.example:8443/v/", "https://mio.example:8443/v/", "mio.example:8443",
       TServiceSource::Setting},
      {"", "https://env.example/", "", "https://env.example/", "env.example", TServiceSource::Environment},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.builtIn) + " | " + row.environment + " | " + row.user);
    TServiceSettings builtIn = Defaults();
    builtIn.baseUrl = row.builtIn;
    // The host is emptied along with the address, so the None row does not inherit the host from
    // Defaults.
    builtIn.hostName = row.builtIn[0] != '\0' ? "127.0.0.1:8642" : "";
    TServiceChoice choice(builtIn);
    std::string error;
    ASSERT_TRUE(choice.SetEnvironment(row.environment, nullptr, error)) << error;
    // Set after the environment on purpose: precedence depends on the source, not on which call
    // came last.
    ASSERT_TRUE(choice.SetUserUrl(row.user));
    const TServiceSettings current = choice.Current();
    EXPECT_EQ(current.baseUrl, row.url);
    EXPECT_EQ(current.hostName, row.host);
    // Whichever source supplies the address, the remaining settings still come from the build.
    EXPECT_EQ(current.facebook, builtIn.facebook);
    EXPECT_EQ(choice.Source(), row.source);
  }

  // The host variable names whichever service is in use.
  TServiceChoice choice(Defaults());
  std::string error;
  // Only the host is given here, so the address still comes from the user's setting, but the Host
  // name is "capturas" rather than the derived "mio.example".
  ASSERT_TRUE(choice.SetEnvironment(nullptr, "capturas", error));
  ASSERT_TRUE(choice.SetUserUrl("https://mio.example/"));
  EXPECT_EQ(choice.Current().hostName, "capturas");
  // A bad environment changes nothing.
  EXPECT_FALSE(choice.SetEnvironment("no es una dirección", nullptr, error));
  // The user's address is still in force after the refused call.
  EXPECT_EQ(choice.Current().baseUrl, "https://mio.example/");
}

TEST(ServiceChoice, TheSettingIsKeptAndReadBack) {
  test::MemorySettingsStore store;
  EXPECT_EQ(ReadServiceUrl(store), "") << "nothing stored";
  ASSERT_TRUE(WriteServiceUrl(store, "https://mio.example/"));
  EXPECT_EQ(store.Text(kServiceUrlSetting), "https://mio.example/");
  EXPECT_EQ(ReadServiceUrl(store), "https://mio.example/");

  // A value of another type must read as empty, not as "7" or an error.
  store.values[kServiceUrlSetting] = 7;  // not text: as if nothing were stored
  EXPECT_EQ(ReadServiceUrl(store), "");
  // A store that fails on closing makes the write report failure, even though it could be opened.
  store.closeFails = true;
  EXPECT_FALSE(WriteServiceUrl(store, "https://otro.example/"));
  // Cleared so that the next failure can come from opening alone.
  store.closeFails = false;
  store.openFails = true;
  EXPECT_FALSE(WriteServiceUrl(store, "https://otro.example/"));
  // openFails is still set, so this also shows that a store that cannot be opened reads as no
  // address.
  EXPECT_EQ(ReadServiceUrl(store), "");
}

}  // namespace
}  // namespace velamira::web
