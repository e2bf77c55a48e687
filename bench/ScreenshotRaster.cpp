/*
 * Paints a made-up desktop into a 32-bit bitmap from just a size and a seed, with no fonts,
 * pictures or clock from outside. MakeScreenshotRaster wraps the bitmap in a Canvas, renders two
 * Fonts and paints back to front, so later windows cover earlier ones. The layout and the words
 * draw from the one generator inside TextMaker, so an added or reordered draw changes what follows
 * it; the photo seeds its own generators. Canvas holds one clip rectangle that the drawing
 * functions share, so code that narrows it has to put it back.
 */
#include "ScreenshotRaster.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velamira {

namespace {

// Channels are ints so that sums and blends can leave 0..255 for a while; they must be back in
// that range before they are stored as bytes.
struct Rgb {
  int r;
  int g;
  int b;
};

// splitmix64: tiny, fast and the same everywhere, unlike the library's
// distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // The state only steps by a constant and the mixing works on a copy, so a seed of 0 is as usable
  // as another. Unsigned overflow wraps, which the mixing relies on.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n >= 1.
  int Below(int n) { return static_cast<int>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32); }
  int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }

 private:
  std::uint64_t state_;
};

// A half-open pixel rectangle: {10, 0, 13, 1} covers columns 10, 11 and 12, and rectangles that
// merely share an edge share no pixel.
struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive
  int y1 = 0;  // exclusive
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  // A rectangle narrower than 2 * d comes out inverted, not clamped; Empty reports it and Fill
  // then draws nothing.
  Rect Inset(int d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
};

// Disjoint inputs give an inverted rectangle, for which Empty is true: spans 0 to 5 and 8 to 9
// give x0 = 8 and x1 = 5.
Rect Intersect(const Rect& a, const Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---------------------------------------------------------------------------
// Drawing on the raster's rows, always clipped to the current clip rectangle.

class Canvas {
 public:
  // Keeps pointers to the bitmap's rows, so the bitmap must outlive the canvas and keep its pixel
  // memory. Four bytes a pixel are assumed throughout.
  explicit Canvas(TBitmap& bitmap) : width_(bitmap.Width()), height_(bitmap.Height()) {
    rows_.resize(static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) rows_[static_cast<std::size_t>(y)] = bitmap.ScanLine(y);
    ResetClip();
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Replaces the current clip, it does not narrow it. Code drawing inside an outer clip therefore
  // saves Clip(), sets the intersection of both and restores the saved one.
  void SetClip(const Rect& r) { clip_ = Intersect(r, {0, 0, width_, height_}); }
  void ResetClip() { clip_ = {0, 0, width_, height_}; }
  const Rect& Clip() const { return clip_; }

  // Does no bounds check: x and y must already lie inside the canvas, which callers ensure by
  // clipping first.
  std::uint8_t* Pixel(int x, int y) { return rows_[static_cast<std::size_t>(y)] + 4 * static_cast<std::size_t>(x); }

  // The casts keep just the low eight bits, so 256 would turn into 0; channels have to be in
  // 0..255 here.
  static void Store(std::uint8_t* p, const Rgb& c) {
    p[0] = static_cast<std::uint8_t>(c.b);
    p[1] = static_cast<std::uint8_t>(c.g);
    p[2] = static_cast<std::uint8_t>(c.r);
    p[3] = 0;
  }

  void Fill(const Rect& r, const Rgb& c) {
    const Rect v = Intersect(r, clip_);
    if (v.Empty()) return;
    const std::uint8_t quad[4] = {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                                  static_cast<std::uint8_t>(c.r), 0};
    for (int y = v.y0; y < v.y1; ++y) {
      std::uint8_t* p = Pixel(v.x0, y);
      for (int x = v.x0; x < v.x1; ++x, p += 4) std::memcpy(p, quad, 4);
    }
  }

  // A 1-pixel outline just inside `r`.
  void Frame(const Rect& r, const Rgb& c) {
    if (r.Empty()) return;
    Fill({r.x0, r.y0, r.x1, r.y0 + 1}, c);
    Fill({r.x0, r.y1 - 1, r.x1, r.y1}, c);
    // The sides leave out the corner rows, which the top and bottom edges already cover.
    Fill({r.x0, r.y0 + 1, r.x0 + 1, r.y1 - 1}, c);
    Fill({r.x1 - 1, r.y0 + 1, r.x1, r.y1 - 1}, c);
  }

  // x1 is exclusive: HLine(0, 5, y, c) paints columns 0 to 4. The y1 of VLine works the same way.
  void HLine(int x0, int x1, int y, const Rgb& c) { Fill({x0, y, x1, y + 1}, c); }
  void VLine(int x, int y0, int y1, const Rgb& c) { Fill({x, y0, x + 1, y1}, c); }

  // Top colour on the first row of `r`, bottom colour on its last.
  void VerticalGradient(const Rect& r, const Rgb& top, const Rgb& bottom) {
    const Rect v = Intersect(r, clip_);
    if (v.Empty()) return;
    // Steps between the first and last row: 10 rows give 9, so the last row has exactly the bottom
    // colour. At least 1, because Lerp divides by it.
    const int span = std::max(1, r.Height() - 1);
    for (int y = v.y0; y < v.y1; ++y) {
      // Counted from the full rectangle, not its visible part, so clipping hides rows without
      // shifting the colours.
      const int t = y - r.y0;
      const Rgb c = Lerp(top, bottom, t, span);
      Fill({v.x0, y, v.x1, y + 1}, c);
    }
  }

  // From the top-left corner to the bottom-right one.
  void DiagonalGradient(const Rect& r, const Rgb& from, const Rgb& to) {
    const Rect v = Intersect(r, clip_);
    if (v.Empty()) return;
    // The bottom-right pixel is (width - 1) + (height - 1) steps from the top-left one: 4 x 3
    // pixels give 5 steps and 6 colours. Pixels with the same x + y share a colour, so each colour
    // is mixed once and then looked up.
    const int span = std::max(1, r.Width() + r.Height() - 2);
    std::vector<std::array<std::uint8_t, 4>> ramp(static_cast<std::size_t>(span) + 1);
    for (int t = 0; t <= span; ++t) {
      const Rgb c = Lerp(from, to, t, span);
      ramp[static_cast<std::size_t>(t)] = {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                                           static_cast<std::uint8_t>(c.r), 0};
    }
    for (int y = v.y0; y < v.y1; ++y) {
      std::uint8_t* p = Pixel(v.x0, y);
      int t = (v.x0 - r.x0) + (y - r.y0);
      for (int x = v.x0; x < v.x1; ++x, p += 4, ++t) std::memcpy(p, ramp[static_cast<std::size_t>(t)].data(), 4);
    }
  }

  // Mixes `c` into the pixel with weight alpha/255.
  void Blend(int x, int y, const Rgb& c, int alpha) {
    // Being inside the clip also means being inside the canvas, so Pixel is valid below. alpha
    // must not exceed 255. The weights add up to 255 and the 127 rounds: 200 under black at alpha
    // 51 becomes (200 * 204 + 127) / 255 = 160.
    if (x < clip_.x0 || x >= clip_.x1 || y < clip_.y0 || y >= clip_.y1 || alpha <= 0) return;
    std::uint8_t* p = Pixel(x, y);
    p[0] = static_cast<std::uint8_t>((p[0] * (255 - alpha) + c.b * alpha + 127) / 255);
    p[1] = static_cast<std::uint8_t>((p[1] * (255 - alpha) + c.g * alpha + 127) / 255);
    p[2] = static_cast<std::uint8_t>((p[2] * (255 - alpha) + c.r * alpha + 127) / 255);
  }

  void BlendRect(const Rect& r, const Rgb& c, int alpha) {
    const Rect v = Intersect(r, clip_);
    for (int y = v.y0; y < v.y1; ++y)
      for (int x = v.x0; x < v.x1; ++x) Blend(x, y, c, alpha);
  }

  // A soft drop shadow below and to the right of a window: rings around the
  // window, offset, each a little lighter than the one inside it.
  void Shadow(const Rect& window, int size) {
    // Size 8 shifts the rings by 4, so they reach 4 pixels past the top and left edges and 12 past
    // the bottom and right. Alpha falls from 70 * 8 / 9 = 62 to 70 / 9 = 7. Inner rings cross the
    // window's own area, so the window has to be painted after its shadow.
    const int offset = size / 2;
    for (int d = 1; d <= size; ++d) {
      const Rect ring{window.x0 + offset - d, window.y0 + offset - d, window.x1 + offset + d, window.y1 + offset + d};
      const int alpha = 70 * (size + 1 - d) / (size + 1);
      const Rgb black{0, 0, 0};
      for (int x = ring.x0; x < ring.x1; ++x) {
        Blend(x, ring.y0, black, alpha);
        Blend(x, ring.y1 - 1, black, alpha);
      }
      // Starts and ends one row in, or the corners would be blended twice and come out darker.
      for (int y = ring.y0 + 1; y < ring.y1 - 1; ++y) {
        Blend(ring.x0, y, black, alpha);
        Blend(ring.x1 - 1, y, black, alpha);
      }
    }
  }

  // t must be in 0..span and span at least 1. Both ends come out exact; from 22 to 98 at t = 1 of
  // 4 gives (22 * 3 + 98 + 2) / 4 = 41.
  static Rgb Lerp(const Rgb& a, const Rgb& b, int t, int span) {
    // Rounded, and never negative before the division.
    auto mix = [&](int from, int to) { return (from * (span - t) + to * t + span / 2) / span; };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t*> rows_;
  // SetClip and ResetClip both bound it by the canvas, so a pixel that passes the clip test has a
  // valid address.
  Rect clip_;
};

// ---------------------------------------------------------------------------
// Glyphs: letter-like stroke shapes rendered once per font into coverage maps
// with 4x4 supersampling, so that curves and diagonals get grey edges.
//
// A shape is "width:polyline;polyline". Width n, m or w (narrow, medium,
// wide); each point two digits, x in 0..4 across the glyph and y a level:
//   0 ascender top   1 x-height top   2 middle of x-height   3 baseline
//   4 descender      5 just below 1   6 just above 3         7 middle of capitals
//   8 upper quarter of capitals
// A polyline of one point is a dot.
struct GlyphShape {
  char ch;
  const char* shape;
};

// '1' is a narrow glyph: from x 1 at the upper quarter to x 2 at the top, then down to the
// baseline. A character without an entry appears as a gap the width of a blank.
constexpr GlyphShape kShapes[] = {
    {'a', "m:41 43; 45 31 11 05 06 13 33 46"},
    {'b', "m:00 03; 05 11 31 45 46 33 13 06"},
    {'c', "m:45 31 11 05 06 13 33 46"},
    {'d', "m:40 43; 45 31 11 05 06 13 33 46"},
    {'e', "m:02 42 45 31 11 05 06 13 43"},
    {'f', "n:40 20 11 13; 01 31"},
    {'g', "m:41 44 14; 45 31 11 05 06 13 43"},
    {'h', "m:00 03; 05 11 31 45 43"},
    {'i', "n:21 23; 20"},
    {'j', "n:31 34 14; 30"},
    {'k', "m:00 03; 41 02 43"},
    {'l', "n:20 23"},
    {'m', "w:01 03; 05 11 25 23; 25 31 45 43"},
    {'n', "m:01 03; 05 11 31 45 43"},
    {'o', "m:11 31 45 46 33 13 06 05 11"},
    {'p', "m:01 04; 05 11 31 45 46 33 13 06"},
    {'q', "m:41 44; 45 31 11 05 06 13 33 46"},
    {'r', "m:01 03; 05 21 31"},
    {'s', "m:45 31 11 05 12 32 46 33 13 06"},
    {'t', "n:20 26 33 43; 01 41"},
    {'u', "m:01 06 13 33 46; 41 43"},
    {'v', "m:01 23 41"},
    {'w', "w:01 13 21 33 41"},
    {'x', "m:01 43; 41 03"},
    {'y', "m:01 23; 41 14"},
    {'z', "m:01 41 03 43"},
    {'A', "m:03 20 43; 17 37"},
    {'E', "m:40 00 03 43; 07 37"},
    {'H', "m:00 03; 40 43; 07 47"},
    {'L', "m:00 03 43"},
    {'M', "w:03 00 27 40 43"},
    {'N', "m:03 00 43 40"},
    {'P', "m:03 00 40 47 07"},
    {'S', "m:40 00 07 47 43 03"},
    {'T', "m:00 40; 20 23"},
    {'0', "m:00 40 43 03 00"},
    {'1', "n:18 20 23"},
    {'2', "m:00 40 47 07 03 43"},
    {'3', "m:00 40 43 03; 17 47"},
    {'4', "m:00 07 47; 30 33"},
    {'5', "m:40 00 07 47 43 03"},
    {'6', "m:40 00 03 43 47 07"},
    {'7', "m:00 40 13"},
    {'8', "m:00 40 43 03 00; 07 47"},
    {'9', "m:47 07 00 40 43 03"},
    {'.', "n:23"},
    {',', "n:23 14"},
    {'-', "n:12 32"},
    {':', "n:21; 23"},
};

struct FontMetrics {
  int cellHeight;
  int ascender, xHeight, baseline, descender;  // pixel rows in the cell
  int narrow, medium, wide;                    // stroke box widths in pixels
  int space;                                   // advance of a blank
  int halfStroke;                              // in 1/8 pixel
};

constexpr FontMetrics kBodyMetrics{13, 1, 4, 10, 12, 3, 5, 7, 4, 5};
constexpr FontMetrics kTitleMetrics{16, 2, 5, 13, 15, 3, 6, 8, 5, 7};

// A width of 0 marks a character without a shape; Find depends on that default.
struct Glyph {
  int width = 0;    // coverage map width: the stroke box plus a blank column each side
  int advance = 0;  // neighbours share one of the blank columns
  std::vector<std::uint8_t> coverage;  // width * cellHeight, 0..255
};

class Font {
 public:
  explicit Font(const FontMetrics& m) : metrics_(m) {
    // The mask keeps the index inside the 128 entries. Bytes above 127 fold onto the lower half,
    // so 0xE1 would find the glyph of 'a'.
    for (const GlyphShape& s : kShapes) glyphs_[static_cast<unsigned char>(s.ch) & 127] = Render(s.shape);
  }

  const FontMetrics& Metrics() const { return metrics_; }
  const Glyph* Find(char ch) const {
    const Glyph& g = glyphs_[static_cast<unsigned char>(ch) & 127];
    return g.width > 0 ? &g : nullptr;
  }

  // Has to advance exactly as Draw does, because centring, right alignment and line breaking rely
  // on it.
  int Measure(const std::string& text) const {
    int w = 0;
    for (char ch : text) {
      const Glyph* g = Find(ch);
      w += g ? g->advance : metrics_.space;
    }
    return w;
  }

  // Draws `text` with its cell's top row at `top`; returns the pen position
  // after it.
  int Draw(Canvas& canvas, int x, int top, const std::string& text, const Rgb& color) const {
    for (char ch : text) {
      const Glyph* g = Find(ch);
      if (!g) {
        x += metrics_.space;
        continue;
      }
      // Skips glyphs wholly left or right of the clip, yet x still advances, so the returned
      // position does not depend on clipping. Rows above or below the clip are left to Blend.
      if (x < canvas.Clip().x1 && x + g->width > canvas.Clip().x0) {
        for (int row = 0; row < metrics_.cellHeight; ++row) {
          const std::uint8_t* cov = &g->coverage[static_cast<std::size_t>(row * g->width)];
          for (int col = 0; col < g->width; ++col) {
            if (cov[col] != 0) canvas.Blend(x + col, top + row, color, cov[col]);
          }
        }
      }
      x += g->advance;
    }
    return x;
  }

 private:
  // Point coordinates in 1/8 pixel; a pixel's centre is at 8 * index + 4.
  struct Point {
    int x;
    int y;
  };

  // Turns a level digit into a y in 1/8 pixel. For the body font the ascender, x-height and
  // baseline centres are 12, 36 and 84, so level 2 is 60, 5 is 48, 6 is 72, 7 is 48 and 8 is 30.
  int Level(int level) const {
    const auto centre = [](int row) { return 8 * row + 4; };
    const int a = centre(metrics_.ascender), t = centre(metrics_.xHeight), b = centre(metrics_.baseline);
    switch (level) {
      case 0: return a;
      case 1: return t;
      case 2: return (t + b) / 2;
      case 3: return b;
      case 4: return centre(metrics_.descender);
      case 5: return t + (b - t) / 4;
      case 6: return b - (b - t) / 4;
      case 7: return (a + b) / 2;
      default: return a + (b - a) / 4;
    }
  }

  Glyph Render(const char* shape) const {
    const int box = shape[0] == 'n' ? metrics_.narrow : shape[0] == 'w' ? metrics_.wide : metrics_.medium;
    Glyph glyph;
    // A medium body glyph has a box of 5, a map 7 wide and an advance of 6. Its x digits 0 to 4
    // become 12, 20, 28, 36 and 44. A stroke spreads beyond its centre line, here to 12 - 5 = 7,
    // and the spare column catches that edge.
    glyph.width = box + 2;
    glyph.advance = box + 1;
    const int left = 8 * 1 + 4;
    const int right = 8 * box + 4;

    // One empty polyline to begin with, so the first point has somewhere to go; each semicolon
    // opens another.
    std::vector<std::vector<Point>> lines(1);
    // Starts past the width letter and the colon. Spaces match neither branch and are skipped.
    for (const char* p = shape + 2; *p; ++p) {
      if (*p == ';') {
        lines.emplace_back();
      } else if (*p >= '0' && *p <= '9' && p[1] >= '0' && p[1] <= '9') {
        const int xi = *p - '0';
        lines.back().push_back({left + (right - left) * xi / 4, Level(p[1] - '0')});
        ++p;
      }
    }

    const std::int64_t r = metrics_.halfStroke;
    glyph.coverage.assign(static_cast<std::size_t>(glyph.width * metrics_.cellHeight), 0);
    for (int py = 0; py < metrics_.cellHeight; ++py) {
      for (int px = 0; px < glyph.width; ++px) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            // Samples sit at 1, 3, 5 and 7 eighths of the pixel in both directions, evenly around
            // its centre at 4.
            const Point s{8 * px + 2 * sx + 1, 8 * py + 2 * sy + 1};
            bool inside = false;
            for (const auto& line : lines) {
              // A single point is passed as a segment of no length, which NearSegment treats as a
              // round dot.
              if (line.size() == 1) inside = NearSegment(s, line[0], line[0], r);
              for (std::size_t i = 0; i + 1 < line.size() && !inside; ++i) inside = NearSegment(s, line[i], line[i + 1], r);
              if (inside) break;
            }
            hits += inside ? 1 : 0;
          }
        }
        // 16 hits give 255 and 8 give 127; pixels with 0 are passed over by Draw.
        glyph.coverage[static_cast<std::size_t>(py * glyph.width + px)] = static_cast<std::uint8_t>(hits * 255 / 16);
      }
    }
    return glyph;
  }

  // Whether `s` lies within `r` of the segment a-b, in integers only.
  static bool NearSegment(Point s, Point a, Point b, std::int64_t r) {
    // The dot product tells where s projects. Before a or beyond b, the distance to that end
    // counts; between them the distance is |cross| / length, compared in squares to avoid a root.
    // For a = (12, 12), b = (12, 84), s = (17, 40) and r = 5, cross is 360, and 360 * 360 = 129600
    // equals 25 * 5184, so s is just inside.
    const std::int64_t vx = b.x - a.x, vy = b.y - a.y;
    const std::int64_t dx = s.x - a.x, dy = s.y - a.y;
    const std::int64_t len2 = vx * vx + vy * vy;
    const std::int64_t along = dx * vx + dy * vy;
    if (len2 == 0 || along <= 0) return dx * dx + dy * dy <= r * r;
    if (along >= len2) {
      const std::int64_t ex = s.x - b.x, ey = s.y - b.y;
      return ex * ex + ey * ey <= r * r;
    }
    const std::int64_t cross = dx * vy - dy * vx;
    return cross * cross <= r * r * len2;
  }

  FontMetrics metrics_;
  std::array<Glyph, 128> glyphs_{};
};

// ---------------------------------------------------------------------------
// Text content: made-up words with roughly English letter frequencies.

class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

  std::string Word(bool capital) {
    // Repeats act as weights: the index is uniform, so a letter listed more often is picked more
    // often. The - 1 after sizeof leaves out the terminating NUL.
    static const char kLetters[] =
        "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllluuucccmmmwwffggyyppbbvkjxqz";
    // Each of these has an entry in kShapes; a capital without one would show as a gap.
    static const char kCapitals[] = "AEHLMNPST";
    // 1 to 8 letters; adding three draws makes middle lengths more common than the extremes.
    const int length = 1 + rng_.Below(3) + rng_.Below(4) + rng_.Below(3);
    std::string w;
    for (int i = 0; i < length; ++i) {
      if (i == 0 && capital)
        w += kCapitals[rng_.Below(static_cast<int>(sizeof kCapitals - 1))];
      else
        w += kLetters[rng_.Below(static_cast<int>(sizeof kLetters - 1))];
    }
    return w;
  }

  // Leading zeros are kept, so the text has exactly `digits` characters.
  std::string Number(int digits) {
    std::string s;
    for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + rng_.Below(10));
    return s;
  }

  // Words of running text that fit in `width` pixels; sentences carry on from
  // one line to the next.
  std::string Line(const Font& font, int width) {
    std::string line;
    for (;;) {
      std::string word = Word(sentenceStart_);
      sentenceStart_ = false;
      const int roll = rng_.Below(100);
      // Rolls 0 to 8 end the sentence, 9 in 100 words; rolls 9 to 13 add a comma, 5 in 100.
      if (roll < 9) {
        word += '.';
        sentenceStart_ = true;
      } else if (roll < 14) {
        word += ',';
      }
      const std::string candidate = line.empty() ? word : line + ' ' + word;
      // The word that does not fit is dropped and its random draws stay spent. Since a word has
      // some width, the loop also ends for a zero or negative width, with an empty line.
      if (font.Measure(candidate) > width) break;
      line = candidate;
    }
    return line;
  }

  // A short label of one to `maxWords` words, the first capitalised.
  std::string Label(int maxWords) {
    std::string s = Word(true);
    // 0 to maxWords - 1 further words, so maxWords must be at least 1.
    const int extra = rng_.Below(maxWords);
    for (int i = 0; i < extra; ++i) s += ' ' + Word(false);
    return s;
  }

  // Returned by reference so that layout choices and words advance the same sequence; a copy would
  // hand out numbers that the words then use again.
  Rng& Random() { return rng_; }

 private:
  Rng rng_;
  // Set by a full stop in Line and kept between calls, so the next word gets a capital even on
  // another line.
  bool sentenceStart_ = true;
};

// ---------------------------------------------------------------------------
// The photo: value noise over a sky-and-ground gradient, plus per-pixel grain.

class ValueNoise {
 public:
  ValueNoise(int width, int height, int spacing, std::uint64_t seed) : spacing_(std::max(2, spacing)) {
    // One node more for a partial cell and one for the right-hand neighbour: at width 101 and
    // spacing 20 the last pixel is in cell 5 and reads node 6, so 101 / 20 + 2 = 7 columns are
    // needed.
    cols_ = width / spacing_ + 2;
    rows_ = height / spacing_ + 2;
    Rng rng(seed);
    lattice_.resize(static_cast<std::size_t>(cols_ * rows_ * 3));
    for (auto& v : lattice_) v = rng.Below(256) - 128;
  }

  // Per channel -128..127, smooth in x and y.
  void Sample(int x, int y, int out[3]) const {
    const int cx = x / spacing_, cy = y / spacing_;
    // Position inside the cell in 1/256, then eased so that cells join without creases: a quarter
    // of the way, 64, becomes 40, while 128 stays 128.
    const int fx = Smooth((x % spacing_) * 256 / spacing_);
    const int fy = Smooth((y % spacing_) * 256 / spacing_);
    for (int ch = 0; ch < 3; ++ch) {
      const int v00 = At(cx, cy, ch), v10 = At(cx + 1, cy, ch);
      const int v01 = At(cx, cy + 1, ch), v11 = At(cx + 1, cy + 1, ch);
      // Interpolates along x on the cell's upper and lower edges, then between the two along y.
      // Each step scales by 256, hence the final division by 65536; the products stay below 2^24,
      // well within int.
      const int top = v00 * 256 + (v10 - v00) * fx;
      const int bottom = v01 * 256 + (v11 - v01) * fx;
      out[ch] = (top * 256 + (bottom - top) * fy) / 65536;
    }
  }

 private:
  // 3t^2 - 2t^3 on 0..256.
  static int Smooth(int t) { return t * t * (768 - 2 * t) >> 16; }
  // Nodes are stored row by row, with the three channel values of a node side by side.
  int At(int cx, int cy, int ch) const { return lattice_[static_cast<std::size_t>((cy * cols_ + cx) * 3 + ch)]; }

  int spacing_;
  int cols_ = 0;
  int rows_ = 0;
  std::vector<int> lattice_;
};

void DrawPhoto(Canvas& canvas, const Rect& area, std::uint64_t seed) {
  if (area.Empty()) return;
  const int w = area.Width(), h = area.Height();
  // Broad patches come from a grid of about 5 cells across, finer ones from about 24. The
  // differing xor constants give each layer and the grain a seed of its own.
  const ValueNoise coarse(w, h, std::max(8, w / 5), seed ^ 0x51ull);
  const ValueNoise fine(w, h, std::max(4, w / 24), seed ^ 0xA7ull);
  Rng grain(seed ^ 0x9Dull);
  // Colours depend on the position in the full area, so clipping does not shift the scene. Grain
  // is drawn only for visible pixels, so a different clip changes its pattern.
  const Rect v = Intersect(area, canvas.Clip());
  // 55 % of the way down: a photo of 200 rows has its horizon at row 110.
  const int horizon = h * 11 / 20;
  const Rgb skyTop{70, 120, 196}, skyLow{196, 206, 214}, groundHigh{96, 124, 62}, groundLow{44, 58, 30};
  for (int y = v.y0; y < v.y1; ++y) {
    const int py = y - area.y0;
    const Rgb base = py < horizon ? Canvas::Lerp(skyTop, skyLow, py, std::max(1, horizon - 1))
                                  : Canvas::Lerp(groundHigh, groundLow, py - horizon, std::max(1, h - horizon));
    std::uint8_t* p = canvas.Pixel(v.x0, y);
    for (int x = v.x0; x < v.x1; ++x, p += 4) {
      const int px = x - area.x0;
      int c[3], f[3];
      coarse.Sample(px, py, c);
      fine.Sample(px, py, f);
      const std::uint64_t bits = grain.Next();
      // One random number serves three channels, eight bits each: 0..255 scales to 0..24 and then
      // shifts to -12..12.
      const auto noise = [&](int shift) { return static_cast<int>(((bits >> shift) & 0xFF) * 25 >> 8) - 12; };
      // Mostly light and shade shared by the channels, some colour drift.
      const int light = c[0] / 2 + f[0] / 4;
      // Base, shade and grain together can pass either end of 0..255, and Store would wrap them,
      // hence the clamps.
      const Rgb out{Clamp255(base.r + light + c[1] / 5 + f[1] / 8 + noise(0)),
                    Clamp255(base.g + light + f[2] / 8 + noise(8)),
                    Clamp255(base.b + light + c[2] / 5 + noise(16))};
      Canvas::Store(p, out);
    }
  }
}

// ---------------------------------------------------------------------------
// Interface pieces.

struct Theme {
  Rgb face{240, 240, 240};
  Rgb faceLine{213, 213, 213};
  Rgb button{225, 225, 225};
  Rgb buttonBorder{173, 173, 173};
  Rgb text{28, 28, 30};
  Rgb mutedText{96, 96, 102};
};

void Button(Canvas& c, const Font& font, const Rect& r, const std::string& label, const Rgb& face,
            const Rgb& border, const Rgb& ink) {
  c.Fill(r.Inset(1), face);
  c.Frame(r, border);
  const int textWidth = font.Measure(label);
  // Centres the text cell: a 26-row button with a 13-row cell starts its text 6 rows down. Nothing
  // is cut off here, so r has to be wide enough for the label.
  const int top = r.y0 + (r.Height() - font.Metrics().cellHeight) / 2;
  font.Draw(c, r.x0 + (r.Width() - textWidth) / 2, top, label, ink);
}

// Takes one random draw whether or not a mark is painted; kind 2 leaves a plain framed square.
void Icon(Canvas& c, const Rect& r, const Rgb& color, Rng& rng) {
  c.Fill(r, color);
  const Rgb dark{color.r * 3 / 5, color.g * 3 / 5, color.b * 3 / 5};
  c.Frame(r, dark);
  // A lighter inner mark, so icons are not all flat squares.
  const int kind = rng.Below(3);
  const Rgb light{std::min(255, color.r + 70), std::min(255, color.g + 70), std::min(255, color.b + 70)};
  if (kind == 0) c.Fill({r.x0 + 3, r.y0 + 3, r.x1 - 3, r.y0 + 6}, light);
  if (kind == 1) c.Fill({r.x0 + 4, r.y0 + 4, r.x1 - 4, r.y1 - 4}, light);
}

struct Window {
  Rect outer;
  Rect client;
};

// Border, title bar with caption buttons; returns the area below the title.
Window DrawWindowFrame(Canvas& c, const Font& title, const Rect& outer, const std::string& caption, bool active) {
  // The shadow falls outside the window, so no narrower clip from earlier drawing may be in force
  // here.
  c.ResetClip();
  c.Shadow(outer, 8);
  c.Frame(outer, active ? Rgb{62, 84, 120} : Rgb{150, 150, 154});
  const Rect inner = outer.Inset(1);
  // Stays set on return, so the caller's contents cannot cover the border; the caller resets the
  // clip when done.
  c.SetClip(inner);
  const int barHeight = 30;
  const Rect bar{inner.x0, inner.y0, inner.x1, inner.y0 + barHeight};
  const Rgb barColor = active ? Rgb{44, 94, 168} : Rgb{222, 222, 224};
  const Rgb barInk = active ? Rgb{255, 255, 255} : Rgb{92, 92, 96};
  c.Fill(bar, barColor);
  title.Draw(c, bar.x0 + 12, bar.y0 + (barHeight - title.Metrics().cellHeight) / 2, caption, barInk);

  // Minimise, maximise, close.
  const int bw = 44;
  for (int i = 0; i < 3; ++i) {
    // Counted from the right edge: with bw = 44, button 0 spans x1 - 132 to x1 - 88 and button 2
    // the last 44 columns.
    const Rect b{bar.x1 - (3 - i) * bw, bar.y0, bar.x1 - (2 - i) * bw, bar.y1 - 1};
    const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    if (i == 2) {
      c.Fill(b, active ? Rgb{196, 43, 28} : Rgb{210, 210, 212});
      title.Draw(c, cx - 4, cy - title.Metrics().cellHeight / 2 - 2, "x", active ? Rgb{255, 255, 255} : barInk);
    } else {
      c.Frame(b, active ? Rgb{66, 114, 186} : Rgb{205, 205, 208});
      if (i == 0) c.HLine(cx - 5, cx + 5, cy + 3, barInk);
      if (i == 1) c.Frame({cx - 5, cy - 5, cx + 5, cy + 5}, barInk);
    }
  }
  return {outer, {inner.x0, bar.y1, inner.x1, inner.y1}};
}

void DrawEditorWindow(Canvas& c, const Font& body, const Font& title, const Rect& outer, TextMaker& text) {
  const Theme theme;
  Rng& rng = text.Random();
  const Window w = DrawWindowFrame(c, title, outer, text.Label(3) + " - " + text.Label(2), true);
  // The space still free. The menu, tool bar and status bar each take a strip off it before the
  // next piece is laid out, so their order decides where things go.
  Rect area = w.client;

  // Menu bar.
  const Rect menu{area.x0, area.y0, area.x1, area.y0 + 24};
  c.Fill(menu, {246, 246, 246});
  c.HLine(menu.x0, menu.x1, menu.y1 - 1, {218, 218, 218});
  // Draw returns the pen position, so each word starts 18 pixels after the end of the one before.
  // This x is local to the loop.
  for (int x = menu.x0 + 10, i = 0; i < 7; ++i) x = body.Draw(c, x, menu.y0 + 6, text.Word(true), theme.text) + 18;
  area.y0 = menu.y1;

  // Toolbar: icon buttons and an address field.
  const Rect tools{area.x0, area.y0, area.x1, area.y0 + 38};
  c.Fill(tools, theme.face);
  c.HLine(tools.x0, tools.x1, tools.y1 - 1, {210, 210, 210});
  int x = tools.x0 + 6;
  for (int i = 0; i < 6; ++i, x += 32) {
    const Rect b{x, tools.y0 + 5, x + 28, tools.y0 + 33};
    c.Fill(b.Inset(1), theme.button);
    c.Frame(b, theme.buttonBorder);
    const Rgb colors[] = {{66, 133, 244}, {219, 68, 55}, {244, 180, 0}, {15, 157, 88}, {120, 90, 200}, {90, 90, 90}};
    Icon(c, b.Inset(6), colors[i], rng);
  }
  // x now stands past the sixth button, so the field takes the rest of the tool bar's width.
  const Rect field{x + 8, tools.y0 + 7, tools.x1 - 10, tools.y0 + 31};
  c.Fill(field.Inset(1), {255, 255, 255});
  c.Frame(field, {122, 122, 122});
  body.Draw(c, field.x0 + 8, field.y0 + 6, "/" + text.Word(false) + "/" + text.Word(false) + "/" + text.Word(false) +
                                           "." + text.Word(false), theme.text);
  area.y0 = tools.y1;

  // Status bar.
  const Rect status{area.x0, area.y1 - 24, area.x1, area.y1};
  c.Fill(status, theme.face);
  c.HLine(status.x0, status.x1, status.y0, theme.faceLine);
  body.Draw(c, status.x0 + 10, status.y0 + 6, text.Label(4) + "  " + text.Number(3) + ":" + text.Number(2),
            theme.mutedText);
  area.y1 = status.y0;

  // Side list.
  const Rect side{area.x0, area.y0, area.x0 + std::max(120, area.Width() * 22 / 100), area.y1};
  c.Fill(side, {238, 240, 243});
  c.VLine(side.x1 - 1, side.y0, side.y1, {214, 217, 222});
  const int selected = 3 + rng.Below(4);
  // Stops at the last row that fits whole. Rows 0, 5, 10 and so on are not indented and have their
  // own icon colour, like parents of the four after them.
  for (int i = 0, y = side.y0 + 8; y + 22 <= side.y1; ++i, y += 22) {
    const Rect row{side.x0 + 4, y, side.x1 - 5, y + 22};
    if (i == selected) {
      c.Fill(row.Inset(1), {204, 228, 247});
      c.Frame(row, {153, 209, 255});
    }
    const int indent = (i % 5 == 0) ? 0 : 14;
    Icon(c, {row.x0 + 6 + indent, y + 4, row.x0 + 20 + indent, y + 18},
         i % 5 == 0 ? Rgb{232, 190, 70} : Rgb{120, 150, 190}, rng);
    const Rect keep = c.Clip();
    // Intersected with the old clip because SetClip replaces it; a label too long for its row is
    // cut off there.
    c.SetClip(Intersect(keep, row));
    body.Draw(c, row.x0 + 26 + indent, y + 5, text.Label(2), theme.text);
    c.SetClip(keep);
  }

  // Document: a gradient page with headings, paragraphs and a table.
  const Rect page{side.x1, area.y0, area.x1, area.y1};
  c.VerticalGradient(page, {255, 255, 255}, {224, 233, 245});
  const int margin = 28;
  const int lineWidth = page.Width() - 2 * margin;
  const int lineStep = body.Metrics().cellHeight + 5;
  int y = page.y0 + 18;
  int block = 0;
  // Blocks repeat in fours: a heading, two paragraphs, a table. Each moves y down, so the loop
  // ends, and a block starts only while a text line still fits.
  while (y + lineStep < page.y1) {
    const int kind = block % 4;
    if (kind == 0) {
      title.Draw(c, page.x0 + margin, y, text.Label(5), {28, 58, 118});
      y += title.Metrics().cellHeight + 10;
    } else if (kind == 3) {
      // A table: header row, alternating rows, 1-pixel grid.
      const int rows = 6 + rng.Below(4), cols = 4, rowHeight = 22;
      // One pixel row more than the cells need, for the closing grid line: 6 rows of 22 make 133.
      const Rect table{page.x0 + margin, y, page.x0 + margin + lineWidth, y + rows * rowHeight + 1};
      for (int r = 0; r < rows; ++r) {
        const Rect cell{table.x0, table.y0 + r * rowHeight, table.x1, table.y0 + (r + 1) * rowHeight};
        c.Fill(cell, r == 0 ? Rgb{226, 231, 238} : (r % 2 ? Rgb{255, 255, 255} : Rgb{244, 246, 250}));
        for (int k = 0; k < cols; ++k) {
          // Taking each edge from k keeps rounding from adding up: a width of 102 gives 0, 25, 51,
          // 76 and 102.
          const int cx = table.x0 + k * table.Width() / cols;
          const Rect keep = c.Clip();
          c.SetClip(Intersect(keep, {cx, cell.y0, table.x0 + (k + 1) * table.Width() / cols, cell.y1}));
          const std::string s = (k == cols - 1 && r > 0) ? text.Number(1 + rng.Below(5)) + "." + text.Number(2)
                                                          : (r == 0 ? text.Label(1) : text.Label(2));
          (r == 0 ? title : body).Draw(c, cx + 8, cell.y0 + 4, s, theme.text);
          c.SetClip(keep);
        }
      }
      for (int r = 0; r <= rows; ++r) c.HLine(table.x0, table.x1, table.y0 + r * rowHeight, {200, 204, 210});
      for (int k = 0; k <= cols; ++k) {
        // x1 is exclusive, so the last line moves one pixel left to stay within the table.
        const int cx = std::min(table.x1 - 1, table.x0 + k * table.Width() / cols);
        c.VLine(cx, table.y0, table.y1, {200, 204, 210});
      }
      y = table.y1 + 16;
    } else {
      const int lines = 3 + rng.Below(5);
      for (int i = 0; i < lines && y + lineStep < page.y1; ++i, y += lineStep) {
        // The closing line of a paragraph may fill just 30 to 89 % of the width.
        const int width = i == lines - 1 ? lineWidth * (30 + rng.Below(60)) / 100 : lineWidth;
        body.Draw(c, page.x0 + margin, y, text.Line(body, width), theme.text);
      }
      y += 10;
    }
    ++block;
  }
  // Undoes the clip left by DrawWindowFrame, which would otherwise cut off whatever is drawn next.
  c.ResetClip();
}

void DrawViewerWindow(Canvas& c, const Font& body, const Font& title, const Rect& outer, TextMaker& text,
                      std::uint64_t seed) {
  Rng& rng = text.Random();
  const Window w = DrawWindowFrame(c, title, outer, text.Label(1) + "." + text.Word(false), false);
  Rect area = w.client;

  const Rect tools{area.x0, area.y0, area.x1, area.y0 + 36};
  c.Fill(tools, {236, 236, 238});
  c.HLine(tools.x0, tools.x1, tools.y1 - 1, {206, 206, 210});
  int x = tools.x0 + 8;
  for (int i = 0; i < 5; ++i) {
    const std::string label = text.Word(true);
    const int bw = body.Measure(label) + 20;
    Button(c, body, {x, tools.y0 + 5, x + bw, tools.y0 + 31}, label, {225, 225, 225}, {173, 173, 173}, {28, 28, 30});
    x += bw + 6;
  }
  area.y0 = tools.y1;

  c.Fill(area, {56, 56, 60});
  // The photo covers an eighth of the screen: 40 % of its width, 5/16 of its height.
  const int pw = std::min(area.Width() - 4, c.Width() * 40 / 100);
  // Measured against the whole canvas, then capped to leave 4 pixels of the window's area free: a
  // 1600 x 1000 canvas asks for 640 x 312.
  const int ph = std::min(area.Height() - 4, c.Height() * 5 / 16);
  const int px = area.x0 + (area.Width() - pw) / 2;
  // Centred while the gap above is under 16 pixels, otherwise 16 from the top, which leaves the
  // remaining space to the caption and buttons below.
  const int py = area.y0 + std::min(16, std::max(0, (area.Height() - ph) / 2));
  c.Frame({px - 1, py - 1, px + pw + 1, py + ph + 1}, {20, 20, 22});
  DrawPhoto(c, {px, py, px + pw, py + ph}, seed);

  // Caption and a row of bordered buttons under the photo.
  int y = py + ph + 14;
  body.Draw(c, px, y, text.Line(body, pw), {210, 210, 214});
  y += 24;
  x = px;
  for (int i = 0; i < 4; ++i) {
    const std::string label = text.Label(1);
    const int bw = body.Measure(label) + 28;
    const bool primary = i == 0;
    Button(c, body, {x, y, x + bw, y + 28}, label, primary ? Rgb{0, 103, 192} : Rgb{72, 72, 78},
           primary ? Rgb{0, 84, 160} : Rgb{104, 104, 112}, {236, 236, 240});
    x += bw + 8;
  }
  // Thumbnails: small flat swatches, each a slightly different tint.
  y += 44;
  // Draws whole swatches only, 64 pixels wide with a gap of 8, within the photo's width and above
  // the window's lower edge.
  for (x = px; x + 64 <= px + pw && y + 48 <= area.y1; x += 72) {
    // Braced values are evaluated left to right, so red, green and blue take their draws in a
    // fixed order; each is 60..219.
    const Rgb tint{60 + rng.Below(160), 60 + rng.Below(160), 60 + rng.Below(160)};
    c.Fill({x, y, x + 64, y + 48}, tint);
    c.Frame({x, y, x + 64, y + 48}, {140, 140, 146});
  }
  c.ResetClip();
}

}  // namespace

TBitmap MakeScreenshotRaster(int width, int height, unsigned seed) {
  // Negative sizes become 0, and a size of 0 returns an empty bitmap before any canvas or font is
  // built.
  width = std::max(0, width);
  height = std::max(0, height);
  TBitmap bitmap(width, height, TPixelFormat::pfDevice);
  if (width == 0 || height == 0) return bitmap;

  Canvas c(bitmap);
  const Font body(kBodyMetrics);
  const Font title(kTitleMetrics);
  // Spreads the small seed over 64 bits. The multiplier is odd, so two different seeds cannot give
  // the same s.
  const std::uint64_t s = 0x243F6A8885A308D3ull ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull);
  TextMaker text(s);
  const Theme theme;

  // Wallpaper.
  c.DiagonalGradient({0, 0, width, height}, {22, 44, 80}, {98, 142, 182});

  // Top panel.
  const int panel = std::min(height, 26);
  c.Fill({0, 0, width, panel}, {43, 43, 46});
  c.HLine(0, width, panel - 1, {18, 18, 20});
  int x = 12;
  for (int i = 0; i < 4; ++i) x = body.Draw(c, x, (panel - 13) / 2, text.Word(true), {232, 232, 232}) + 20;
  // Random digits, not the time of day; 73:91 is possible.
  const std::string clock = text.Number(2) + ":" + text.Number(2);
  body.Draw(c, (width - body.Measure(clock)) / 2, (panel - 13) / 2, clock, {240, 240, 240});
  for (int i = 0; i < 4; ++i) Icon(c, {width - 30 - 24 * i, 6, width - 16 - 24 * i, 20}, {200, 200, 205}, text.Random());

  // Taskbar.
  const int bar = std::min(height, 40);
  const Rect taskbar{0, height - bar, width, height};
  c.Fill(taskbar, {30, 31, 36});
  c.HLine(0, width, taskbar.y0, {70, 72, 80});
  // At most 8, with 220 pixels kept free for the date: a width of 1280 gives 1060 / 176 = 6, and
  // one under 396 gives none.
  const int buttons = std::max(0, std::min(8, (width - 220) / 176));
  for (int i = 0; i < buttons; ++i) {
    const Rect b{8 + i * 176, taskbar.y0 + 5, 8 + i * 176 + 170, taskbar.y1 - 5};
    const bool active = i == 0;
    c.Fill(b.Inset(1), active ? Rgb{62, 86, 128} : Rgb{46, 48, 56});
    c.Frame(b, active ? Rgb{108, 148, 208} : Rgb{76, 78, 88});
    Icon(c, {b.x0 + 8, b.y0 + 7, b.x0 + 24, b.y0 + 23},
         {80 + text.Random().Below(170), 80 + text.Random().Below(170), 80 + text.Random().Below(170)}, text.Random());
    const Rect keep = c.Clip();
    // The clip is the whole canvas at this point, so no intersection is needed. It cuts a long
    // label off inside the button.
    c.SetClip(b.Inset(2));
    body.Draw(c, b.x0 + 32, b.y0 + 9, text.Label(2), {230, 230, 234});
    c.SetClip(keep);
  }
  const std::string date = text.Number(2) + "." + text.Number(2) + "." + text.Number(4);
  body.Draw(c, width - body.Measure(date) - 16, taskbar.y0 + 14, date, {230, 230, 234});

  // A notification card on the wallpaper, top right.
  const Rect card{width * 66 / 100, panel + 14, width * 66 / 100 + std::min(width * 30 / 100, 420), panel + 14 + 96};
  c.Shadow(card, 6);
  c.Fill(card.Inset(1), {250, 250, 250});
  c.Frame(card, {196, 196, 202});
  c.SetClip(card.Inset(1));
  Icon(c, {card.x0 + 14, card.y0 + 14, card.x0 + 46, card.y0 + 46}, {0, 120, 215}, text.Random());
  title.Draw(c, card.x0 + 58, card.y0 + 14, text.Label(3), theme.text);
  // 72 is the 58 pixels left of the text plus 14 on its right.
  body.Draw(c, card.x0 + 58, card.y0 + 40, text.Line(body, card.Width() - 72), theme.mutedText);
  body.Draw(c, card.x0 + 58, card.y0 + 58, text.Line(body, card.Width() - 72), theme.mutedText);
  c.ResetClip();

  // Two windows: a document editor and, on top, an inactive photo viewer.
  const int top = panel + height * 3 / 100;
  // Ends at 63 % of the width while the viewer starts at 50 %, so the two overlap and must be
  // drawn in this order.
  DrawEditorWindow(c, body, title, {width * 3 / 100, top, width * 63 / 100, height - bar - height * 4 / 100}, text);
  // The photo gets s itself, so its noise does not depend on how many random draws came before it.
  DrawViewerWindow(c, body, title, {width * 50 / 100, height * 28 / 100, width * 97 / 100, height - bar - height * 2 / 100},
                   text, s);
  return bitmap;
}

}  // namespace velamira
