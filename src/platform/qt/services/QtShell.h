#pragma once
// Opens the program's own folders and files and its fixed web and mail
// addresses with the desktop's handlers. Only absolute local paths and
// http, https and mailto addresses are opened: the targets come partly from
// settings a user can edit, and a handler for an arbitrary scheme (or a
// file: URL naming a program) is not something to start on their behalf.

#include "platform/Ports.h"

namespace velamira {

class TQtShell final : public IShell {
 public:
  void Open(const std::string& target) override;
};

}  // namespace velamira
