#include "platform/qt/wayland/ScreenshotFile.h"

#include <libdeflate.h>

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velamira {

namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Undoes a row's filter in place, against the row above (`prior`, all zero
// for the first row). False for an unknown filter. The first pixel, which
// has no left neighbour, is done apart, so the loops that run over the rest
// have no branch but the filter's own.
bool Unfilter(unsigned char filter, unsigned char* row, const unsigned char* prior, std::size_t length,
              std::size_t bpp) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i] / 2);
      for (std::size_t i = bpp; i < length; ++i) {
        row[i] = static_cast<unsigned char>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      for (std::size_t i = bpp; i < length; ++i) {
        row[i] = static_cast<unsigned char>(row[i] + Paeth(row[i - bpp], prior[i], prior[i - bpp]));
      }
      return true;
    default: return false;
  }
}

}  // namespace

std::optional<QImage> DecodeSimplePng(std::string_view bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return std::nullopt;

  // The header first, then every IDAT's data, in order, until IEND.
  std::size_t at = 8;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::string compressed;
  bool header = false, end = false;
  while (!end && at + 12 <= bytes.size()) {
    const std::uint32_t length = BigEndian32(data + at);
    if (length > bytes.size() - at - 12) return std::nullopt;
    const std::string_view type(bytes.data() + at + 4, 4);
    const unsigned char* content = data + at + 8;
    if (type == "IHDR") {
      if (length != 13 || header) return std::nullopt;
      width = BigEndian32(content);
      height = BigEndian32(content + 4);
      const int depth = content[8], colour = content[9], interlace = content[12];
      if (depth != 8 || (colour != 2 && colour != 6) || content[10] != 0 || content[11] != 0 || interlace != 0) {
        return std::nullopt;
      }
      channels = colour == 2 ? 3 : 4;
      header = true;
    } else if (type == "IDAT") {
      if (!header) return std::nullopt;
      compressed.append(bytes.data() + at + 8, length);
    } else if (type == "IEND") {
      end = true;
    }
    at += 12 + std::size_t{length};
  }
  // Screens are far smaller than this; a larger claim is a damaged file.
  constexpr std::uint32_t kMaxSide = 1 << 15;
  if (!end || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;

  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  const std::size_t rawSize = (stride + 1) * height;
  const std::size_t pictureSize = 4 * std::size_t{width} * height;
  // The filtered rows are inflated into the picture's own memory, made large
  // enough for them, and spread into pixels there: a second screen-sized
  // buffer would cost more in fresh pages than the decoding itself.
  auto* memory = static_cast<unsigned char*>(std::malloc(std::max(rawSize, pictureSize)));
  if (memory == nullptr) return std::nullopt;
  QImage picture(memory, static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(4 * width),
                 QImage::Format_RGB32, [](void* owned) { std::free(owned); }, memory);
  if (picture.isNull()) {
    std::free(memory);
    return std::nullopt;
  }
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) return std::nullopt;
  // The exact size, or the file is not what its header says.
  if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), memory, rawSize, nullptr) !=
      LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  const std::vector<unsigned char> zeros(stride, 0);
  const unsigned char* prior = zeros.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* row = memory + y * (stride + 1);
    if (!Unfilter(row[0], row + 1, prior, stride, static_cast<std::size_t>(channels))) return std::nullopt;
    prior = row + 1;
  }
  // In place, in the order that reads every pixel's colours before anything
  // is written over them: a pixel's place lies after its colours when they
  // take 3 bytes, and before them when they take 4. A screenshot's alpha,
  // where there is one, is opaque.
  auto spread = [&](std::uint32_t y, std::uint32_t x) {
    const unsigned char* p = memory + y * (stride + 1) + 1 + std::size_t{x} * static_cast<std::size_t>(channels);
    reinterpret_cast<QRgb*>(memory + 4 * std::size_t{width} * y)[x] = qRgb(p[0], p[1], p[2]);
  };
  if (channels == 3) {
    for (std::uint32_t y = height; y-- > 0;)
      for (std::uint32_t x = width; x-- > 0;) spread(y, x);
  } else {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) spread(y, x);
  }
  return picture;
}

QImage ReadScreenshotFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QImage();
  const QByteArray bytes = file.readAll();
  if (std::optional<QImage> picture = DecodeSimplePng(std::string_view(bytes.constData(), bytes.size()))) {
    return *std::move(picture);
  }
  return QImage::fromData(bytes);
}

}  // namespace velamira
