#include "capture/CaptureCommand.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "capture/FileNaming.h"
#include "capture/FrameLogic.h"
#include "capture/SystemErrorText.h"
#include "capture/Utf8Text.h"
#include "imaging/JPEGImage.h"
#include "platform/Errors.h"

namespace velamira {

namespace {

constexpr char kUseHotKeyText[] =
    "Para usar el modo de captura de ventana activa debes pulsar las teclas CTRL + F12 estando en la ventana "
    "que deseas capturar.";
constexpr char kSaveFailedText[] =
    "La imagen no se pudo guardar en la carpeta de capturas. Verifica que la carpeta exista y que tenga "
    "permisos de escritura.";
// The folder text above names the usual causes; these name the others, which
// the folder cannot help with.
constexpr char kSaveFailedHeading[] = "La imagen no se pudo guardar en la carpeta de capturas:";
constexpr char kNoMemoryText[] = "No hay memoria suficiente para guardar una imagen de este tamaño.";
constexpr char kUnwrittenText[] = "No se pudo escribir el archivo.";
constexpr char kEncodingFailedText[] = "No se pudo preparar la imagen en el formato elegido. Detalle técnico: ";
constexpr char kOffScreenReason[] = "la zona a capturar está fuera de todas las pantallas";
constexpr char kNothingCapturedText[] =
    "No se obtuvo ninguna imagen: no había ninguna ventana activa o la zona a capturar no tiene tamaño.";
constexpr char kCopyFailedStart[] = "No se obtuvo ninguna imagen: ";
constexpr char kCopyFailedEnd[] = ", así que no se guardó nada.";
constexpr char kCopiedText[] = "La imagen fue copiada al portapapeles.";
constexpr char kErrorCaption[] = "Error";
constexpr char kDoneCaption[] = "Captura realizada";
constexpr char kCapturingTitle[] = "Capturando...";

constexpr std::size_t kMaxTitleCharacters = 99;

class TRunningFlag {
 public:
  explicit TRunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~TRunningFlag() { flag_ = false; }
  TRunningFlag(const TRunningFlag&) = delete;
  TRunningFlag& operator=(const TRunningFlag&) = delete;

 private:
  bool& flag_;
};

// Shows a temporary window title and puts the previous one back, on the
// normal path when Restore() is called and on an error path at the latest
// when the command unwinds.
class TTemporaryTitle {
 public:
  TTemporaryTitle(ICaptureWindow& window, const std::string& title) : window_(window), saved_(window.Title()) {
    window_.SetTitle(title);
  }
  ~TTemporaryTitle() {
    if (!armed_) return;
    try {
      window_.SetTitle(saved_);
    } catch (...) {
      // Already unwinding from another error, which is the one to report.
    }
  }
  void Restore() {
    armed_ = false;
    window_.SetTitle(saved_);
  }
  TTemporaryTitle(const TTemporaryTitle&) = delete;
  TTemporaryTitle& operator=(const TTemporaryTitle&) = delete;

 private:
  ICaptureWindow& window_;
  std::string saved_;
  bool armed_ = true;
};

// Shows the main window again after it was hidden for a copy, whether the
// copy worked or not: a hidden main window has no way back for the user.
class THiddenWindow {
 public:
  explicit THiddenWindow(ICaptureWindow& window) : window_(window) {}
  ~THiddenWindow() {
    if (!armed_) return;
    try {
      window_.ShowAfterCapture();
    } catch (...) {
      // Already unwinding from another error, which is the one to report.
    }
  }
  void ShowAgain() {
    armed_ = false;
    window_.ShowAfterCapture();
  }
  THiddenWindow(const THiddenWindow&) = delete;
  THiddenWindow& operator=(const THiddenWindow&) = delete;

 private:
  ICaptureWindow& window_;
  bool armed_ = true;
};

// What to tell the user about a failed save beyond the folder text: empty
// when that text already names the cause (a folder that is missing, not
// writable or read-only). Always Spanish: the system's own descriptions of
// its errors are English.
std::string saveFailureCause(const std::exception& error) {
  if (dynamic_cast<const EOutOfMemory*>(&error) != nullptr || dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return kNoMemoryText;
  }
  if (const auto* large = dynamic_cast<const EJPEGTooLarge*>(&error)) {
    return "La imagen mide " + std::to_string(large->width()) + " × " + std::to_string(large->height()) +
           " píxeles, y el formato JPEG admite como mucho " + std::to_string(kJpegMaxSide) +
           " de ancho y de alto. Elige otro formato o una zona más pequeña.";
  }
  const auto* stream = dynamic_cast<const EStreamError*>(&error);
  // Not a file-system error: a writer refused the picture itself, which
  // only a bug report can make sense of.
  if (stream == nullptr) return std::string(kEncodingFailedText) + error.what();
  switch (stream->SystemError()) {
    case 0:
      return kUnwrittenText;
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
      return {};
    default:
      return SystemErrorText(stream->SystemError());
  }
}

}  // namespace

// A row at a time, so that a real capture, which has colour in its first
// row, costs next to nothing, and a black one runs at the speed of memory.
bool IsAllBlack(const TBitmap& raster) {
  const bool device = raster.PixelFormat() == TPixelFormat::pfDevice;
  const std::size_t rowBytes = device ? static_cast<std::size_t>(raster.Width()) * 4 : raster.RowStride();
  std::uint32_t colour = 0;
  std::memcpy(&colour, "\xFF\xFF\xFF\x00", 4);  // blue, green, red of a device pixel
  for (int y = 0; y < raster.Height(); ++y) {
    const std::uint8_t* row = raster.ScanLine(y);
    std::uint32_t seen = 0;
    if (device) {
      for (std::size_t i = 0; i < rowBytes; i += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row + i, 4);
        seen |= pixel & colour;
      }
    } else {
      for (std::size_t i = 0; i < rowBytes; ++i) seen |= row[i];
    }
    if (seen != 0) return false;
  }
  return true;
}

TCaptureCommand::TCaptureCommand(TMainWindowState& state, ICaptureWindow& window, ICaptureOptions& options,
                                 IPostCaptureDialog& dialog, IShareUrlCache& shareUrl, ICaptureWriter& writer,
                                 IScreenGrabber& screen, IClipboard& clipboard, IMessageBoxes& messages,
                                 ISoundPlayer& sound, IFileSystem& fs, IClock& clock)
    : state_(state),
      window_(window),
      options_(options),
      dialog_(dialog),
      shareUrl_(shareUrl),
      writer_(writer),
      screen_(screen),
      clipboard_(clipboard),
      messages_(messages),
      sound_(sound),
      fs_(fs),
      clock_(clock) {}

void TCaptureCommand::Run(const TOutcomeHandler& onOutcome) {
  if (running_) {
    if (onOutcome) onOutcome(TCaptureOutcome{TCaptureOutcome::TKind::Busy, {}, {}});
    return;
  }
  TRunningFlag running(running_);
  onOutcome_ = onOutcome;
  reported_ = false;
  try {
    Capture();
  } catch (const std::exception& e) {
    Report(TCaptureOutcome::TKind::Failed, {}, e.what());
    onOutcome_ = nullptr;
    throw;
  } catch (...) {
    Report(TCaptureOutcome::TKind::Failed);
    onOutcome_ = nullptr;
    throw;
  }
  // Every path out of Capture() reports; this only guards against one that
  // forgot, so that a waiting caller is never left without an answer.
  Report(TCaptureOutcome::TKind::Failed);
  onOutcome_ = nullptr;
}

void TCaptureCommand::Report(TCaptureOutcome::TKind kind, std::string path, std::string detail, std::string cause) {
  if (reported_) return;
  reported_ = true;
  if (onOutcome_) onOutcome_(TCaptureOutcome{kind, std::move(path), std::move(detail), std::move(cause)});
}

void TCaptureCommand::Capture() {
  // In this mode the copy is of the active window, which would be ours.
  if (state_.mode == TCaptureMode::ActiveWindow && window_.IsActiveWindow()) {
    Report(TCaptureOutcome::TKind::ActiveWindowIsOurs);
    messages_.Show(nullptr, kUseHotKeyText, kErrorCaption, TMsgIcon::Information, TMsgButtons::Ok);
    return;
  }

  state_.lastCaptureEnabled = true;
  window_.SetLastCaptureEnabled(true);
  ++state_.captureCounter;

  TTemporaryTitle title(window_, kCapturingTitle);
  // The grabber keeps to the limit already; a name built from a longer or
  // broken title would be wrong in a way nobody could trace back.
  const std::string foregroundTitle = Utf8Prefix(screen_.ForegroundWindowTitle(), kMaxTitleCharacters);

  // An empty folder setting must not turn into "/" further on; creating it
  // is pointless.
  if (!state_.captureFolder.empty() && !fs_.FolderExists(state_.captureFolder)) {
    fs_.CreateFolder(state_.captureFolder);  // a failure shows when the file cannot be written
  }

  // A copy the server refused, or one that only looks like a black screen
  // because the server does not let us read it (rootless servers answer
  // with zeros), is no capture.
  bool copyFailed = false;
  std::string whyNot = EScreenCopyFailed::kRefused;
  TBitmap raster;
  try {
    raster = CopyScreen();
    copyFailed = !raster.Empty() && IsAllBlack(raster) && ScreenReadsBlack();
  } catch (const EScreenCopyFailed& e) {
    copyFailed = true;
    whyNot = e.Reason();
  }
  if (copyFailed) raster = TBitmap();

  const std::optional<TCaptureFormat> fileFormat = CaptureFormatOf(state_.format);
  const bool captured = !raster.Empty();
  bool saved = false;
  std::string savedPath;
  if (!captured) {
    // No foreground window, a hole of no size, or a copy that failed: an
    // empty file or an empty clipboard image reported as a capture would be
    // a lie, and so would the camera sound or a used-up counter value.
    --state_.captureCounter;
    title.Restore();
    shareUrl_.Clear();
    state_.shareUrl.clear();
    window_.BringToFront();
    Report(copyFailed ? TCaptureOutcome::TKind::CopyFailed : TCaptureOutcome::TKind::NothingCaptured, {},
           copyFailed ? whyNot : std::string());
    messages_.Show(nullptr,
                   copyFailed ? std::string(kCopyFailedStart) + whyNot + kCopyFailedEnd : kNothingCapturedText,
                   kErrorCaption, TMsgIcon::Warning, TMsgButtons::Ok);
    return;
  }
  if (!fileFormat) {
    clipboard_.SetImage(raster);
  } else {
    saved = SaveToFile(raster, *fileFormat, foregroundTitle, savedPath);
  }
  raster = TBitmap();  // a full-screen copy is large; the dialog below can stay open a long time

  if (state_.sound) sound_.PlayCamera();
  title.Restore();
  shareUrl_.Clear();
  state_.shareUrl.clear();
  window_.BringToFront();

  if (saved) {
    Report(TCaptureOutcome::TKind::Saved, savedPath);
    dialog_.SetPath(savedPath);
    dialog_.ShowModal();
  } else if (!fileFormat) {
    Report(TCaptureOutcome::TKind::Clipboard);
    messages_.Show(nullptr, kCopiedText, kDoneCaption, TMsgIcon::Information, TMsgButtons::Ok);
  }
}

TBitmap TCaptureCommand::CopyScreen() {
  if (state_.mode == TCaptureMode::Frame) {
    const TRect hole = window_.HoleOnScreen();
    // What the server gives for a place no screen shows is black: a
    // picture of nothing, not a capture. Partly on a screen, the part off
    // it comes out black, as the user can see it framed.
    if (!hole.Empty() && OffEveryScreen(hole, screen_.ScreenRects())) {
      throw EScreenCopyFailed("The hole lies off every screen", kOffScreenReason);
    }
    // The frame stays visible: its hole is transparent, and what shows
    // through it is the capture.
    window_.BringToFront();
    return screen_.CopyRect(hole);
  }

  THiddenWindow hidden(window_);
  window_.HideForCapture();
  TBitmap raster =
      state_.mode == TCaptureMode::ActiveWindow ? screen_.CopyForegroundWindow() : screen_.CopyPrimaryScreen();
  hidden.ShowAgain();
  return raster;
}

bool TCaptureCommand::ScreenReadsBlack() {
  const std::optional<TRect> own = window_.OwnPixelsOnScreen();
  // Without a part of the screen known not to be black there is no telling
  // a black screen from a failed copy, and a real black screen is kept.
  if (!own) return false;
  return IsAllBlack(screen_.CopyRect(*own));
}

bool TCaptureCommand::SaveToFile(TBitmap& raster, TCaptureFormat format, const std::string& title,
                                 std::string& savedPath) {
  std::string& folder = state_.captureFolder;
  if (folder.empty()) {
    // "/" + name would write into the root of the file system.
    ReportSaveFailure();
    return false;
  }
  if (folder.back() != '/') folder += '/';

  const std::string extension = ExtensionFor(format);
  const TExpandedName base = expandirNombreArchivo(options_.Pattern(), title, state_.captureCounter, clock_);
  const int paletteIndex = options_.PaletteIndex();
  const int jpegQuality = options_.JpegQuality();

  // A name that is taken gets " [2]", then " [3]" on top of that, and so on,
  // kept within the file system's limit. The free name is taken by creating
  // the file exclusively, so that a file that appears between the check and
  // the write is never overwritten.
  std::string path;
  bool reserved = false;
  for (int attempt = 1;; ++attempt) {
    path = folder + nombreConSufijos(base, attempt, extension.size()) + extension;
    if (fs_.FileExists(path)) continue;
    const TReserveResult reservation = fs_.ReserveNewFile(path);
    if (reservation == TReserveResult::Created) {
      reserved = true;
      break;
    }
    // The writer reports why the file cannot be created.
    if (reservation == TReserveResult::Failed) break;
  }

  std::string cause;
  bool failed = false;
  try {
    writer_.Write(raster, format, path, paletteIndex, jpegQuality);
  } catch (const std::exception& error) {
    failed = true;
    cause = saveFailureCause(error);
  }
  if (failed) {
    // The file was created by us a moment ago, so what is there is our own
    // empty or unfinished image; left behind it would look like a capture
    // after the user was told there is none.
    if (reserved) fs_.RemoveFile(path);
    ReportSaveFailure(cause);
    return false;
  }
  savedPath = path;
  return true;
}

void TCaptureCommand::ReportSaveFailure(const std::string& cause) {
  Report(TCaptureOutcome::TKind::SaveFailed, {}, state_.captureFolder, cause);
  const std::string text = cause.empty() ? std::string(kSaveFailedText) + "\r\n" + state_.captureFolder
                                         : std::string(kSaveFailedHeading) + "\r\n" + state_.captureFolder +
                                               "\r\n\r\n" + cause;
  messages_.Show(nullptr, text, kErrorCaption, TMsgIcon::Error, TMsgButtons::Ok);
}

}  // namespace velamira
