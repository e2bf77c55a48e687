/*
 * Turns requests to start, stop or toggle a recording into runs of one session, and reports back
 * what became of them. Start() checks the conditions, builds the request and hands the session two
 * callbacks: StateChanged() keeps the frame's look and title in step, and Ended() settles the
 * outcome. Replies wait in between: the starter's until recording begins or fails to, the
 * stoppers' until the end. The capture counter is raised before a start and lowered again when the
 * session reports that nothing was started or that it was cancelled.
 */
#include "recording/RecordingCommand.h"

#include <algorithm>
#include <cstdio>

#include "capture/FileNaming.h"
#include "capture/Utf8Text.h"

namespace velamira {

namespace {

constexpr char kErrorCaption[] = "Error";
constexpr char kDoneCaption[] = "Grabación terminada";
// These reasons start in lower case and have no full stop because a reply carries them as they
// are; Refuse() adds both for a message box.
constexpr char kBusy[] = "otra captura sigue en curso; cierra su ventana y vuelve a intentarlo";
constexpr char kNotFrameMode[] = "para grabar, elige el modo de captura con el marco transparente";
constexpr char kAlreadyRecording[] = "ya hay una grabación en curso";
constexpr char kNotRecording[] = "no hay ninguna grabación en curso";
constexpr char kNoFolder[] = "no hay ninguna carpeta de capturas elegida";
constexpr char kOffScreen[] = "la zona a grabar está fuera de todas las pantallas";
constexpr char kEmptyHole[] = "la zona a grabar no tiene tamaño";
constexpr char kCancelled[] = "la grabación se canceló antes de empezar";
// As many as a capture's name takes.
constexpr std::size_t kMaxWindowTitleCharacters = 99;
constexpr char kOpeningTitle[] = "Velamira: preparando la grabación...";
constexpr char kFinishingTitle[] = "Velamira: terminando la grabación...";

// Only an ASCII letter is changed. A text that starts with an accented letter keeps it, since its
// first UTF-8 byte lies outside a to z.
std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// One line on the wire.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// Minutes are not split into hours: 65 gives "1:05" and 3600 gives "60:00".
std::string Duration(long long seconds) {
  const long long minutes = seconds / 60;
  const long long rest = seconds % 60;
  return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

}  // namespace

std::string TRecordingCommand::RecordingTitle(long long elapsedSeconds) {
  return "Velamira: grabando " + Duration(elapsedSeconds) + " (CTRL+SHIFT+F12 para detener)";
}

TRecordingCommand::TRecordingCommand(TMainWindowState& state, IRecordingFrame& frame, ICaptureOptions& captureOptions,
                                     std::function<TRecordingOptions()> options, IPostCaptureDialog& dialog,
                                     IMessageBoxes& messages, IScreenGrabber& screen, IClock& clock,
                                     TRecordingSession& session)
    : state_(state),
      frame_(frame),
      captureOptions_(captureOptions),
      options_(std::move(options)),
      dialog_(dialog),
      messages_(messages),
      screen_(screen),
      clock_(clock),
      session_(session) {}

// A caller with a handler gets the reason there and no box opens, whatever tellUser says. Without
// a handler, tellUser decides between a box and silence.
void TRecordingCommand::Refuse(const TReplyHandler& reply, const std::string& why, bool tellUser) {
  if (reply) {
    reply(TRecordReply{TRecordReply::TKind::Error, OneLine(why)});
  } else if (tellUser) {
    messages_.Show(nullptr, Capitalised(why) + ".", kErrorCaption, TMsgIcon::Warning, TMsgButtons::Ok);
  }
}

void TRecordingCommand::Toggle(TReplyHandler reply) {
  if (Active()) {
    Stop(std::move(reply));
  } else {
    Start(std::move(reply));
  }
}

// The first check that fails gives the reason. All of them come before the counter is raised, so a
// refusal uses up no number.
void TRecordingCommand::Start(TReplyHandler reply) {
  if (Active()) return Refuse(reply, kAlreadyRecording, false);
  // A key pressed while a capture's window is open is not for us, and says
  // nothing; the window shows why.
  if (frame_.CaptureBusy()) return Refuse(reply, kBusy, false);
  if (state_.mode != TCaptureMode::Frame) return Refuse(reply, kNotFrameMode, true);
  if (state_.captureFolder.empty()) return Refuse(reply, kNoFolder, true);
  const TRect hole = frame_.HoleOnScreen();
  if (hole.Empty()) return Refuse(reply, kEmptyHole, true);
  if (OffEveryScreen(hole, screen_.ScreenRects())) return Refuse(reply, kOffScreen, true);

  // Asked for at each start, so the request carries the options as they are now.
  const TRecordingOptions options = options_();
  TRecordingRequest request;
  request.hole = hole;
  request.format = options.format;
  request.frameRate = options.Rate();
  request.maxLength = options.MaxLength();
  request.folder = state_.captureFolder;
  // Named as a capture taken now would be, from the same counter.
  ++state_.captureCounter;
  const std::string title = Utf8Prefix(screen_.ForegroundWindowTitle(), kMaxWindowTitleCharacters);
  request.name = expandirNombreArchivo(captureOptions_.Pattern(), title, state_.captureCounter, clock_);

  // Stored before the session starts, so a state change reported from inside Start() already finds
  // it. The callbacks hold `this`, so the command must outlive their use.
  startReply_ = std::move(reply);
  session_.Start(
      request, [this](const TRecordingOutcome& outcome) { Ended(outcome); },
      [this](TRecordingSession::TState s) { StateChanged(s); });
}

void TRecordingCommand::Stop(TReplyHandler reply) {
  if (!Active()) return Refuse(reply, kNotRecording, false);
  // Several callers may wait for the same end, and Ended() gives them all one answer. Empty
  // handlers are kept out because it calls each without checking.
  if (reply) stopReplies_.push_back(std::move(reply));
  session_.Stop();
}

void TRecordingCommand::Tick() {
  // Outside Recording the opening and finishing titles must stay, so a late tick changes nothing.
  if (session_.State() != TRecordingSession::TState::Recording) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session_.Elapsed()).count();
  frame_.SetTitle(RecordingTitle(seconds));
}

void TRecordingCommand::StateChanged(TRecordingSession::TState state) {
  switch (state) {
    case TRecordingSession::TState::Opening:
      if (onActivity_) onActivity_(true);
      frame_.ShowRecording(true);
      frame_.SetTitle(kOpeningTitle);
      break;
    case TRecordingSession::TState::Recording:
      // Shows the title without waiting for the next tick, provided the session's State() already
      // says Recording.
      Tick();
      if (startReply_) {
        TReplyHandler reply = std::move(startReply_);
        // A moved-from std::function may still hold something; clearing it ensures that Ended()
        // does not answer the starter a second time.
        startReply_ = {};
        reply(TRecordReply{TRecordReply::TKind::Recording, {}});
      }
      break;
    case TRecordingSession::TState::Finishing: frame_.SetTitle(kFinishingTitle); break;
    case TRecordingSession::TState::Idle:
      frame_.ShowRecording(false);
      frame_.RestoreTitle();
      if (onActivity_) onActivity_(false);
      break;
  }
}

void TRecordingCommand::Ended(const TRecordingOutcome& outcome) {
  using K = TRecordingOutcome::TKind;
  TRecordReply reply;
  std::string box;
  switch (outcome.kind) {
    case K::Saved:
      reply = {TRecordReply::TKind::Saved, outcome.path};
      break;
    case K::NotStarted:
      // Returns the number Start() took: raised from 7 to 8, it drops to 7 and the next recording
      // gets 8 again. SaveFailed keeps its number.
      --state_.captureCounter;
      reply = {TRecordReply::TKind::Error, OneLine("no se pudo empezar a grabar: " + outcome.reason)};
      box = "No se pudo empezar a grabar: " + outcome.reason + ".";
      break;
    case K::SaveFailed:
      reply = {TRecordReply::TKind::Error,
               OneLine("la grabación no se pudo guardar en la carpeta de capturas " + state_.captureFolder + ": " +
                       outcome.reason)};
      // The reason gets a full stop only if it is not empty and lacks one.
      box = "La grabación no se pudo guardar en la carpeta de capturas:\r\n" + state_.captureFolder + "\r\n\r\n" +
            Capitalised(outcome.reason) + (outcome.reason.empty() || outcome.reason.back() == '.' ? "" : ".");
      break;
    // The box text stays empty, so a cancellation opens no window.
    case K::Cancelled:
      --state_.captureCounter;
      reply = {TRecordReply::TKind::Error, kCancelled};
      break;
  }
  // Whoever asked hears first: the dialogs below may stay open a long time.
  std::vector<TReplyHandler> waiting = std::move(stopReplies_);
  // The handlers run from a local list, so one that calls Stop() cannot alter the list being
  // walked.
  stopReplies_.clear();
  // Still set only if Recording was never reported; the starter then learns the outcome here.
  if (startReply_) waiting.push_back(std::move(startReply_));
  startReply_ = {};
  for (const TReplyHandler& r : waiting) r(reply);

  if (outcome.kind == K::Saved) {
    // For whoever reads the program's log (and the benchmarks).
    std::fprintf(stderr, "velamira: grabación de %.2f s: %d imágenes copiadas, %d perdidas\n",
                 std::chrono::duration<double>(outcome.stats.length).count(), outcome.stats.framesCaptured,
                 outcome.stats.framesDropped);
  }
  if (outcome.kind != K::Saved) {
    if (!box.empty()) messages_.Show(nullptr, box, kErrorCaption, TMsgIcon::Error, TMsgButtons::Ok);
    return;
  }
  std::string note;
  const int dropped = outcome.stats.framesDropped;
  // An early end takes precedence over the maximum length, so only one of the two is mentioned.
  if (!outcome.endedEarly.empty()) {
    note += "La grabación terminó antes de tiempo: " + outcome.endedEarly + ".";
  } else if (outcome.reachedMaxLength) {
    note += "La grabación se detuvo sola al llegar a su duración máxima (" +
            Duration(std::chrono::duration_cast<std::chrono::seconds>(outcome.stats.length).count()) + ").";
  }
  if (dropped > 0) {
    if (!note.empty()) note += "\r\n\r\n";
    // The total counts lost and copied images together: 3 lost and 97 copied read "3 imágenes de
    // 100".
    const std::string of = " de " + std::to_string(dropped + outcome.stats.framesCaptured);
    note += dropped == 1 ? "Se perdió 1 imagen" + of + " porque el equipo no pudo copiarla o guardarla a tiempo"
                         : "Se perdieron " + std::to_string(dropped) + " imágenes" + of +
                               " porque el equipo no pudo copiarlas o guardarlas a tiempo";
    note += "; la grabación salta de la anterior a la siguiente.";
  }
  if (!note.empty()) messages_.Show(nullptr, note, kDoneCaption, TMsgIcon::Information, TMsgButtons::Ok);
  // Set before the modal dialog, which returns only once it is closed.
  state_.lastCaptureEnabled = true;
  dialog_.SetRecordingPath(outcome.path);
  dialog_.ShowModal();
}

}  // namespace velamira
