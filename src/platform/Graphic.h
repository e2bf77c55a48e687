#pragma once
// The base of every picture kind (bitmap, GIF, JPEG): it can be assigned from
// another graphic and saved to a stream or a file.

#include <string>

namespace velamira {

class TStream;

class TGraphic {
 public:
  virtual ~TGraphic() = default;

  virtual const char* ClassName() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;

  // Saving may update cached state (compressed bytes, recomputed header
  // fields), so it is not const.
  virtual void SaveToStream(TStream& stream) = 0;

  // Creates the file (truncating an existing one) before any image work, writes
  // the graphic and closes the file on every path. A file that was created
  // stays on disk even when writing failed part-way.
  virtual void SaveToFile(const std::string& path);

  // The generic assignment: only a null source or a source of a kind this
  // graphic understands can be assigned; anything else raises EConvertError.
  virtual void Assign(TGraphic* source);

 protected:
  [[noreturn]] void AssignError(const TGraphic* source) const;
};

}  // namespace velamira
