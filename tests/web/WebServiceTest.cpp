// How the program addresses the service and reads its replies.
#include <gtest/gtest.h>

#include <string>

#include "web/WebService.h"

namespace velamira::web {
namespace {

TEST(HostHeader, CarriesThePortOnlyWhenItIsNotTheSchemesDefault) {
  struct Row {
    const char* url;
    const char* host;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8642/", "127.0.0.1:8642"},
      {"http://velamira.example/", "velamira.example"},
      {"http://velamira.example:80/", "velamira.example"},
      {"http://velamira.example:8080/base/", "velamira.example:8080"},
      {"https://velamira.example/", "velamira.example"},
      {"https://velamira.example:443/", "velamira.example"},
      {"https://velamira.example:80/", "velamira.example:80"},
      {"http://[::1]:8642/", "[::1]:8642"},
      {"http://[::1]/", "[::1]"},
      {"http://user:secret@velamira.example:81/", "velamira.example:81"},
  };
  for (const Row& row : rows) EXPECT_EQ(HostHeaderValue(row.url), row.host) << row.url;
}

TEST(RequestHeaders, AreTheSevenInTheirOrder) {
  const auto headers = RequestHeaders("http://velamira.example:8080/base/", "--------030514140709045", 1234);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Connection", "keep-alive"},
      {"Content-Type", "multipart/form-data; boundary=--------030514140709045"},
      {"Content-Length", "1234"},
      {"Host", "velamira.example:8080"},
      {"Accept", "text/html, */*"},
      {"Referer", "http://velamira.example:8080/base/"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.63 Safari/537.36"},
  };
  ASSERT_EQ(headers.size(), expected.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(headers[i].name, expected[i].first);
    EXPECT_EQ(headers[i].value, expected[i].second);
  }
}

TEST(ReplyGrammar, OKThenOneSeparatorThenThePayload) {
  struct Row {
    std::string reply;
    bool ok;
    std::string remainder;
  };
  const Row rows[] = {
      {"OK http://s.example/a", true, "http://s.example/a"},
      {"OK\thttp://s.example/a", true, "http://s.example/a"},
      {"OKxhttp://s.example/a", true, "http://s.example/a"},
      {"OK  http://s.example/a ", true, " http://s.example/a "},  // taken unchanged
      {"OK http://s.example/a\n", true, "http://s.example/a"},   // but for one line break
      {"OK http://s.example/a\r\n", true, "http://s.example/a"},
      {"OK http://s.example/a\n\n", true, "http://s.example/a\n"},
      {"OK", true, ""},
      {"OK ", true, ""},
      {"ok http://s.example/a", false, "http://s.example/a"},
      {" OK http://s.example/a", false, " http://s.example/a"},
      {"O", false, ""},
      {"", false, ""},
      {"<html><body>Error</body></html>", false, "ml><body>Error</body></html>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(RepliedOK(row.reply), row.ok);
    EXPECT_EQ(ReplyRemainder(row.reply), row.remainder);
  }
  // At most 99999 characters of payload.
  const std::string huge = "OK " + std::string(200000, 'u');
  EXPECT_EQ(ReplyRemainder(huge), std::string(99999, 'u'));
}

TEST(ReplyGrammar, OnlyWebAddressesCount) {
  const std::string longest = "http://s.example/" + std::string(kMaxWebAddressLength - 17, 'a');
  for (const std::string& yes : {std::string("http://s.example/a"), std::string("https://s.example/a"),
                                 std::string("HTTP://S.EXAMPLE/"), std::string("hTtPs://x"),
                                 std::string("http://s.example/a~b_(c)!$&'*+,;=:@?q=1&r=%2F#f"),
                                 std::string("http://[::1]:8642/shots/x"), std::string("http://s.example:65535/"),
                                 longest})
    EXPECT_TRUE(IsWebAddress(yes)) << yes;
  // Bytes that are not printable ASCII, and addresses too long for any
  // browser, are never handed on.
  for (const std::string& no :
       {std::string("http://s.example/a\tb"), std::string("http://s.example/a\r\nb"), std::string("http://s.example/\x01"),
        std::string("http://s.example/\x1b[0m"), std::string("http://s.example/\x7f"),
        std::string("http://s.example/\xc3\xa9"), std::string("http://s.example/\xff"),
        std::string("http://s.example/a\0b", 19), longest + "a"})
    EXPECT_FALSE(IsWebAddress(no)) << no;
  // Nor anything a strict URL parser refuses, which the desktop could not
  // open: blanks, quotes, angle brackets, bad escapes, bad ports, no host.
  for (const char* no : {"http://s.example/a b", "http://s.example/a\"b", "http://s.example/<x>", "http://s.example/%zz",
                         "http://s.example/%4", "http://s.example:99999/", "http://s.example:0/", "http:///a",
                         "http://s.example/a#b#c", "http://user@s.example/", "http://s.exa mple/", "http://s.example/{}"})
    EXPECT_FALSE(IsWebAddress(no)) << no;
  for (const char* no : {"", "/home/ana/a.jpg", "file:///etc/passwd", "javascript:alert(1)", "smb://server/share",
                         "http:/s.example", " http://s.example", "ftp://s.example", "http", "mailto:a@b.example"})
    EXPECT_FALSE(IsWebAddress(no)) << no;
}

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A reply names the delete address; the program posts to it only when it
// is a delete address of the service in use.
TEST(DeleteLink, IsTakenOnlyFromTheServiceInUse) {
  struct Row {
    std::string url;
    bool shape;    // has the form of a delete address at all
    bool service;  // and belongs to http://Subidas.example:8080/v/
  };
  const std::string base = "http://Subidas.example:8080/v/";
  const Row rows[] = {
      {"http://subidas.example:8080/v/shots/ab12/delete/" + kToken, true, true},
      {"HTTP://SUBIDAS.EXAMPLE:8080/v/shots/ab12/delete/" + kToken, true, true},
      {"http://subidas.example:08080/shots/A-b_9/delete/" + kToken, true, true},  // the service's own public path
      {"http://subidas.example/v/shots/ab12/delete/" + kToken, true, false},        // port 80
      {"https://subidas.example:8080/v/shots/ab12/delete/" + kToken, true, false},  // other scheme
      {"http://evil.example:8080/v/shots/ab12/delete/" + kToken, true, false},
      {"http://subidas.example.evil.example:8080/v/shots/ab12/delete/" + kToken, true, false},
      {"http://subidas.example:8080@evil.example/v/shots/ab12/delete/" + kToken, false, false},
      {"http://user@subidas.example:8080/v/shots/ab12/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/ab12/delete/" + kToken + "?x=1", false, false},
      {"http://subidas.example:8080/v/shots/ab12/delete/" + kToken + "#f", false, false},
      {"http://subidas.example:8080/v/shots/ab12/delete/" + kToken.substr(1), false, false},
      {"http://subidas.example:8080/v/shots/ab12/delete/" + kToken + "0", false, false},
      {"http://subidas.example:8080/v/shots/ab12/delete/0123456789ABCDEF0123456789abcdef", false, false},
      {"http://subidas.example:8080/v/shots//delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/a%2fb/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/a.b/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/../shots/ab12/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/ab12/borrar/" + kToken, false, false},
      {"http://subidas.example:8080/v/ab12/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/ab 12/delete/" + kToken, false, false},
      {"http://subidas.example:8080/v/shots/" + std::string(129, 'a') + "/delete/" + kToken, false, false},
      {"ftp://subidas.example:8080/v/shots/ab12/delete/" + kToken, false, false},
      {"/v/shots/ab12/delete/" + kToken, false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsDeleteLinkShape(row.url), row.shape) << row.url;
    EXPECT_EQ(IsDeleteLinkOf(row.url, base), row.service) << row.url;
  }
  // The scheme's own port, written or not, is the same port.
  EXPECT_TRUE(IsDeleteLinkOf("https://s.example:443/shots/a/delete/" + kToken, "https://s.example/"));
  EXPECT_TRUE(IsDeleteLinkOf("http://[::1]:8642/shots/a/delete/" + kToken, "http://[::1]:8642/"));
  EXPECT_FALSE(IsDeleteLinkOf("http://[::2]:8642/shots/a/delete/" + kToken, "http://[::1]:8642/"));
  EXPECT_FALSE(IsDeleteLinkOf("http://s.example/shots/a/delete/" + kToken, ""));
}

TEST(DeleteLink, IsPostedWithAnEmptyBody) {
  const std::string url = "http://subidas.example:8080/v/shots/ab12/delete/" + kToken;
  const THttpPost request = DeleteRequest(url, 1000, 2000);
  EXPECT_EQ(request.url, url);
  EXPECT_EQ(request.readTimeoutMs, 1000);
  EXPECT_EQ(request.deadlineMs, 2000);
  ASSERT_NE(request.body, nullptr);
  EXPECT_EQ(request.body->Size(), 0u);
  char byte;
  EXPECT_EQ(request.body->Read(&byte, 1), 0u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "subidas.example:8080"},
      {"Content-Length", "0"},
      {"Accept", "text/plain, */*"},
      {"User-Agent", kUserAgent},
  };
  ASSERT_EQ(request.headers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request.headers[i].name, expected[i].first);
    EXPECT_EQ(request.headers[i].value, expected[i].second);
  }
}

TEST(BuiltInSettings, NameAWebServiceAndHttpsSharePages) {
  const TServiceSettings settings = BuiltInServiceSettings();
  EXPECT_TRUE(IsWebAddress(settings.baseUrl));
  EXPECT_EQ(settings.baseUrl.back(), '/');
  EXPECT_FALSE(settings.hostName.empty());
  for (const std::string& page :
       {settings.facebook, settings.google, settings.twitter, settings.pinterest, settings.linkedIn}) {
    EXPECT_EQ(page.rfind("https://", 0), 0u) << page;
    EXPECT_EQ(page.find('/', 8), std::string::npos) << page;
  }
  EXPECT_EQ(settings.uploadTimeoutMs, 240000);
  EXPECT_EQ(settings.updateTimeoutMs, 30000);
}

}  // namespace
}  // namespace velamira::web
