#pragma once
// Doubles for the platform services of platform/Ports.h, without Qt: message
// boxes that answer from a script and record what they were asked, a shell
// and a file system that record their calls, and a clock that stands still.

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "capture/CapturePorts.h"
#include "platform/Ports.h"

namespace velamira::guitest {

struct MessageBoxCall {
  void* owner = nullptr;
  std::string text;
  std::string caption;
  TMsgIcon icon = TMsgIcon::None;
  TMsgButtons buttons = TMsgButtons::Ok;
};

// Answers with the scripted results in order; once they run out, with the
// box's first button (Ok, or Yes for a Yes/No box, whichever its default).
class RecordingMessageBoxes final : public IMessageBoxes {
 public:
  TMsgResult Show(void* owner, const std::string& text, const std::string& caption, TMsgIcon icon,
                  TMsgButtons buttons) override {
    calls.push_back({owner, text, caption, icon, buttons});
    if (!answers.empty()) {
      const TMsgResult answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::Yes;
  }
  void Answer(TMsgResult answer) { answers.push_back(answer); }

  std::deque<TMsgResult> answers;
  std::vector<MessageBoxCall> calls;
};

class RecordingShell final : public IShell {
 public:
  void Open(const std::string& target) override { opened.push_back(target); }
  std::vector<std::string> opened;
};

// Files and folders exist when they were added; removals take the file away
// and are recorded.
class FakeFileSystem final : public IFileSystem {
 public:
  bool FolderExists(const std::string& path) override { return folders.count(path) > 0; }
  bool CreateFolder(const std::string& path) override {
    createdFolders.push_back(path);
    return folders.insert(path).second;
  }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  TReserveResult ReserveNewFile(const std::string& path) override {
    return files.insert(path).second ? TReserveResult::Created : TReserveResult::Exists;
  }
  bool RemoveFile(const std::string& path) override {
    removed.push_back(path);
    return files.erase(path) > 0;
  }

  std::set<std::string> folders;
  std::set<std::string> files;
  std::vector<std::string> createdFolders;
  std::vector<std::string> removed;
};

class StoppedClock final : public IClock {
 public:
  explicit StoppedClock(TLocalTime at) : at_(at) {}
  TLocalTime Now() override { return at_; }

 private:
  TLocalTime at_;
};

}  // namespace velamira::guitest
