#pragma once
// The file a recording is written to. It is made as an unnamed file in the
// destination folder (O_TMPFILE) and gets its name only when the clip is
// complete, so that a recording that fails, or a program that is killed in
// the middle of one, leaves no broken file behind: the kernel frees an
// unnamed file with its last descriptor. Where the file system cannot make
// unnamed files, a hidden ".velamira-XXXXXX.part" in the same folder stands
// in, removed on failure (a kill leaves that one behind, hidden).

#include <string>

namespace velamira {

class TClipFile {
 public:
  // Raises ERecordingFailed, saying why in Spanish, when the folder does not
  // take a new file.
  explicit TClipFile(const std::string& folder);
  ~TClipFile();  // discards the file unless it was published
  TClipFile(const TClipFile&) = delete;
  TClipFile& operator=(const TClipFile&) = delete;

  // A path that opens this same file for writing or reading, for writers
  // that open by name: "/proc/self/fd/<n>" for an unnamed file.
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  // Gives the complete file the name `path` (in the folder given at start),
  // never replacing a file: false when that name is taken, to try another.
  // Raises ERecordingFailed for any other refusal.
  bool Publish(const std::string& path);
  bool Published() const { return published_; }
  // Removes what was written; the file is gone afterwards.
  void Discard();

 private:
  std::string folder_;
  std::string path_;
  std::string partName_;  // the hidden stand-in's name, when one is used
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace velamira
