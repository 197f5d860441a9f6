/*
 * Turns sound names into microphone samples for the camcorder's DAI, and copies the DAI's line-out
 * samples into WAV files. One sink, installed for the object's lifetime, feeds both the speaker
 * and the HDMI file, each only while it is open. Setters report failure as text, with "" for
 * success.
 */
#include "sim/program/sound_io.h"

#include <cmath>
#include <cstdlib>

#include "sim/board/hdmi_sink.h"
#include "sim/harness/camcorder.h"
#include "sim/soc/dai.h"
#include "sim/soc/hdmi_tx.h"

namespace simprog {

namespace {

// The transmitter's I2S input lanes (0: no sound on the link).
constexpr uint32_t kHdmiI2sLanes = 0x110;
constexpr uint32_t kToneRate = 48000;

bool is_wav_name(const std::string& s) { return s.size() > 4 && s.compare(s.size() - 4, 4, ".wav") == 0; }

}  // namespace

SoundIo::SoundIo(harness::Camcorder& cam) : cam_(cam) {
  sim::Dai& dai = cam_.dai();
  dai.set_line_out_sink([this, &dai](const int32_t* s, std::size_t n) {
    // The format is read from the DAI on each call, because the firmware can change its registers
    // between blocks. A rate of 0, when no audio clock is found, is written as 48000.
    const unsigned ch = dai.channels(), bits = dai.wide() ? 24 : 16;
    const uint32_t rate = dai.sample_rate() ? dai.sample_rate() : 48000;
    if (speaker_.is_open()) speaker_.write(s, n, ch, bits, rate);
    if (hdmi_.is_open() && cam_.hdmi_sink().plugged() && (cam_.hdmi_tx().reg(kHdmiI2sLanes) & 7u) != 0)
      hdmi_.write(s, n, ch, bits, rate);
  });
}

// The sink holds `this`, so it must be removed before the writers are destroyed; the camcorder has
// to outlive this object.
SoundIo::~SoundIo() { cam_.dai().set_line_out_sink(nullptr); }

std::string SoundIo::load_sound(const std::string& what, sim::WavPcm& out) {
  if (what.rfind("tone:", 0) == 0) {
    const std::string hz_text = what.substr(5);
    char* end = nullptr;
    const double hz = std::strtod(hz_text.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused as well.
    if (hz_text.empty() || *end != 0 || !(hz >= 20 && hz <= 20000))
      return "tone:" + hz_text + ": a tone of 20 to 20000 Hz (tone:HZ)";
    // Whole periods over about a second, so that the loop joins smoothly.
    const double periods = std::max(1.0, std::round(hz));
    // For 440.5 Hz, 441 periods take 48054 frames. The sine below is spread over exactly that
    // count, so the pitch shifts by a tiny fraction but the last sample leads into the first.
    const std::size_t frames = static_cast<std::size_t>(std::lround(periods * kToneRate / hz));
    const double amp = 32767.0 * std::pow(10.0, -12.0 / 20.0);
    out.samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      const auto v = static_cast<int32_t>(std::lround(amp * std::sin(2 * M_PI * periods * double(i) / double(frames))));
      out.samples[2 * i] = out.samples[2 * i + 1] = v;
    }
    out.channels = 2;
    out.bits = 16;
    out.rate = kToneRate;
    return "";
  }
  if (!is_wav_name(what)) return what + ": give a FILE.wav or tone:HZ";
  return sim::read_wav_pcm(what, out);
}

std::string SoundIo::set_mic(const std::string& what) {
  if (what == "off") {
    cam_.dai().clear_microphone();
    return "";
  }
  sim::WavPcm pcm;
  const std::string e = load_sound(what, pcm);
  if (!e.empty()) return e;
  // A tone loops even when once is set. The flag is read only here, so changing it affects the
  // next sound, not the one playing.
  cam_.dai().set_microphone_sound(std::move(pcm.samples), pcm.channels, pcm.bits, pcm.rate,
                                  !once_ || what.rfind("tone:", 0) == 0);
  return "";
}

std::string SoundIo::set_output(sim::WavWriter& w, const std::string& what) {
  if (what == "off") {
    w.close();
    return "";
  }
  // Checked before the writer is touched, so a bad name leaves the current recording running.
  if (!is_wav_name(what)) return what + ": give a FILE.wav or off";
  return w.open(what);
}

std::string SoundIo::set_speaker(const std::string& what) { return set_output(speaker_, what); }
std::string SoundIo::set_hdmi_audio(const std::string& what) { return set_output(hdmi_, what); }

}  // namespace simprog
