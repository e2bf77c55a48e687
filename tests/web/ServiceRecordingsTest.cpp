// Screen recordings on the reference service: MP4 files taken beside the
// images, judged by their bytes, under a size limit of their own, served as
// video/mp4 in byte ranges, and played on their share page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceTestSupport.h"
#include "TestSupport.h"

namespace velamira {
namespace {

namespace fs = std::filesystem;
using namespace servicetest;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::TempDir;

// The default service runs through the whole of each test. Some tests start more, with other
// limits, on the same data folder, so Stored counts the files of all of them.
class ServiceRecordings : public ::testing::Test {
 protected:
  void SetUp() override { service_ = Start({}); }

  std::unique_ptr<TServiceProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "0", "--data", data_.Path()});
    auto service = std::make_unique<TServiceProcess>(args);
    EXPECT_TRUE(service->Listening()) << service->Log();
    return service;
  }

  // Images go up under this .mp4 name too, so the tests show that the kind is read from the bytes
  // and not from the name. Without a service argument the default one is used.
  TReply Upload(const std::string& bytes, const TServiceProcess* service = nullptr) const {
    const TServiceProcess& to = service != nullptr ? *service : *service_;
    return PostMultipart(to.PublicUrl() + "shots/", ShotParts(bytes, "/home/ana/grabación.mp4"));
  }

  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_.Path())) {
      if (!IsTokenFile(entry.path().filename())) names.push_back(entry.path().filename());
    }
    return names;
  }

  TempDir data_;
  // Declared after data_, so it is destroyed first and the service object is gone before its
  // folder.
  std::unique_ptr<TServiceProcess> service_;
};

TEST_F(ServiceRecordings, StoresAnMp4AndServesItAsAVideoOnItsPages) {
  const std::string video = TinyMp4();
  const TReply reply = Upload(video);
  ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
  const std::string share = reply.body.substr(3);
  const std::string id = share.substr(share.rfind('/') + 1);
  ASSERT_THAT(id, MatchesRegex("[0-9a-f]{32}")) << reply.body;
  EXPECT_EQ(Stored(), std::vector<std::string>{id + ".mp4"});
  EXPECT_TRUE(ReadText(data_.Path() + "/" + id + ".mp4") == video);

  const TReply served = Get(share + ".mp4");
  EXPECT_EQ(served.status, 200) << served.error;
  EXPECT_EQ(served.contentType, "video/mp4");
  EXPECT_TRUE(served.body == video) << "served " << served.body.size() << " bytes";
  EXPECT_EQ(served.Header("accept-ranges"), "bytes");
  EXPECT_EQ(served.Header("x-content-type-options"), "nosniff");
  // A video has one extension, and an image never answers to it.
  for (const char* extension : {"jpg", "gif", "png"}) {
    EXPECT_EQ(Get(share + "." + extension).status, 404) << extension;
  }
  const TReply image = Upload(TinyPng());
  ASSERT_EQ(image.status, 200) << image.body;
  EXPECT_EQ(Get(image.body.substr(3) + ".mp4").status, 404);
  // A PNG answers to .jpg as well, while its content type still says what it really is.
  EXPECT_EQ(Get(image.body.substr(3) + ".jpg").contentType, "image/png");

  const TReply page = Get(share);
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.contentType, HasSubstr("text/html"));
  const std::string mp4 = share + ".mp4";
  // The upload names no width or height, so the 64 by 48 expected here has to be read from the
  // video's own bytes.
  for (const std::string& part : std::vector<std::string>{
           "<title>Grabación de pantalla</title>",
           "<meta property=\"og:type\" content=\"video.other\">",
           "<meta property=\"og:url\" content=\"" + share + "\">",
           "<meta property=\"og:video\" content=\"" + mp4 + "\">",
           "<meta property=\"og:video:type\" content=\"video/mp4\">",
           "<meta property=\"og:video:width\" content=\"64\">",
           "<meta property=\"og:video:height\" content=\"48\">",
           "<video aria-label=\"Grabación de pantalla\" controls playsinline preload=\"metadata\" src=\"" + mp4 +
               "\" width=\"64\" height=\"48\">",
       }) {
    EXPECT_THAT(page.body, HasSubstr(part));
  }
  EXPECT_THAT(page.body, Not(HasSubstr("og:image")));
  EXPECT_THAT(page.body, Not(HasSubstr("<script")));
  // The policy lets the page play its video from here and nothing more.
  const std::string origin = service_->PublicUrl().substr(0, service_->PublicUrl().size() - 1);
  const std::string policy = page.Header("content-security-policy");
  EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
  EXPECT_THAT(policy, HasSubstr("media-src 'self' " + origin + ";"));
  EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  EXPECT_EQ(page.Header("referrer-policy"), "no-referrer");

  const std::string deleteUrl = reply.Header("x-delete-url");
  // Opening the delete link only asks, with the video still shown; the POST to the same address
  // deletes. A link merely followed, say by a preview, thus removes nothing.
  const TReply ask = Get(deleteUrl);
  EXPECT_EQ(ask.status, 200);
  EXPECT_THAT(ask.body, HasSubstr("<h1>Borrar la grabación</h1>"));
  EXPECT_THAT(ask.body, HasSubstr("src=\"" + mp4 + "\" width=\"64\" height=\"48\">"));
  EXPECT_EQ(Send({"POST", deleteUrl, {}, std::string()}).body, "OK");
  EXPECT_EQ(Get(mp4).status, 404);
  EXPECT_EQ(Get(share).status, 404);
  // The image outlives the video's deletion and lies on the disk as .png, though it was also
  // served as .jpg.
  EXPECT_EQ(Stored(), std::vector<std::string>{image.body.substr(image.body.rfind('/') + 1) + ".png"});
}

TEST_F(ServiceRecordings, RefusesWhatOnlyLooksLikeAnMp4) {
  const std::string real = TinyMp4();
  // The cuts below rely on TinyMp4 beginning with an ftyp box of exactly 32 bytes. If that box
  // changes size, these offsets must change with it.
  const std::string ftyp = real.substr(0, 32);
  struct TCase {
    const char* label;
    std::string bytes;
  };
  // Apart from the QuickTime movie, these are the real file with one thing changed. The random
  // bytes overwrite the 8-byte header of the second box, offsets 32 to 39, and need an explicit
  // length because they start with zero bytes. A size of 13 is impossible: an ftyp box has 8 bytes
  // of header, 8 of brand and version, then 4 for each further brand, so at least 16 and a
  // multiple of 4.
  const std::vector<TCase> cases = {
      {"a QuickTime movie", TinyQuickTimeMovie()},
      {"an HEIF image", Mp4Box("ftyp", "heic" + BigEndian32(0) + "mif1heic") + real.substr(32)},
      {"random bytes after the ftyp box", ftyp + std::string("\x00\x00\x00\x03\xC7\x01\x99\x10", 8) + real.substr(40)},
      {"a box size no ftyp box has", BigEndian32(13) + real.substr(4)},
      {"nothing but the ftyp box", ftyp},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.label);
    const TReply reply = Upload(row.bytes);
    EXPECT_EQ(reply.status, 415) << reply.error << reply.body;
    EXPECT_THAT(reply.body, HasSubstr("MP4"));
  }
  EXPECT_TRUE(Stored().empty()) << "nothing stored, no temporary file left";
  EXPECT_EQ(Upload(real).status, 200);
}

TEST_F(ServiceRecordings, AVideoHasASizeLimitOfItsOwn) {
  // The size of the file with no media in it. A video of 8000 bytes gets 8000 less this many bytes
  // of media, which makes it exact at the limit. The sizes are unsigned, so asking for less than
  // this would wrap round to a huge number.
  const std::size_t boxes = TinyMp4(0).size();
  const auto videoOf = [&](std::size_t size) { return TinyMp4(size - boxes); };
  const auto jpegOf = [](std::size_t size) { return "\xFF\xD8\xFF" + std::string(size - 3, 'x'); };
  struct TCase {
    const char* label;
    std::string bytes;
    long status;
    const char* says;  // in a refusal
  };
  struct TLimits {
    std::vector<std::string> args;
    std::vector<TCase> cases;
  };
  // The limits swap places between the runs, so neither can stand in for the other: 3000 bytes is
  // too much for an image in the first run and for a video in the second. The file of neither kind
  // is over the image limit and still gets 415, not 413.
  const std::vector<TLimits> runs = {
      {{"--max-upload", "2000", "--max-video-upload", "8000"},
       {{"a video at its limit", videoOf(8000), 200, ""},
        {"a video one byte over", videoOf(8001), 413, "The video is larger than 8000 bytes"},
        {"an image over its limit, under the video's", jpegOf(3000), 413, "The image is larger than 2000 bytes"},
        {"an image at its limit", jpegOf(2000), 200, ""},
        {"neither, under the video limit", std::string(3000, 'x'), 415, "MP4"}}},
      {{"--max-upload", "8000", "--max-video-upload", "2000"},
       {{"a video over its limit, under the image's", videoOf(3000), 413, "The video is larger than 2000 bytes"},
        {"an image under its limit", jpegOf(3000), 200, ""}}},
  };
  for (const TLimits& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    auto service = Start(run.args);
    for (const TCase& row : run.cases) {
      SCOPED_TRACE(row.label);
      const TReply reply = Upload(row.bytes, service.get());
      EXPECT_EQ(reply.status, row.status) << reply.error << reply.body;
      if (row.status != 200) {
        EXPECT_THAT(reply.body, HasSubstr(row.says));
      }
    }
  }
  // Only what was taken is on the disk, whole.
  std::vector<std::size_t> sizes;
  for (const std::string& name : Stored()) sizes.push_back(fs::file_size(data_.Path() + "/" + name));
  // The files add up over both runs: the 8000-byte video and the 2000-byte image from the first,
  // the 3000-byte image from the second.
  EXPECT_THAT(sizes, ::testing::UnorderedElementsAre(8000u, 2000u, 3000u));
}

TEST_F(ServiceRecordings, ServesOneByteRangeOfAVideo) {
  const std::string video = TinyMp4(5000);
  const TReply stored = Upload(video);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string url = stored.body.substr(3) + ".mp4";
  const std::string size = std::to_string(video.size());
  struct TCase {
    std::vector<std::string> headers;
    long status;
    std::string contentRange;
    std::string body;
  };
  // For a file of 6000 bytes, bytes=-16 means the last sixteen, 5984-5999/6000, with the end
  // included. An end past the file is cut to its last byte, but a start just past it gets 416.
  // Several ranges, a backward range and an If-Range that does not match fall back to the whole
  // file, as HTTP lets a server ignore Range.
  const std::vector<TCase> cases = {
      {{"Range: bytes=0-1"}, 206, "bytes 0-1/" + size, video.substr(0, 2)},
      {{"Range: bytes=100-"}, 206, "bytes 100-" + std::to_string(video.size() - 1) + "/" + size, video.substr(100)},
      {{"Range: bytes=-16"}, 206,
       "bytes " + std::to_string(video.size() - 16) + "-" + std::to_string(video.size() - 1) + "/" + size,
       video.substr(video.size() - 16)},
      {{"Range: bytes=10-99999999"}, 206, "bytes 10-" + std::to_string(video.size() - 1) + "/" + size,
       video.substr(10)},
      {{"Range: bytes=" + size + "-"}, 416, "bytes */" + size, "Range not satisfiable\n"},
      {{"Range: bytes=0-1,4-5"}, 200, "", video},
      {{"Range: bytes=5-2"}, 200, "", video},
      {{"Range: bytes=0-1", "If-Range: \"abc\""}, 200, "", video},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(row.headers));
    const TReply reply = Send({"GET", url, row.headers, std::nullopt});
    EXPECT_EQ(reply.status, row.status) << reply.error;
    // The rows with 200 expect an empty string, so a whole answer must not carry this header.
    EXPECT_EQ(reply.Header("content-range"), row.contentRange);
    EXPECT_EQ(reply.Header("accept-ranges"), "bytes");
    EXPECT_TRUE(reply.body == row.body) << reply.body.size() << " bytes";
  }
}

// Files as an encoder really writes them: the movie box after the media (as
// ffmpeg does by default) or before it, and a QuickTime movie from the
// same frames.
TEST_F(ServiceRecordings, TakesWhatFfmpegWritesAndRefusesItsQuickTimeMovies) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no /usr/bin/ffmpeg to write real files with";
  TempDir work;
  struct TCase {
    const char* name;
    std::vector<std::string> options;
    long status;
  };
  const std::vector<TCase> cases = {
      {"movie-last.mp4", {}, 200},
      {"movie-first.mp4", {"-movflags", "+faststart"}, 200},
      {"movie.mov", {}, 415},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.name);
    // One second of a generated picture, five frames of 64 by 48, so no sample file is needed and
    // the size expected on the share page is known.
    std::vector<std::string> command = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",   "-f",
                                        "lavfi",           "-i",           "testsrc=size=64x48:rate=5", "-t", "1",
                                        "-pix_fmt",        "yuv420p"};
    // ffmpeg applies options to the file named after them, so these must come before the output
    // path. The extension of that path picks the container, which is how .mov becomes a QuickTime
    // movie.
    command.insert(command.end(), row.options.begin(), row.options.end());
    command.push_back(work.File(row.name));
    const testsupport::ProcessResult made = testsupport::RunProcess(command);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::string bytes = ReadText(work.File(row.name));
    const TReply reply = Upload(bytes);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    if (reply.status != 200) continue;
    const std::string share = reply.body.substr(3);
    EXPECT_THAT(Get(share).body, HasSubstr("src=\"" + share + ".mp4\" width=\"64\" height=\"48\">"));
    EXPECT_TRUE(Get(share + ".mp4").body == bytes);
  }
}

// An upload that declares a video's length but turns out to be an image
// keeps set aside only what an image may still need, so the free-space
// floor does not turn away others meanwhile. On a small disk of its own: a
// tmpfs in a mount namespace that only the service sees.
TEST(ServiceRecordingsSpace, AnUploadSetsAsideOnlyWhatItsKindMayStillWrite) {
  TempDir root;
  const std::string disk = root.File("disk");
  fs::create_directories(disk);
  // Tried first on a tiny disk, since some systems do not let ordinary users make namespaces. The
  // mount goes when the shell ends. After -c, sh takes the argument behind the script as $0, here
  // the folder.
  const testsupport::ProcessResult probe = testsupport::RunProcess(
      {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
       "mount -t tmpfs -o size=1m velamira-test \"$0\"", disk});
  if (probe.exitStatus != 0) GTEST_SKIP() << "no tmpfs in a user namespace here: " << probe.err;
  // $@ is the service's own command line, which follows the launcher. Both unshare and the shell's
  // exec replace the running program without a new process, so Pid names the service itself, as
  // the path below needs.
  const std::vector<std::string> launcher = {
      "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
      "mount -t tmpfs -o size=64m velamira-test \"$0\" && exec \"$@\"", disk};
  // About 32 MiB above the floor.
  TServiceProcess service({"--port", "0", "--data", disk, "--min-free-space", std::to_string(32u << 20),
                           "--max-upload", "1000000", "--max-video-upload", "40000000", "--rate-limit", "0"},
                          {}, launcher);
  ASSERT_TRUE(service.Listening()) << service.Log();
  // The test lives outside the namespace and would find the plain folder empty. The root entry
  // under /proc looks through the service's own mounts.
  const std::string seen = "/proc/" + std::to_string(service.Pid()) + "/root" + disk;

  // 25 MiB declared, which only a video may be; its first bytes say JPEG.
  TRawConnection image(PortOf(service.PublicUrl()));
  // There is no closing boundary and the rest is not sent, which keeps this upload open while the
  // video is tried.
  const std::string part = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"c.jpg\"\r\n\r\n\xFF\xD8\xFF" +
                           std::string(20000, 'x');
  // The disk has 64 MiB, of which 32 must stay free. Setting aside 25 leaves about 7, too little
  // for the 10 MiB video below; setting aside 1 MB leaves about 31.
  ASSERT_TRUE(image.Write("POST /shots/ HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
                          std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(25u << 20) + "\r\n\r\n" +
                          part));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // Without waiting for such a file, the video might be stored before the image had set anything
  // aside, and the test would prove nothing.
  const auto writing = [&] {
    for (const auto& entry : fs::directory_iterator(seen)) {
      if (entry.path().filename().string().rfind(".upload-", 0) == 0) return true;
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(writing()) << "the image's first bytes are on the disk";

  // A 10 MiB video fits beside the image's 1 MB, not beside 25 MiB. The
  // image gives its share back just after its first write: tried for a
  // moment, long before its slow body would get it dropped.
  long status = 0;
  deadline = std::chrono::steady_clock::now() + 3s;
  // The first tries may be refused, and with the rate limit off they use up no budget. The loop
  // ends at the first 200, so one video at most is stored.
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = PostMultipart(service.PublicUrl() + "shots/", ShotParts(TinyMp4(10u << 20), "v.mp4")).status;
  }
  EXPECT_EQ(status, 200) << service.Log();
}

}  // namespace
}  // namespace velamira
