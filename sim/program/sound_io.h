// The sound around the simulated camcorder: what its microphone hears (a
// WAV file or a test tone, from the moment it is given, in virtual time)
// and what its outputs play, written to WAV files as it plays (the line out
// to the speaker, and the HDMI link's audio while a sink is plugged in and
// the transmitter sends sound). Nothing is kept when no file is asked for.
#pragma once

#include <string>

#include "sim/soc/wav_file.h"

namespace harness {
class Camcorder;
}

namespace simprog {

class SoundIo {
 public:
  explicit SoundIo(harness::Camcorder& cam);
  ~SoundIo();
  SoundIo(const SoundIo&) = delete;
  SoundIo& operator=(const SoundIo&) = delete;

  // The sound `what` names: "FILE.wav" (16- or 24-bit PCM, one or two
  // channels, 8000 to 48000 Hz) or "tone:HZ" (a sine at -12 dBFS, 48 kHz
  // stereo). "" or the reason.
  static std::string load_sound(const std::string& what, sim::WavPcm& out);
  // The microphone hears `what` from now on ("off": silence). It starts
  // again at its end unless once is set. "" or the reason (the microphone
  // is then unchanged).
  std::string set_mic(const std::string& what);
  void set_mic_once(bool once) { once_ = once; }
  // The line out's / HDMI audio's WAV file ("off": none). "" or the reason.
  std::string set_speaker(const std::string& what);
  std::string set_hdmi_audio(const std::string& what);

 private:
  std::string set_output(sim::WavWriter& w, const std::string& what);
  harness::Camcorder& cam_;
  bool once_ = false;
  sim::WavWriter speaker_, hdmi_;
};

}  // namespace simprog
