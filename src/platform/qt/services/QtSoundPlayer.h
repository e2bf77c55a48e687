#pragma once
// The camera sound through Qt Multimedia. The sound is loaded in the
// background when the player is made, and a play asked for before it is
// ready happens as soon as it is. Without an audio device, or with a sound
// that cannot be loaded, playing does nothing: a capture never waits for,
// or reports on, its sound.

#include <memory>
#include <string>

#include "platform/Ports.h"

class QSoundEffect;

namespace velamira {

class TQtSoundPlayer final : public ISoundPlayer {
 public:
  // `source`: a Qt resource path (":/sounds/camara.wav") or an absolute file
  // path of a WAV file.
  explicit TQtSoundPlayer(const std::string& source);
  ~TQtSoundPlayer() override;
  TQtSoundPlayer(const TQtSoundPlayer&) = delete;
  TQtSoundPlayer& operator=(const TQtSoundPlayer&) = delete;

  void PlayCamera() override;

  // The sound is loaded and can be played (whether or not a device plays it).
  bool Loaded() const;
  // The sound could not be loaded (or there is no such file): playing stays
  // silent.
  bool Failed() const;

 private:
  // None when the source does not exist.
  std::unique_ptr<QSoundEffect> effect_;
  bool pending_ = false;
};

}  // namespace velamira
