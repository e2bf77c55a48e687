#pragma once
// What the user reads when the system refuses a file operation. The
// system's own texts (strerror, std::filesystem) are English; every place
// that shows such a failure to the user goes through here instead.

#include <string>

namespace velamira {

// A Spanish sentence, with its full stop, for the errno value `error`. An
// error without a text of its own is named by its symbol (ELOOP, EXDEV...),
// never by the system's English description.
std::string SystemErrorText(int error);

}  // namespace velamira
