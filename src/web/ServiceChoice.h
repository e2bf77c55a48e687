#pragma once
// Which web service the program talks to. Three places may name it, and the
// first that does wins: the environment variable (a start command or a
// test pointing one run elsewhere), the address the user set in the options,
// and the one the program was built with. A build may name none, as the
// distribution packages do: then the upload, share and update buttons say
// so and offer the options.

#include <functional>
#include <string>

#include "platform/Ports.h"
#include "web/WebService.h"

namespace velamira::web {

// The settings value that holds the user's address.
inline constexpr char kServiceUrlSetting[] = "servicioWeb";

enum class TServiceSource { Environment, Setting, BuiltIn, None };

class TServiceChoice {
 public:
  explicit TServiceChoice(TServiceSettings builtIn);

  // The environment's two variables; either may be null or empty. On a value
  // that is not usable it changes nothing, says why in `error` and returns
  // false.
  bool SetEnvironment(const char* url, const char* host, std::string& error);
  // The user's address: empty for none, else one that IsServiceBaseUrl
  // accepts; anything else changes nothing and returns false.
  bool SetUserUrl(const std::string& url);
  const std::string& UserUrl() const { return userUrl_; }
  // The build's own address, empty when it has none.
  const std::string& BuiltInUrl() const { return builtIn_.baseUrl; }

  TServiceSettings Current() const;  // its baseUrl is empty when none is known
  TServiceSource Source() const;

 private:
  TServiceSettings builtIn_;
  std::string environmentUrl_;
  std::string environmentHost_;
  std::string userUrl_;
};

// The stored address, as it was written; empty when none is stored or the
// settings cannot be read.
std::string ReadServiceUrl(ISettingsStore& store);
// False when the settings could not be written.
bool WriteServiceUrl(ISettingsStore& store, const std::string& url);

// What the options say about an address the user typed that is not one.
inline constexpr char kBadServiceUrlText[] =
    "La dirección del servicio web debe empezar con http:// o https://, nombrar un servidor y terminar en "
    "«/», sin espacios; por ejemplo: https://capturas.ejemplo.org/\n\nDéjala vacía para no usar ninguno.";

// Opens the options on the service's address, for the user to name one.
using TServicePrompt = std::function<void(void* owner)>;

// Tells the user, in a box owned by `owner`, that no web service is known
// yet and where to name one; with a `prompt`, offers to open it at once and
// does when the user agrees. The caller then looks at its settings again.
void ExplainMissingService(IMessageBoxes& messages, void* owner, const TServicePrompt& prompt);

}  // namespace velamira::web
