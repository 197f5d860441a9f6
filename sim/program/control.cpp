#include "sim/program/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/board/analog.h"
#include "sim/board/hdmi_sink.h"
#include "sim/board/keys.h"
#include "sim/board/lcd_a030dn01.h"
#include "sim/board/lens_motor_model.h"
#include "sim/board/scene_model.h"
#include "sim/board/sd_card.h"
#include "sim/board/touch_panel.h"
#include "sim/board/usb_host.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "sim/harness/camcorder.h"
#include "sim/soc/dai.h"
#include "sim/soc/ir.h"
#include "sim/soc/udc.h"
#include "sim/program/sound_io.h"
#include "sim/program/state_dir.h"

namespace simprog {

namespace {

constexpr sim::Time kTapTime = 100 * sim::kMs;
constexpr sim::Time kRemoteRepeat = 108 * sim::kMs;  // a held remote key's repeat frames
// ae84: the depth of the scene lamps' mains flicker (a fluorescent tube's).
constexpr double kMainsFlickerDepth = 0.4;

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The first word of `s` and what follows it (trimmed).
std::string split(const std::string& s, std::string* rest) {
  const std::string t = trim(s);
  const std::size_t sp = t.find_first_of(" \t");
  if (rest) *rest = sp == std::string::npos ? std::string{} : trim(t.substr(sp));
  return t.substr(0, sp);
}

std::string error(const std::string& why) { return "error: " + why; }

bool parse_int(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* const kHelp =
    "ok commands: card eject | card insert [FILE] | card write-protect on|off | card writes | power cut | "
    "power cut at-write N | power on | "
    "usb cable in|out | usb lsusb|luns FILE | usb dump|write LUN FILE | usb status | usb descriptor | usb dl | usb uvc "
    "| usb tuning | "
    "hdmi plug FILE.edid | hdmi unplug "
    "| "
    "hdmi audio FILE.wav|off | mic FILE.wav|tone:HZ|off | speaker FILE.wav|off | clap | key press|release NAME | "
    "touch X Y | battery MILLIVOLTS | scene ev N | scene kelvin K | scene picture bars|detailed|dark|flat|dots | scene "
    "distance CM | scene shading PERCENT | scene flicker 50|60|off | "
    "lens [stall zoom|focus | free] | lcd | gyro shake X_DPS Y_DPS HZ | gyro still | run MILLISECONDS | "
    "until SECONDS TEXT | time | "
    "screen CH FILE.png | quit";

}  // namespace

struct Control::UsbJob {
  board::UsbHost::WritePlan plan;
  std::size_t next = 0;       // the next run to write
  std::uint64_t written = 0;  // blocks written so far
};

Control::Control(harness::Camcorder& cam) : cam_(cam), sound_(std::make_unique<SoundIo>(cam)) {}

sim::RunResult Control::run_for(sim::Time slice) {
  if (!job_) return cam_.run_for(slice);
  sim::Machine& m = cam_.machine();
  const sim::Time end = m.now() + slice;
  // One WRITE(10) after the other, each running the camcorder until it is
  // done, for this slice of time.
  while (job_ && m.now() < end) {
    if (!m.powered() || !cam_.udc().vbus() || !usb_host_) {
      usb_status_ = "error: usb write: the cable is out or the camcorder off (" + std::to_string(job_->written) +
                    " of " + std::to_string(job_->plan.blocks) + " blocks written)";
      job_.reset();
      break;
    }
    if (job_->next == job_->plan.runs.size()) {
      usb_status_ = "ok written " + std::to_string(job_->written) + " blocks";
      job_.reset();
      break;
    }
    if (!usb_host_->write_run(job_->plan, job_->next)) {
      usb_status_ = "error: usb write: " + usb_host_->error() + " (" + std::to_string(job_->written) + " of " +
                    std::to_string(job_->plan.blocks) + " blocks written)";
      job_.reset();
      break;
    }
    job_->written += job_->plan.runs[job_->next].count;
    ++job_->next;
  }
  if (!m.powered()) return sim::RunResult::PoweredOff;
  if (m.now() < end) return cam_.run_for(end - m.now());
  return sim::RunResult::TimeLimit;
}

std::string Control::usb_command(const std::string& args) {
  std::string rest;
  const std::string what = split(args, &rest);
  sim::Udc& udc = cam_.udc();
  if (what == "status") {
    if (!rest.empty()) return error("usage: usb status");
    if (job_)
      return "ok writing " + std::to_string(job_->written) + " of " + std::to_string(job_->plan.blocks) + " blocks";
    return usb_status_;
  }
  // A write in the background has the cable to itself (pulling the cable
  // ends it).
  if (job_ && !(what == "cable" && rest == "out"))
    return error("usb " + what + ": a write is running (usb status tells how far)");
  if (what == "cable") {
    if (rest == "in") {
      if (udc.vbus()) return error("usb cable in: the cable is in");
      udc.plug(true);
      usb_enumerated_ = false;
      return "ok";
    }
    if (rest == "out") {
      if (!udc.vbus()) return error("usb cable out: the cable is out");
      udc.unplug();
      usb_enumerated_ = false;
      if (job_) {
        usb_status_ = "error: usb write: the cable was pulled (" + std::to_string(job_->written) + " of " +
                      std::to_string(job_->plan.blocks) + " blocks written)";
        job_.reset();
      }
      return "ok";
    }
    return error("usage: usb cable in|out");
  }
  if (what != "lsusb" && what != "luns" && what != "dump" && what != "write" && what != "descriptor" && what != "dl" &&
      what != "uvc" && what != "tuning")
    return error(
        "usage: usb cable in|out | usb lsusb FILE | usb luns FILE | usb dump|write LUN FILE | usb status | "
        "usb descriptor TYPE INDEX LENGTH FILE | usb dl ... | usb uvc ... | usb tuning ...");
  if (!udc.vbus()) return error("usb " + what + ": the cable is out (usb cable in first)");
  if (!usb_host_) {
    usb_host_ = std::make_unique<board::UsbHost>(
        udc, [this](const std::function<bool()>& done, sim::Time limit) { cam_.run_for(limit, done); });
  }
  board::UsbHost& host = *usb_host_;
  // A device that attached again since (a new download of the boot
  // loader) is enumerated again.
  if (!usb_enumerated_ || udc.attaches() != usb_attaches_) {
    if (!host.attach(true, 10 * sim::kSec)) return error("usb " + what + ": " + host.error());
    usb_enumerated_ = true;
    usb_attaches_ = udc.attaches();
  }
  if (what == "descriptor" || what == "dl") return usbdl_command(host, what, rest);
  if (what == "uvc") return uvc_command(host, rest);
  if (what == "tuning") return usbtuning_command(host, rest);
  auto write_text = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  };
  if (what == "lsusb" || what == "luns") {
    if (rest.empty()) return error("usage: usb " + what + " FILE");
    const std::string text = what == "lsusb" ? host.describe() : host.list_luns();
    if (!write_text(rest, text)) return error("usb " + what + ": cannot write " + rest);
    return "ok";
  }
  std::string file;
  const std::string lun_text = split(rest, &file);
  char* end = nullptr;
  const unsigned long lun = std::strtoul(lun_text.c_str(), &end, 10);
  if (lun_text.empty() || *end != 0 || lun > 15 || file.empty()) return error("usage: usb " + what + " LUN FILE");
  if (what == "dump") {
    if (!host.dump_lun(static_cast<std::uint8_t>(lun), file)) return error("usb dump: " + host.error());
    return "ok";
  }
  if (!is_file(file)) return error("usb write: no such file: " + file);
  auto job = std::make_unique<UsbJob>();
  if (!host.plan_write(static_cast<std::uint8_t>(lun), file, &job->plan)) return error("usb write: " + host.error());
  const std::uint64_t n = job->plan.blocks;
  usb_status_ = "ok written 0 blocks";
  if (n != 0) job_ = std::move(job);
  return "ok " + std::to_string(n);
}

Control::~Control() {
  if (inserted_) cam_.insert_card(0, nullptr);
  if (card_lock_ >= 0) ::close(card_lock_);
}

void Control::set_card(std::unique_ptr<sim::SdCard> card, const std::string& path, bool inserted, int lock_fd) {
  if (inserted_) cam_.insert_card(0, nullptr);
  if (card_lock_ >= 0) ::close(card_lock_);
  card_lock_ = lock_fd;
  card_ = std::move(card);
  card_path_ = path;
  cut_at_write_ = 0;  // a cut chosen on another card's writes
  inserted_ = card_ && inserted;
  if (inserted_) cam_.insert_card(0, card_.get());
}

std::string Control::execute(const std::string& line) {
  std::string args;
  const std::string word = split(line, &args);
  if (word.empty()) return error("empty command (try: help)");
  if (word == "card") return card_command(args);
  if (word == "power") return power_command(args);
  if (word == "usb") return usb_command(args);
  if (word == "mic" || word == "speaker") {
    if (args.empty()) return error(word == "mic" ? "usage: mic FILE.wav|tone:HZ|off" : "usage: speaker FILE.wav|off");
    const std::string e = word == "mic" ? sound_->set_mic(args) : sound_->set_speaker(args);
    return e.empty() ? "ok" : error(word + ": " + e);
  }
  if (word == "clap") {
    // A clap in front of the lens and the microphone: the scene's flash at
    // the next frame and the click at that frame's time, for checking that
    // picture and sound stay together.
    if (!args.empty()) return error("usage: clap");
    if (!cam_.machine().powered()) return error("clap: the camcorder is off");
    harness::Camcorder* cam = &cam_;
    cam_.dsp().encoder().clap([cam](sim::Time t) { cam->dai().add_click(cam->machine().uptime_base() + t); });
    return "ok";
  }
  if (word == "hdmi") {
    std::string file;
    const std::string what = split(args, &file);
    if (what == "audio") {
      if (file.empty()) return error("usage: hdmi audio FILE.wav|off");
      const std::string e = sound_->set_hdmi_audio(file);
      return e.empty() ? "ok" : error("hdmi audio: " + e);
    }
    if (!(what == "plug" && !file.empty()) && !(what == "unplug" && file.empty()))
      return error("usage: hdmi plug FILE.edid | hdmi unplug | hdmi audio FILE.wav|off");
    if (what == "unplug") {
      if (!cam_.hdmi_sink().plugged()) return error("hdmi unplug: no sink is plugged in");
      cam_.hdmi_sink().unplug();
      return "ok";
    }
    if (!is_file(file)) return error("hdmi plug: no such file: " + file);
    // A file that is no E-EDID image (whole 128-byte blocks behind the
    // fixed header) is refused and the sink plugged in before stays.
    sim::HdmiSink& sink = cam_.hdmi_sink();
    const bool had = sink.plugged();
    const std::vector<uint8_t> before = sink.edid();
    std::string why;
    bool ok = sink.plug_file(file, &why);
    static const uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    const std::vector<uint8_t>& e = sink.edid();
    if (ok && (e.size() < 128 || e.size() % 128 != 0 || !std::equal(kHeader, kHeader + 8, e.begin()))) {
      ok = false;
      why = file + ": not an E-EDID image (whole 128-byte blocks with the EDID header)";
    }
    if (!ok) {
      if (had)
        sink.plug(before);
      else
        sink.unplug();
      // The sink's reason names the file itself.
      return error("hdmi plug: " + (why.empty() ? file + ": cannot be read" : why));
    }
    return "ok";
  }
  if (word == "key") {
    std::string name;
    const std::string what = split(args, &name);
    if ((what != "press" && what != "release") || name.empty() || name.find_first_of(" \t") != std::string::npos)
      return error("usage: key press|release NAME");
    return key_command(what == "press", name);
  }
  if (word == "touch") return touch_command(args);
  if (word == "battery") {
    // The battery pack's voltage on its ADC channel (a charged pack is
    // 8000 mV; the camcorder counts its battery as exhausted near 6.7 V).
    long mv = 0;
    if (!parse_int(args, 0, 13200, &mv)) return error("usage: battery MILLIVOLTS (0-13200)");
    cam_.battery().set_millivolts(static_cast<uint32_t>(mv));
    return "ok";
  }
  if (word == "scene") {
    // The light of the scene the lens looks at: its brightness in EV (0:
    // grey 0.18 fills the sensor's nominal exposure) and the colour
    // temperature of the illuminant, from the next frame on.
    std::string value;
    const std::string what = split(args, &value);
    long v = 0;
    if (what == "ev" && parse_int(value, -8, 8, &v)) {
      cam_.scene().set_ev(static_cast<double>(v));
      return "ok";
    }
    if (what == "kelvin" && parse_int(value, board::Scene::kCctMin, board::Scene::kCctMax, &v)) {
      cam_.scene().set_cct(static_cast<unsigned>(v));
      return "ok";
    }
    if (what == "picture" && (value == "bars" || value == "detailed" || value == "dark")) {
      // What the pictures show: the colour bars (as drawn, whatever the
      // light) or the detailed scene, lit by the scene's light through the
      // sensor's exposure; fpn88: or the dark frame of the lens cap, where
      // the sensor's hot pixels and bad column show.
      cam_.dsp().encoder().set_scene(value == "bars"       ? dsp::SceneKind::Bars
                                     : value == "detailed" ? dsp::SceneKind::Textured
                                                           : dsp::SceneKind::Dark);
      return "ok";
    }
    // vig88: the flat field (an evenly lit grey chart, photographs too) and
    // the lens's fall-off on it: the corners' light in percent of the
    // centre's (40 at the start, 100 none).
    if (what == "picture" && value == "flat") {
      cam_.dsp().encoder().set_scene(dsp::SceneKind::Flat);
      return "ok";
    }
    // lens88: the warp calibration's dot chart through the lens's barrel
    // distortion.
    if (what == "picture" && value == "dots") {
      cam_.dsp().encoder().set_scene(dsp::SceneKind::Dots);
      return "ok";
    }
    if (what == "shading" && parse_int(value, 10, 100, &v)) {
      cam_.dsp().encoder().set_shading(static_cast<double>(v) / 100.0);
      return "ok";
    }
    // af86: the subject's distance (the lens's in-focus position follows).
    if (what == "distance" && parse_int(value, 10, 100000, &v)) {
      cam_.scene().set_distance_m(static_cast<double>(v) / 100.0);
      return "ok";
    }
    // ae84: the mains the scene's lamps run on: their light pulses at twice
    // the mains frequency (by 40 % about its mean), or steady light.
    if (what == "flicker" && (value == "50" || value == "60" || value == "off")) {
      cam_.scene().set_flicker(value == "off" ? 0u : value == "50" ? 50u : 60u, kMainsFlickerDepth);
      return "ok";
    }
    return error(
        "usage: scene ev N (-8-8) | scene kelvin K (2800-7500) | scene picture bars|detailed|dark|flat|dots | scene "
        "distance "
        "CM (10-100000) | scene shading PERCENT (10-100) | scene flicker 50|60|off");
  }
  // fac93: a motor of the lens stalled (it never moves; its driver still
  // reports each movement's start and end), or both free again.
  if (word == "lens" && !args.empty()) {
    std::string which;
    const std::string what = split(args, &which);
    sim::LensMotorChip& l = cam_.lens();
    if (what == "stall" && (which == "zoom" || which == "focus")) {
      l.channel(which == "zoom" ? sim::LensMotorChip::kZoom : sim::LensMotorChip::kFocus).stuck = true;
      return "ok";
    }
    if (what == "free" && which.empty()) {
      l.channel(sim::LensMotorChip::kZoom).stuck = false;
      l.channel(sim::LensMotorChip::kFocus).stuck = false;
      return "ok";
    }
    return error("usage: lens | lens stall zoom|focus | lens free");
  }
  // af86: the simulated lens's focus motor against the subject's in-focus
  // position (motor steps) and the depth of field there; the zoom motor.
  // zoom86: both motors where they stand now, also within a movement.
  if (word == "lens") {
    sim::LensMotorChip& l = cam_.lens();
    const double zoom = l.now_position(sim::LensMotorChip::kZoom);
    char out[128];
    std::snprintf(out, sizeof out, "ok focus %d in-focus %.1f depth %.1f zoom %d",
                  static_cast<int>(l.now_position(sim::LensMotorChip::kFocus) + 0.5),
                  sim::LensMotorChip::focus_at(zoom, cam_.scene().distance_m()), sim::LensMotorChip::depth_at(zoom),
                  static_cast<int>(zoom + 0.5));
    return out;
  }
  // tapp93: the LCD panel as its owner sees it: the direction its
  // registers give the picture (turned: upside down and mirrored) and
  // whether it is on.
  if (word == "lcd") {
    if (!args.empty()) return error("usage: lcd");
    const sim::LcdA030dn01& p = cam_.lcd_panel();
    return std::string("ok direction ") + (p.flipped() ? "turned" : "normal") + " display " +
           (p.display_on() ? "on" : "off");
  }
  // eis87: a shake of the camera (the gyro senses it, the view moves).
  if (word == "gyro") {
    std::string rest;
    const std::string what = split(args, &rest);
    if (what == "still" && rest.empty()) {
      cam_.shake(0, 0, 0);
      return "ok";
    }
    std::string a, b, c;
    a = split(rest, &rest);
    b = split(rest, &rest);
    c = split(rest, &rest);
    long x = 0, y = 0, hz = 0;
    if (what == "shake" && rest.empty() && parse_int(a, -200, 200, &x) && parse_int(b, -200, 200, &y) &&
        parse_int(c, 1, 20, &hz)) {
      cam_.shake(static_cast<double>(x), static_cast<double>(y), static_cast<double>(hz));
      return "ok";
    }
    return error("usage: gyro shake X_DPS Y_DPS HZ (-200-200, 1-20) | gyro still");
  }
  if (word == "run") {
    // The camcorder runs this much virtual time before the answer, so that
    // the commands sent behind it act exactly that long after those before.
    long ms = 0;
    if (!parse_int(args, 1, 600000, &ms)) return error("usage: run MILLISECONDS (1-600000)");
    if (!cam_.machine().powered()) return error("run: the camcorder is off");
    run_for(static_cast<sim::Time>(ms) * sim::kMs);  // a write in the background goes on
    return "ok";
  }
  if (word == "until") {
    // The camcorder runs until its console shows TEXT (written after this
    // command came), for at most SECONDS of virtual time: the answer is the
    // time it was shown at, within a millisecond, however slowly the host
    // runs the simulator.
    std::string text;
    const std::string limit = split(args, &text);
    long seconds = 0;
    if (!parse_int(limit, 1, 3600, &seconds) || text.empty()) return error("usage: until SECONDS TEXT (1-3600)");
    if (!cam_.machine().powered()) return error("until: the camcorder is off");
    watched_.clear();
    watching_ = true;
    const sim::Time end = cam_.machine().now() + static_cast<sim::Time>(seconds) * sim::kSec;
    bool shown = false;
    while (cam_.machine().powered() && cam_.machine().now() < end) {
      const sim::RunResult r = run_for(sim::kMs);
      if (watched_.find(text) != std::string::npos) {
        shown = true;
        break;
      }
      // Only a line's worth is kept from before (the text may straddle two
      // slices).
      if (watched_.size() > 2 * text.size() + 4096) watched_.erase(0, watched_.size() - text.size());
      if (r != sim::RunResult::TimeLimit) break;
    }
    watching_ = false;
    watched_.clear();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(cam_.machine().now()) / 1e6);
    if (shown) return std::string("ok ") + buf;
    return error("until: '" + text + "' not shown within " + std::to_string(seconds) + " s (at " + buf + ")");
  }
  if (word == "time") {
    if (!args.empty()) return error("usage: time");
    char buf[64];
    std::snprintf(buf, sizeof buf, "ok %.6f", static_cast<double>(cam_.machine().now()) / 1e6);
    return cam_.machine().powered() ? buf : std::string(buf) + " (powered off)";
  }
  if (word == "screen") return screen_command(args);
  if (word == "help") return kHelp;
  if (word == "quit") {
    if (!args.empty()) return error("usage: quit");
    quit_ = true;
    return "ok";
  }
  return error("unknown command '" + word + "' (try: help)");
}

std::string Control::card_command(const std::string& args) {
  std::string rest;
  const std::string what = split(args, &rest);
  if (what == "eject") {
    if (!rest.empty()) return error("usage: card eject");
    if (!card_inserted()) return error("card eject: the slot is empty");
    cam_.insert_card(0, nullptr);
    inserted_ = false;
    return "ok";
  }
  if (what == "insert") {
    if (card_inserted()) return error("card insert: a card is in the slot (card eject first)");
    if (rest.empty()) {
      if (!card_) return error("card insert: no card to put back (give its image: card insert FILE)");
      inserted_ = true;
      cam_.insert_card(0, card_.get());
      return "ok";
    }
    if (!is_file(rest)) return error("card insert: no such file: " + rest);
    if (card_ && rest == card_path_) {  // the card that was pulled
      inserted_ = true;
      cam_.insert_card(0, card_.get());
      return "ok";
    }
    std::string why = check_card_image(rest);
    if (!why.empty()) return error("card insert: " + why);
    const int lock = lock_image(rest, &why);
    if (lock < 0) return error("card insert: " + why);
    auto card = harness::open_card_image(rest, 0, &why);
    if (!card) {
      ::close(lock);
      return error("card insert: " + why);
    }
    set_card(std::move(card), rest, true, lock);
    return "ok";
  }
  if (what == "writes") {
    // The memory writes the card has taken whole since it was opened.
    if (!rest.empty()) return error("usage: card writes");
    if (!card_) return error("card writes: there is no card");
    return "ok " + std::to_string(card_->writes());
  }
  if (what == "write-protect") {
    if (rest != "on" && rest != "off") return error("usage: card write-protect on|off");
    if (!card_) return error("card write-protect: there is no card");
    card_->set_write_protect(rest == "on");
    return "ok";
  }
  return error("usage: card eject | card insert [FILE] | card write-protect on|off | card writes");
}

std::string Control::power_command(const std::string& args) {
  if (args == "cut") {
    if (!cam_.machine().powered()) return error("power cut: the power is off already");
    cam_.power_cut();
    cam_.touch_panel().release();  // a tap in progress ends with the power
    return "ok";
  }
  std::string rest, n;
  if (split(args, &rest) == "cut" && split(rest, &n) == "at-write") {
    // The power goes the moment the card in the slot has taken its N-th
    // write from now whole, before the firmware runs on: a cut between two
    // of its writes, at the same write in every run.
    long count = 0;
    if (!parse_int(n, 1, 100000000, &count)) return error("usage: power cut at-write N (1-100000000)");
    if (!cam_.machine().powered()) return error("power cut at-write: the power is off already");
    if (!card_inserted()) return error("power cut at-write: the slot is empty");
    cut_at_write_ = card_->writes() + static_cast<std::uint64_t>(count);
    sim::SdCard* card = card_.get();
    card->set_write_hook([this, card] {
      if (cut_at_write_ == 0 || card != card_.get() || card->writes() != cut_at_write_) return;
      cut_at_write_ = 0;
      cut_hit_ = true;
      cam_.machine().request_power_off();
    });
    return "ok";
  }
  if (args == "on") {
    if (cam_.machine().powered()) return error("power on: the power is on already");
    if (!cam_.power_on()) return error("power on: " + cam_.load_error());
    return "ok";
  }
  return error("usage: power cut | power cut at-write N | power on");
}

std::string Control::key_command(bool press, const std::string& name) {
  const board::KeyInfo* key = board::key_by_name(name);
  if (key == nullptr) return error("key: no key named " + name);
  if (!cam_.machine().powered()) return error("key: the camcorder is off");
  if (cam_.keys().set(*key, press)) return "ok";
  // A key only the remote has: a press sends its frame and, while the key
  // is held, the remote repeats it (the NEC repeat frame every 108 ms); a
  // release stops the repeats.
  ++remote_hold_;
  if (press) {
    cam_.ir().send(board::remote_frame(key->remote));
    repeat_remote(remote_hold_);
  }
  return "ok";
}

void Control::repeat_remote(uint64_t hold) {
  cam_.machine().clock().schedule_in(kRemoteRepeat, [this, hold] {
    if (hold != remote_hold_ || !cam_.machine().powered()) return;
    cam_.ir().send(board::remote_frame(0));
    repeat_remote(hold);
  });
}

std::string Control::touch_command(const std::string& args) {
  std::string ys;
  const std::string xs = split(args, &ys);
  long x = 0, y = 0;
  if (!parse_int(xs, 0, sim::TouchPanel::kWidth - 1, &x) || !parse_int(ys, 0, sim::TouchPanel::kHeight - 1, &y))
    return error("usage: touch X Y (X 0-" + std::to_string(sim::TouchPanel::kWidth - 1) + ", Y 0-" +
                 std::to_string(sim::TouchPanel::kHeight - 1) + ")");
  if (!cam_.machine().powered()) return error("touch: the camcorder is off");
  sim::TouchPanel& panel = cam_.touch_panel();
  if (panel.touched()) return error("touch: the panel is touched already");
  panel.press(static_cast<int>(x), static_cast<int>(y));
  cam_.machine().clock().schedule_in(kTapTime, [&panel] { panel.release(); });
  return "ok";
}

std::string Control::screen_command(const std::string& args) {
  std::string file;
  const std::string chs = split(args, &file);
  long ch = 0;
  if (!parse_int(chs, 0, 1, &ch) || file.empty()) return error("usage: screen CH FILE.png (CH 0 or 1)");
  dsp::Dsp& dsp = cam_.dsp();
  if (!cam_.machine().powered() || !dsp.booted()) return error("screen: the DSP has not booted: no screen yet");
  const unsigned c = static_cast<unsigned>(ch);
  if (dsp.vout_compose(c).width == 0) return error("screen: VOUT channel " + chs + " is not set up");
  if (!dsp.write_png(c, file)) return error("screen: cannot write " + file);
  return "ok";
}

}  // namespace simprog
