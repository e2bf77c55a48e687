/*
 * Settles which service address is in force by laying the user's address, then the environment's,
 * over the built-in settings each time Current is called. The setters check a value before storing
 * it, so Current can merge without reporting errors. Two helpers load and save the user's address
 * in the settings store, and another tells the user when no address is known.
 */
#include "web/ServiceChoice.h"

#include <exception>
#include <memory>

namespace velamira::web {

namespace {

const char kNoServiceText[] =
    "Para subir y compartir capturas (y para buscar actualizaciones), Velamira necesita la dirección de un "
    "servicio web de imágenes, y aún no tiene ninguna. Puedes indicar la de un servicio que conozcas, o la de uno "
    "propio (velamira-service), en las opciones: «Servicio web (subir y compartir)».";

}  // namespace

TServiceChoice::TServiceChoice(TServiceSettings builtIn) : builtIn_(std::move(builtIn)) {}

bool TServiceChoice::SetEnvironment(const char* url, const char* host, std::string& error) {
  // Checked on a copy, so that a bad value leaves everything as it was.
  TServiceSettings probe = builtIn_;
  if (!OverrideServiceAddress(probe, url, host, error)) return false;
  // Null is stored as an empty string, so Current can pass both values on with c_str().
  environmentUrl_ = url != nullptr ? url : "";
  environmentHost_ = host != nullptr ? host : "";
  return true;
}

bool TServiceChoice::SetUserUrl(const std::string& url) {
  if (!url.empty() && !IsServiceBaseUrl(url)) return false;
  userUrl_ = url;
  return true;
}

TServiceSettings TServiceChoice::Current() const {
  TServiceSettings settings = builtIn_;
  if (!userUrl_.empty()) {
    settings.baseUrl = userUrl_;
    // The host name must change with the address, or requests to the user's service would still
    // carry the built-in host.
    settings.hostName = HostHeaderValue(userUrl_);
  }
  std::string error;
  // Both were checked when they were set.
  OverrideServiceAddress(settings, environmentUrl_.c_str(), environmentHost_.c_str(), error);
  // Without an address a leftover host name is dropped; with an address but no host name, the host
  // is taken from the address.
  if (settings.baseUrl.empty()) {
    settings.hostName.clear();
  } else if (settings.hostName.empty()) {
    settings.hostName = HostHeaderValue(settings.baseUrl);
  }
  return settings;
}

// Tests the addresses in order of precedence. Only the URL counts: an environment that sets just
// the host does not become the source.
TServiceSource TServiceChoice::Source() const {
  if (!environmentUrl_.empty()) return TServiceSource::Environment;
  if (!userUrl_.empty()) return TServiceSource::Setting;
  if (!builtIn_.baseUrl.empty()) return TServiceSource::BuiltIn;
  return TServiceSource::None;
}

std::string ReadServiceUrl(ISettingsStore& store) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return std::string();
    std::string url = key->ReadString(kServiceUrlSetting);
    // Closing inside the try means that an exception here also gives an empty address, even though
    // the string was read.
    key->Close();
    return url;
  } catch (const std::exception&) {
    return std::string();
  }
}

bool WriteServiceUrl(ISettingsStore& store, const std::string& url) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return false;
    key->WriteString(kServiceUrlSetting, url);
    // True is returned only after the key has closed, so an exception from closing counts as a
    // failed write.
    key->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ExplainMissingService(IMessageBoxes& messages, void* owner, const TServicePrompt& prompt) {
  // An empty prompt cannot be called, so the box then only says where the options are.
  if (!prompt) {
    messages.Show(owner, std::string(kNoServiceText) + "\n\nÁbrelas con un clic derecho en la barra de herramientas.",
                  "Velamira", TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }
  if (messages.Show(owner, std::string(kNoServiceText) + "\n\n¿Abrir las opciones ahora?", "Velamira",
                    TMsgIcon::Information, TMsgButtons::YesNo) == TMsgResult::Yes) {
    prompt(owner);
  }
}

}  // namespace velamira::web
