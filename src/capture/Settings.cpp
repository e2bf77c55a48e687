#include "capture/Settings.h"

#include <exception>

#include "capture/FrameLogic.h"

namespace velamira {

using namespace settings;

void ImportLegacySettings(ISettingsStore& store, IFileSystem& files, const std::string& defaultFolder,
                          const TWindowBounds& current) {
  const std::string path = defaultFolder + kLegacyFileName;
  if (!files.FileExists(path)) return;
  try {
    if (std::unique_ptr<ISettingsKey> key = store.OpenKey()) {
      std::unique_ptr<IIniSection> ini = store.OpenIni(path);
      key->WriteInteger(kTop, ini->ReadInteger(kTop, current.top));
      key->WriteInteger(kLeft, ini->ReadInteger(kLeft, current.left));
      key->WriteInteger(kWidth, ini->ReadInteger(kWidth, current.width));
      key->WriteInteger(kHeight, ini->ReadInteger(kHeight, current.height));
      key->WriteString(kCaptureFolder, ini->ReadString(kCaptureFolder, defaultFolder));
      key->WriteString(kLastFormat, ini->ReadString(kLastFormat, "JPG"));
      key->Close();
      // Deleted only once its values are stored: an import that could not
      // store them runs again at the next start instead of losing them.
      files.RemoveFile(path);
    }
  } catch (const std::exception&) {
  }
}

bool ReadSettings(ISettingsStore& store, IFileSystem& files, ISettingsWindow& window, int screenWidth,
                  int screenHeight) {
  bool showHelp = false;
  if (!store.KeyExists()) {
    showHelp = true;
  } else {
    try {
      if (std::unique_ptr<ISettingsKey> key = store.OpenKey()) {
        window.SetTop(key->ReadInteger(kTop));
        window.SetLeft(key->ReadInteger(kLeft));
        window.SetWidth(key->ReadInteger(kWidth));
        window.SetHeight(key->ReadInteger(kHeight));
        const std::string folder = key->ReadString(kCaptureFolder);
        if (!folder.empty() && files.FolderExists(folder)) window.SetCaptureFolder(folder);
        window.SelectFormat(FormatFromCode(key->ReadString(kLastFormat)).value_or(TOutputFormat::JPG));
        showHelp = key->ReadBool(kShowHelp);
        window.SetNoShowHelpTicked(!showHelp);
        key->Close();
      }
    } catch (const std::exception&) {
      // A damaged value ends the reading; what was applied stays.
    }
  }
  // A window left on a monitor that is gone comes back onto the primary one.
  // Negative edges are kept: they may belong to a monitor on the left.
  TWindowBounds b = window.Bounds();
  if (screenHeight < b.top) window.SetTop(screenHeight / 2);
  b = window.Bounds();
  if (screenWidth < b.left) window.SetLeft(screenWidth / 2);
  return showHelp;
}

void WriteSettings(ISettingsStore& store, IMessageBoxes& messages, const TWindowBounds& bounds,
                   const std::string& captureFolder, TOutputFormat format) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return;
    key->WriteInteger(kTop, bounds.top);
    key->WriteInteger(kLeft, bounds.left);
    key->WriteInteger(kWidth, bounds.width);
    key->WriteInteger(kHeight, bounds.height);
    key->WriteString(kCaptureFolder, captureFolder);
    key->WriteString(kLastFormat, FormatCode(format));
    key->Close();
  } catch (const std::exception&) {
    messages.Show(nullptr, kSaveFailedText, kSaveFailedCaption, TMsgIcon::Error, TMsgButtons::Ok);
  }
}

void WriteShowHelp(ISettingsStore& store, IMessageBoxes& messages, bool showHelp) {
  try {
    std::unique_ptr<ISettingsKey> key = store.OpenKey();
    if (!key) return;
    key->WriteBool(kShowHelp, showHelp);
    key->Close();
  } catch (const std::exception&) {
    messages.Show(nullptr, kSaveFailedText, kSaveFailedCaption, TMsgIcon::Error, TMsgButtons::Ok);
  }
}

}  // namespace velamira
