#pragma once
// The capture channel's client, and what both of its sides share: where the
// channel lives and whether that place is safe. Nothing here needs Qt, so
// that `velamira --capture` starts without loading the program's libraries.
//
// See CaptureChannel.h for the instance's side and the wire format.

#include <sys/un.h>

#include <chrono>
#include <string>

namespace velamira {

struct TChannelPlace {
  std::string folder;
  std::string socket;
  std::string lock;
};

// Where the channel of this user lives, from the environment. Nothing is
// checked or created.
TChannelPlace ChannelPlace();
// The channel's files in `folder` for the X display named `display` (none:
// the one channel of the folder).
TChannelPlace ChannelPlaceIn(const std::string& folder, const std::string& display = {});

// Whether `place.folder` is a folder the channel may use: a real folder (no
// link) owned by this user with no access for group or others, in a parent
// that nobody else can change. With `create` a missing folder is made
// first. Empty when it is fine, otherwise one line in Spanish that says why.
std::string CheckChannelFolder(const TChannelPlace& place, bool create);

// The client's side: what came back for one request.
struct TCaptureReply {
  enum class TKind { Saved, Clipboard, Recording, Refused, NoInstance, ChannelError };
  TKind kind = TKind::ChannelError;
  std::string text;  // the path for Saved; the reason otherwise
};

// Asks the instance for a capture and waits for its reply, at most `timeout`.
TCaptureReply RequestCapture(const TChannelPlace& place, std::chrono::milliseconds timeout);
// Asks the instance to start ("start"), stop ("stop") or either ("toggle") a
// recording. Saved with the clip's path when a recording ended; Recording
// when one started.
TCaptureReply RequestRecord(const TChannelPlace& place, const std::string& verb, std::chrono::milliseconds timeout);
// Asks the running instance to come to the front; whether it said it did.
bool RequestShow(const TChannelPlace& place, std::chrono::milliseconds timeout);

namespace channel {

inline constexpr char kRequest[] = "capture";
inline constexpr char kShowRequest[] = "show";
inline constexpr char kShown[] = "shown";
// "record start", "record stop", "record toggle": answered "recording\n"
// once a recording runs, or "saved\n" + the clip's path once it ended, or
// "error\n" + why.
inline constexpr char kRecordRequest[] = "record";
inline constexpr char kRecording[] = "recording";
inline constexpr char kSaved[] = "saved";
inline constexpr char kClipboard[] = "clipboard";
inline constexpr char kError[] = "error";

// Fills `address` with `path`; false when the path does not fit.
bool SocketAddress(const std::string& path, sockaddr_un& address);
// Whether the user at the other end of a connected local socket is us.
bool PeerIsUs(int fd);

}  // namespace channel

// The command line of `velamira`: what it prints for --help, and what each
// option does. Returns the exit status, or -1 when the program itself is to
// start (no options).
int RunCommandLine(int argc, char** argv);

}  // namespace velamira
