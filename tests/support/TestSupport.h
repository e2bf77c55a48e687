/*
 * Lets tests make pictures, pass them to outside programs and read results back as plain values.
 * RgbImage is the common form: GradientWithNoise fills one, and WritePpmFile and RasterOf turn the
 * same pixels into a file for a tool and a raster for the code under test. RunProcess runs the
 * tool, typically on files inside a TempDir, and DecodeGif unpacks a GIF held in memory.
 * RunProcess and DecodeGif report failure in their result, so callers must check `started` or `ok`
 * first; TempDir throws instead.
 */
#pragma once
// Helpers shared by the tests that check our output with outside decoders and
// tools: a scratch directory, a subprocess runner, PPM files, deterministic
// rasters and a giflib decode into plain values.

#include <fcntl.h>
#include <gif_lib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

// POSIX leaves this declaration to the program; it must stand outside the namespace to name the C
// library's variable.
extern char** environ;

namespace velamira::testsupport {

// A directory of its own for each test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velamira-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// With `started` false the other fields keep their defaults. Otherwise exitStatus is -1 unless the
// process exited by itself, and signal is 0 unless a signal ended it.
struct ProcessResult {
  bool started = false;
  bool exited = false;
  int exitStatus = -1;
  bool signaled = false;
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments as given (no shell), stdin from /dev/null,
// and collects both output streams until the process ends. With `stdoutFile`
// the process writes its stdout there instead, and `out` stays empty.
inline ProcessResult RunProcess(const std::vector<std::string>& args, const std::string& stdoutFile = "") {
  ProcessResult result;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the duplicates on
  // 1 and 2. It also stops a process spawned by another thread from holding a write end open and
  // delaying the end of file.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    // Nothing then refers to the stdout pipe's write end once the parent closes its own, so the
    // loop below sees end of file there at once and `out` stays empty.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a path to the program.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed next, whether or not the spawn worked; while they were
  // open, the reads below could not reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }
  result.started = true;

  // Both pipes are watched together because a child blocked on a full stderr pipe would wait
  // forever for a parent reading only stdout, and the other way round.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop, and the
        // cleanup after it closes only what a failed poll left open.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  // Reaps the child even if it closed both streams early and runs on; there is no time limit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
  result.signaled = WIFSIGNALED(status);
  result.signal = result.signaled ? WTERMSIG(status) : 0;
  return result;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Carriage returns stay in the text.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Pixels as red, green, blue bytes, top row first: the PPM order.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const {
    // Three bytes a pixel without row padding: in an image 10 wide, (3, 2) starts at byte (2 * 10
    // + 3) * 3 = 69. Coordinates are not checked.
    return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  }
};

inline void WritePpmFile(const std::string& path, const RgbImage& image) {
  std::string bytes = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  bytes.append(image.rgb.begin(), image.rgb.end());
  WriteFileBytes(path, bytes);
}

// The capture raster of the pixels: 32 bits, bytes blue, green, red, unused.
inline TBitmap RasterOf(const RgbImage& image) {
  TBitmap raster(image.width, image.height, TPixelFormat::pfDevice);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = raster.ScanLine(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      row[4 * x + 0] = p[2];
      row[4 * x + 1] = p[1];
      row[4 * x + 2] = p[0];
      row[4 * x + 3] = 0;
    }
  }
  return raster;
}

// xorshift32: the same pictures on every run and every machine.
class Prng {
 public:
  // A zero state would yield zero forever, since shifts and XORs of zero stay zero, so seed 0 is
  // replaced.
  explicit Prng(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

// Gradients in three directions with up to +-noise added to each channel;
// noise 255 gives pixels that are close to random.
inline RgbImage GradientWithNoise(int width, int height, int noise, std::uint32_t seed) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  Prng prng(seed);
  auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  // For noise 3 the remainder of 7 is 0 to 6, giving -3 to 3. Noise 0 draws no numbers, so the
  // seed then has no effect.
  auto jitter = [&]() { return noise == 0 ? 0 : static_cast<int>(prng.Next() % static_cast<std::uint32_t>(2 * noise + 1)) - noise; };
  std::uint8_t* p = image.rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 3) {
      // A single column or row has no gradient and would divide by zero, so it gets a fixed value.
      const int gx = width > 1 ? x * 255 / (width - 1) : 128;
      const int gy = height > 1 ? y * 255 / (height - 1) : 64;
      p[0] = clamp(gx + jitter());
      p[1] = clamp(gy + jitter());
      // A weighted mean that stays within 0 to 255 before the noise: gx 255 and gy 0 give (255 +
      // 510) / 3 = 255.
      p[2] = clamp((gx + 2 * (255 - gy)) / 3 + jitter());
    }
  }
  return image;
}

// What giflib makes of a GIF file, copied out of its structures.
struct DecodedGif {
  bool ok = false;
  std::string error;
  int screenWidth = 0;
  int screenHeight = 0;
  bool hasGlobalColorMap = false;
  int imageCount = 0;
  int extensionBlocks = 0;  // before the trailer and in every frame
  // The first frame.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlace = false;
  int localColorCount = 0;  // 0 without a local table
  std::vector<GifColorType> localColors;
  std::vector<std::uint8_t> raster;  // width * height indices, top row first
};

inline DecodedGif DecodeGif(const std::vector<std::uint8_t>& bytes) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset;
  } source{&bytes, 0};
  // Captures nothing, so that it converts to the plain function pointer giflib takes; the source
  // travels in UserData instead.
  auto read = [](GifFileType* gif, GifByteType* out, int count) -> int {
    auto* src = static_cast<Source*>(gif->UserData);
    const std::size_t left = src->bytes->size() - src->offset;
    // At the end of the data it hands over fewer bytes than asked, which giflib takes as a read
    // error, so a truncated file ends with `ok` false.
    const std::size_t n = static_cast<std::size_t>(count) < left ? static_cast<std::size_t>(count) : left;
    std::memcpy(out, src->bytes->data() + src->offset, n);
    src->offset += n;
    return static_cast<int>(n);
  };

  DecodedGif decoded;
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read, &error);
  if (gif == nullptr) {
    decoded.error = std::string("DGifOpen: ") + GifErrorString(error);
    return decoded;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // The error is read before DGifCloseFile, which frees `gif`.
    decoded.error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return decoded;
  }
  decoded.ok = true;
  decoded.screenWidth = gif->SWidth;
  decoded.screenHeight = gif->SHeight;
  decoded.hasGlobalColorMap = gif->SColorMap != nullptr;
  decoded.imageCount = gif->ImageCount;
  // After DGifSlurp this count covers only the blocks behind the last frame, so each frame's own
  // are added: one trailing block and two frames with one each make 3.
  decoded.extensionBlocks = gif->ExtensionBlockCount;
  for (int i = 0; i < gif->ImageCount; ++i) decoded.extensionBlocks += gif->SavedImages[i].ExtensionBlockCount;
  if (gif->ImageCount > 0) {
    const SavedImage& frame = gif->SavedImages[0];
    decoded.left = frame.ImageDesc.Left;
    decoded.top = frame.ImageDesc.Top;
    decoded.width = frame.ImageDesc.Width;
    decoded.height = frame.ImageDesc.Height;
    decoded.interlace = frame.ImageDesc.Interlace;
    if (frame.ImageDesc.ColorMap != nullptr) {
      // The size of the table, a power of two, not the number of colours the pixels use.
      decoded.localColorCount = frame.ImageDesc.ColorMap->ColorCount;
      decoded.localColors.assign(frame.ImageDesc.ColorMap->Colors,
                                 frame.ImageDesc.ColorMap->Colors + frame.ImageDesc.ColorMap->ColorCount);
    }
    const std::size_t n = static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height);
    // Copied because closing the file frees the frames. DGifSlurp has already put interlaced rows
    // in order.
    decoded.raster.assign(frame.RasterBits, frame.RasterBits + n);
  }
  DGifCloseFile(gif, &error);
  return decoded;
}

// The rule a monochrome capture follows: white when the luma is above half.
inline bool MonochromeIsWhite(const std::uint8_t* rgb) {
  // The weights add up to 256, and 32512 is 127 * 256: grey 127 just fails the test and is black,
  // grey 128 gives 32768 and is white.
  return 77u * rgb[0] + 150u * rgb[1] + 29u * rgb[2] > 32512u;
}

}  // namespace velamira::testsupport
