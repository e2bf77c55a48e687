// Delete links of the reference service: each upload's secret link takes
// that image down with a POST, shows only a confirmation page to a GET, and
// says nothing about images it does not open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

namespace fs = std::filesystem;
using namespace servicetest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::TempDir;

// Runs the reference service as a real process on a temporary data directory and follows delete
// links from upload to removal. The fixture starts the service, Upload posts an image and splits
// the reply into id and token, and DeleteUrl joins any id with any token to make links that should
// fail. Tests check both sides: the HTTP replies, and the image and token files that the service
// keeps in the shared directory. Refusals are compared with the reply for this well-formed id,
// which no upload is expected to have.
constexpr char kUnknownId[] = "0123456789abcdef0123456789abcdef";

class ServiceDeleteLinks : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Port 0 lets the system pick a free port, so Url has to be asked of the running process.
  // Calling this again replaces the service on the same data directory; the new process is created
  // before the old one is released, which a fixed port would not allow.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0", "--data", data_.Path()});
    service_ = std::make_unique<TServiceProcess>(args);
    ASSERT_TRUE(service_->Listening()) << service_->Log();
  }

  // The share address ends in the id, and the delete address is the share address plus "/delete/"
  // and the token, so both values are read from the last path segment.
  struct TUploaded {
    std::string id;
    std::string shareUrl;
    std::string deleteUrl;
    std::string token;
  };

  // Tests that limit clients pass a loopback address in from to act as different clients. Failures
  // are reported with EXPECT because ASSERT cannot be used in a function that returns a value.
  TUploaded Upload(const std::string& bytes = TinyPng(), const std::string& from = "") const {
    const TReply reply = Send({"POST",
                               Url() + "shots/",
                               {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary},
                               MultipartBody(ShotParts(bytes, "/home/ana/c.png"))},
                              from);
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    TUploaded shot;
    // Skips "OK ". The clamp matters when the upload failed: substr throws if it starts beyond the
    // end of a shorter body.
    shot.shareUrl = reply.body.substr(std::min<std::size_t>(3, reply.body.size()));
    shot.id = shot.shareUrl.substr(shot.shareUrl.rfind('/') + 1);
    shot.deleteUrl = reply.Header("x-delete-url");
    shot.token = shot.deleteUrl.substr(shot.deleteUrl.rfind('/') + 1);
    return shot;
  }

  TReply Post(const std::string& url, const std::string& from = "") const {
    return Send({"POST", url, {}, std::string()}, from);
  }

  std::string Url() const { return service_->PublicUrl(); }
  std::string DeleteUrl(const std::string& id, const std::string& token) const {
    return Url() + "shots/" + id + "/delete/" + token;
  }
  // The token file sits beside the image, as <id>.del next to <id>.png.
  std::string TokenPath(const std::string& id) const { return data_.Path() + "/" + id + ".del"; }

  // Declared before service_ so that it is destroyed after it: the process is released before its
  // directory goes.
  TempDir data_;
  std::unique_ptr<TServiceProcess> service_;
};

TEST_F(ServiceDeleteLinks, EachUploadGetsASecretLinkInAHeaderAndOnlyItsDigestIsKept) {
  const TReply reply = PostMultipart(Url() + "shots/", ShotParts(TinyJpeg()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The body is what every client has always read.
  EXPECT_THAT(reply.body, MatchesRegex("OK " + Url() + "shots/[0-9a-f]{32}"));
  const std::string share = reply.body.substr(3);
  const std::string link = reply.Header("x-delete-url");
  EXPECT_THAT(link, MatchesRegex(share + "/delete/[0-9a-f]{32}"));
  const std::string id = share.substr(share.rfind('/') + 1);
  const std::string token = link.substr(link.rfind('/') + 1);

  // Kept as a symbolic link whose target is the token's SHA-256 in
  // unpadded base64url.
  ASSERT_TRUE(fs::is_symlink(TokenPath(id)));
  // Reads the link's own text; the target is a digest, not a file that has to exist.
  const std::string stored = fs::read_symlink(TokenPath(id)).string();
  // The digest is worked out independently with command-line tools. printf %s adds no newline,
  // which would change the hash, and tr strips the padding: 32 bytes encode to 44 characters, the
  // last one "=", leaving 43. The token can go unquoted because it is plain hexadecimal.
  const testsupport::ProcessResult digest = testsupport::RunProcess(
      {"/bin/sh", "-c", "printf %s " + token + " | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\\n'"});
  ASSERT_EQ(digest.exitStatus, 0) << digest.err;
  EXPECT_EQ(stored, digest.out);
  EXPECT_THAT(stored, Not(HasSubstr(token)));

  // Every upload has its own.
  EXPECT_NE(Upload().token, token);
}

TEST_F(ServiceDeleteLinks, AGetOnlyAsksAndAnswersUnknownImagesLikeAnyMissingOne) {
  const TUploaded shot = Upload();
  const TReply page = Get(shot.deleteUrl);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<html lang=\"es\">"));
  // The page's form posts back to the same address, so confirming is what turns the harmless GET
  // into the deletion.
  EXPECT_THAT(page.body, HasSubstr("<form method=\"post\" action=\"" + shot.deleteUrl + "\">"));
  EXPECT_THAT(page.body, HasSubstr("Borrar de la web"));
  EXPECT_THAT(page.body, HasSubstr("src=\"" + shot.shareUrl + ".png\""));
  EXPECT_THAT(page.body, Not(HasSubstr("<script")));
  // Needs its own directive, since form-action does not fall back to default-src.
  EXPECT_THAT(page.Header("content-security-policy"), HasSubstr("form-action 'self'"));
  EXPECT_EQ(page.Header("cache-control"), "no-store");
  EXPECT_EQ(Get(shot.shareUrl + ".png").status, 200) << "looking deletes nothing";
  EXPECT_TRUE(fs::is_symlink(TokenPath(shot.id)));

  // The yardstick for the loop below: an ordinary missing image.
  const TReply missing = Get(Url() + "shots/" + kUnknownId);
  ASSERT_EQ(missing.status, 404);
  const TUploaded other = Upload();
  // A real image with another's token, an unknown image with a real token, capitals, and a
  // character that is not hexadecimal. Status, type and body must all match the plain 404, so the
  // reply does not reveal whether the image exists.
  for (const std::string& url : {DeleteUrl(shot.id, other.token), DeleteUrl(kUnknownId, shot.token),
                                 DeleteUrl(shot.id, "0123456789ABCDEF0123456789ABCDEF"),
                                 DeleteUrl(shot.id, "g123456789abcdef0123456789abcdef")}) {
    SCOPED_TRACE(url);
    const TReply reply = Get(url);
    EXPECT_EQ(reply.status, missing.status);
    EXPECT_EQ(reply.contentType, missing.contentType);
    EXPECT_EQ(reply.body, missing.body);
  }
}

TEST_F(ServiceDeleteLinks, APostWithTheRightTokenTakesTheImageDownOnceAndNothingElseDoes) {
  const TUploaded shot = Upload(TinyGif());
  const TUploaded other = Upload();
  const TReply missing = Post(DeleteUrl(kUnknownId, shot.token));
  ASSERT_EQ(missing.status, 404);

  struct TCase {
    const char* label;
    std::string url;
    long status;
  };
  // The order matters: the failing attempts run while the image is still up, showing that they
  // neither delete it nor use up its token. Then the right link works once, and repeating it gets
  // 404.
  const std::vector<TCase> cases = {
      {"a wrong token", DeleteUrl(shot.id, std::string(32, 'a')), 404},
      {"another image's token", DeleteUrl(shot.id, other.token), 404},
      {"its token on another image", DeleteUrl(other.id, shot.token), 404},
      {"a token too short", DeleteUrl(shot.id, shot.token.substr(1)), 404},
      {"the right token", shot.deleteUrl, 200},
      {"the same link again", shot.deleteUrl, 404},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.label);
    const TReply reply = Post(row.url);
    EXPECT_EQ(reply.status, row.status) << reply.error;
    if (row.status == 200) {
      EXPECT_EQ(reply.body, "OK");
      EXPECT_EQ(reply.contentType, "text/plain");
    } else {
      // Nothing tells an unknown image from a wrong token.
      EXPECT_EQ(reply.body, missing.body);
      EXPECT_EQ(reply.contentType, missing.contentType);
    }
  }

  for (const char* suffix : {"", ".gif", ".jpg", ".png", "/delete/"}) {
    // The share page, the three image extensions and the delete link itself must all be gone; only
    // the last suffix needs the token added.
    EXPECT_EQ(Get(shot.shareUrl + suffix + (std::string(suffix) == "/delete/" ? shot.token : "")).status, 404)
        << suffix;
  }
  EXPECT_FALSE(fs::is_symlink(TokenPath(shot.id)));
  // The other image was named in one of the failed attempts and must have kept both its file and
  // its token.
  EXPECT_EQ(Get(other.shareUrl + ".png").status, 200);
  EXPECT_TRUE(fs::is_symlink(TokenPath(other.id)));

  // The body a form or a program may send is read and ignored.
  const TReply withBody = Send({"POST", other.deleteUrl, {"Content-Type: application/x-www-form-urlencoded"},
                                std::string("confirmar=1")});
  EXPECT_EQ(withBody.status, 200) << withBody.body;
  EXPECT_EQ(Get(other.shareUrl).status, 404);
  for (const std::string& id : {shot.id, other.id}) {
    // Each deletion leaves a log line with the image's id.
    EXPECT_THAT(LogContaining(*service_, " 200 deleted " + id), HasSubstr(" 200 deleted " + id));
  }
}

TEST_F(ServiceDeleteLinks, AnImageAlreadyGoneIsNotFoundAndItsTokenGoesToo) {
  const TUploaded shot = Upload();
  // Takes the file away behind the service's back, leaving the token with nothing to delete.
  // Upload sends a PNG by default, hence the extension.
  fs::remove(data_.Path() + "/" + shot.id + ".png");
  EXPECT_EQ(Post(shot.deleteUrl).status, 404);
  EXPECT_EQ(Get(shot.deleteUrl).status, 404);
  EXPECT_FALSE(fs::is_symlink(TokenPath(shot.id)));
}

TEST_F(ServiceDeleteLinks, DeletionsHaveABudgetPerClientOfTheirOwn) {
  // Restarts the service with a limit of 2, replacing the one from SetUp.
  Start({"--rate-limit", "2"});
  const TUploaded shot = Upload(TinyPng(), "127.0.0.2");
  EXPECT_EQ(Post(DeleteUrl(shot.id, std::string(32, 'b')), "127.0.0.3").status, 404);
  EXPECT_EQ(Post(DeleteUrl(shot.id, std::string(32, 'c')), "127.0.0.3").status, 404);
  const TReply refused = Post(shot.deleteUrl, "127.0.0.3");
  EXPECT_EQ(refused.status, 429);
  // The client must be told to wait at least one second.
  EXPECT_GE(std::atoi(refused.retryAfter.c_str()), 1);
  EXPECT_EQ(Get(shot.shareUrl).status, 200);

  EXPECT_EQ(Upload(TinyPng(), "127.0.0.3").id.size(), 32u) << "uploads keep their own budget";
  // The same link still works from another client, so the refusal neither used up the token nor
  // touched that client's budget.
  EXPECT_EQ(Post(shot.deleteUrl, "127.0.0.2").status, 200);
}

// Pages shown to people run no script and cannot be framed; the address of
// a page (a delete link above all) never leaves with a request it makes.
TEST_F(ServiceDeleteLinks, PagesSendAStrictPolicy) {
  const TUploaded shot = Upload();
  // The front page, a share page and a delete confirmation page.
  for (const std::string& url : {Url(), shot.shareUrl, shot.deleteUrl}) {
    SCOPED_TRACE(url);
    const TReply page = Get(url);
    ASSERT_EQ(page.status, 200);
    const std::string policy = page.Header("content-security-policy");
    EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
    // Checked separately because frame-ancestors does not fall back to default-src.
    EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
    // With no script-src, scripts fall under default-src 'none'; adding the directive could only
    // loosen that.
    EXPECT_THAT(policy, Not(HasSubstr("script-src")));
    EXPECT_THAT(policy, Not(HasSubstr("unsafe-eval")));
    EXPECT_EQ(page.Header("referrer-policy"), "no-referrer");
    EXPECT_THAT(page.body, Not(HasSubstr("<script")));
  }
}

}  // namespace
}  // namespace velamira
