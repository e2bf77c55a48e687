#pragma once
// The capture command from outside the program: `velamira --capture` asks the
// running instance, over a local socket that only the same user can reach, to
// capture as its camera button would, and learns what came of it.
//
// The socket lives in a folder of its own, "velamira" in $XDG_RUNTIME_DIR (or
// "/tmp/velamira-<uid>" where that is unset), which must be a real folder
// owned by the user and closed to everyone else; a folder that is not is
// never used. The instance that holds the folder's lock file owns the socket,
// so a socket left by a crashed instance is simply replaced, and a second
// instance leaves the first one's socket alone.
//
// On the wire, one request line "capture\n" from the client; one reply from
// the instance, which then closes the connection: "saved\n" + the file's full
// path, "clipboard\n", or "error\n" + one line that says why. A second start
// of the program sends "show\n" instead, and the instance comes to the front
// and answers "shown\n": one instance per user and display.

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/CaptureClient.h"
#include "capture/CaptureCommand.h"

class QSocketNotifier;
class QTimer;

namespace velamira {

// The reply for an outcome. A relative path is made absolute against the
// instance's working folder, which the client does not share.
std::string ChannelReply(const TCaptureOutcome& outcome);

// The instance's side. Requests are served one at a time in the order they
// came; each starts a capture through `capture`, which must give the outcome
// to the callback once, during the call or later (the capture command gives
// it during the call, whatever happens); the next request waits for it. The interface thread never
// waits on a peer: every socket is non-blocking, a request must be complete
// within a short time and a few hundred bytes, and only so many peers are
// served at once.
class TCaptureChannel : public QObject {
  Q_OBJECT

 public:
  using TCaptureRequest = std::function<void(TCaptureCommand::TOutcomeHandler)>;
  // A record request's verb ("start", "stop", "toggle") and where its reply
  // line(s) go, once, now or later.
  using TRecordRequest = std::function<void(const std::string& verb, std::function<void(const std::string&)> reply)>;

  static constexpr std::size_t kMaxRequestBytes = 256;
  static constexpr int kMaxPeers = 16;
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};

  // `show` brings the instance's window to the front for a second start.
  explicit TCaptureChannel(TCaptureRequest capture, std::function<void()> show = {}, QObject* parent = nullptr);
  ~TCaptureChannel() override;
  TCaptureChannel(const TCaptureChannel&) = delete;
  TCaptureChannel& operator=(const TCaptureChannel&) = delete;

  // Takes the lock and listens. False, with Error() saying why, when the
  // folder is unsafe, another instance owns the channel, or the socket cannot
  // be made; the program then runs without it.
  bool Open(const TChannelPlace& place);
  // Where record requests go; without one they are refused.
  void SetRecordHandler(TRecordRequest record) { record_ = std::move(record); }
  bool IsOpen() const { return listener_ >= 0; }
  // Whether the last Open failed because another live instance holds the
  // channel.
  bool HeldElsewhere() const { return heldElsewhere_; }
  const std::string& Error() const { return error_; }
  // Peers connected now, waiting or being served.
  int Peers() const { return static_cast<int>(peers_.size()); }

 private:
  struct TPeer;
  void AcceptPeers();
  void ReadFrom(int id);
  void ServeNext();
  void Finish(int id, const TCaptureOutcome& outcome);
  void FinishWith(int id, const std::string& reply);
  void Answer(int id, const std::string& reply);
  void Drop(int id);
  void Close();

  TCaptureRequest capture_;
  TRecordRequest record_;
  std::function<void()> show_;
  TChannelPlace place_;
  bool heldElsewhere_ = false;
  std::string error_;
  int lock_ = -1;
  int listener_ = -1;
  QSocketNotifier* accepting_ = nullptr;
  std::map<int, std::unique_ptr<TPeer>> peers_;
  std::deque<int> waiting_;
  int serving_ = 0;
  int nextId_ = 1;
  // Outcomes that arrive after this object is gone find it expired.
  std::shared_ptr<TCaptureChannel*> self_;
};

// Takes the channel for this instance, or, where another instance of the
// user on this display holds it, asks that one to come to the front. True
// when this instance is to go on (with the channel, or without it where its
// folder is unusable); false when the other answered and this one is to end.
bool TakeChannelOrShowOther(TCaptureChannel& channel, const TChannelPlace& place);

}  // namespace velamira
