// The whole camcorder as its owner uses it: vireo-sim started as a person
// starts it (a state directory of its own, unpaced, on its DC adapter, a
// card in the slot), driven only through what the program offers outside
// (the control socket's keys, taps, card, power, cable and screens, the
// console) and judged by what outside tools find on the card and in the
// pictures (mtools, fsck.fat, ffprobe, ffmpeg, exiftool, the screen PNGs).
// Every wait is for virtual time or for the console's text within virtual
// time; the wall clock only bounds a run that hangs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/dsp/png_io.h"
#include "tests/system/disk_image.h"
#include "tests/system/screen_shot.h"
#include "tests/system/sim_run.h"
#include "tests/system/system_util.h"

namespace journey {

using systest::Screen;
using systest::sh;

// The tools of `names` missing from the path, with the packages that have
// them; "" when all are there.
inline std::string missing_tools(std::initializer_list<const char*> names) {
  struct Package {
    const char* tool;
    const char* package;
  };
  static const Package kPackages[] = {
      {"mdir", "mtools"},         {"mcopy", "mtools"},   {"mtype", "mtools"},  {"mkfs.fat", "dosfstools"},
      {"fsck.fat", "dosfstools"}, {"ffprobe", "ffmpeg"}, {"ffmpeg", "ffmpeg"}, {"exiftool", "libimage-exiftool-perl"}};
  std::string missing;
  for (const char* n : names) {
    if (sh(std::string("command -v ") + n + " >/dev/null 2>&1")) continue;
    const char* pkg = "?";
    for (const Package& p : kPackages)
      if (std::strcmp(p.tool, n) == 0) pkg = p.package;
    missing += std::string(missing.empty() ? "" : ", ") + n + " (package " + pkg + ")";
  }
  return missing.empty() ? "" : "needed for this journey: " + missing;
}

// A host command's standard output (its errors too with `with_errors`);
// *status gets its exit status.
inline std::string output_of(const std::string& cmd, int* status = nullptr, bool with_errors = false) {
  std::string out;
  FILE* p =
      popen(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char b[4096];
  for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A region of a screen, in its pixels.
struct Rect {
  unsigned x = 0, y = 0, w = 0, h = 0;
};

// The mean of the three colours over a region (0..255); -1 when the region
// is not on the screen.
inline double mean_level(const Screen& s, Rect r) {
  if (r.w == 0 || r.h == 0 || r.x + r.w > s.w || r.y + r.h > s.h) return -1;
  double sum = 0;
  for (unsigned y = r.y; y < r.y + r.h; ++y)
    for (unsigned x = r.x; x < r.x + r.w; ++x) {
      const uint8_t* p = s.at(x, y);
      sum += p[0] + p[1] + p[2];
    }
  return sum / (3.0 * r.w * r.h);
}

// How many pixels of a region differ between two screens by more than
// `tolerance` in any colour; every pixel of it when the sizes differ.
inline std::size_t pixels_differ(const Screen& a, const Screen& b, Rect r, int tolerance = 0) {
  if (a.w != b.w || a.h != b.h || r.x + r.w > a.w || r.y + r.h > a.h) return std::size_t(r.w) * r.h;
  std::size_t n = 0;
  for (unsigned y = r.y; y < r.y + r.h; ++y)
    for (unsigned x = r.x; x < r.x + r.w; ++x) {
      const uint8_t* p = a.at(x, y);
      const uint8_t* q = b.at(x, y);
      bool d = false;
      for (int c = 0; c < 3; ++c) d = d || std::abs(int(p[c]) - int(q[c])) > tolerance;
      n += d;
    }
  return n;
}

// The whole screen as a region.
inline Rect whole(const Screen& s) { return {0, 0, s.w, s.h}; }

// A picture file (a JPEG of the ROMFS, a frame of a movie) as ffmpeg
// decodes and scales it to w x h: the reference a screen is held against.
// Empty when ffmpeg cannot.
inline Screen picture_of(const std::string& file, unsigned w, unsigned h) {
  Screen s;
  const std::string raw = systest::scratch("vireo_journey_", "picture.rgb");
  if (sh("ffmpeg -nostdin -loglevel error -y -i " + file + " -frames:v 1 -vf scale=" + std::to_string(w) + ":" +
         std::to_string(h) + " -pix_fmt rgb24 -f rawvideo " + raw)) {
    const std::string b = systest::read_file(raw);
    if (b.size() == std::size_t(w) * h * 3) {
      s.w = w;
      s.h = h;
      s.rgb.assign(b.begin(), b.end());
    }
  }
  unlink(raw.c_str());
  return s;
}

// The PSNR in dB of a region of a screen against a reference of the same
// size (99 when equal, 0 when the sizes differ).
inline double psnr(const Screen& a, const Screen& ref, Rect r) {
  if (a.w != ref.w || a.h != ref.h || r.w == 0 || r.h == 0 || r.x + r.w > a.w || r.y + r.h > a.h) return 0;
  double err = 0;
  for (unsigned y = r.y; y < r.y + r.h; ++y)
    for (unsigned x = r.x; x < r.x + r.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.at(x, y)[c]) - ref.at(x, y)[c];
        err += d * d;
      }
  const double mse = err / (3.0 * r.w * r.h);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// A card image on the PC's side: its volume (behind the partition table
// the camcorder's format writes, or the whole image) for mtools and
// fsck.fat.
class Card {
 public:
  explicit Card(std::string image) : image_(std::move(image)) {}
  const std::string& image() const { return image_; }
  // mtools' name of the volume: the image and its offset.
  std::string volume() const { return image_ + "@@" + std::to_string(systest::first_partition_offset(image_)); }
  // The names in a directory of the card ("/DCIM/100MEDIA"), upper case,
  // without "." and ".."; empty when it is not there. With hidden, the
  // hidden and system files too (mdir -a).
  std::vector<std::string> list(const std::string& dir, bool hidden = false) const {
    int st = 0;
    const std::string out = output_of(
        std::string("MTOOLS_SKIP_CHECK=1 mdir ") + (hidden ? "-a " : "") + "-b -i " + volume() + " ::" + dir, &st);
    std::vector<std::string> names;
    if (st != 0) return names;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t e = out.find('\n', at);
      if (e == std::string::npos) e = out.size();
      std::string line = out.substr(at, e - at);
      at = e + 1;
      const std::size_t slash = line.find_last_of('/');
      if (slash != std::string::npos) line = line.substr(slash + 1);
      if (!line.empty() && line != "." && line != "..") names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The names in a directory with the extension ("MP4"), sorted.
  std::vector<std::string> files(const std::string& dir, const std::string& ext) const {
    std::vector<std::string> out;
    for (const std::string& n : list(dir))
      if (n.size() > ext.size() + 1 && n.compare(n.size() - ext.size() - 1, std::string::npos, "." + ext) == 0)
        out.push_back(n);
    return out;
  }
  // A file of the card copied to the PC; false when it cannot be.
  bool copy_out(const std::string& path, const std::string& host_path) const {
    return sh("MTOOLS_SKIP_CHECK=1 mcopy -n -o -i " + volume() + " ::" + path + " " + host_path + " 2>/dev/null");
  }
  // A PC's file copied onto the card at path (over a file of that name).
  bool copy_in(const std::string& host_path, const std::string& path) const {
    return sh("MTOOLS_SKIP_CHECK=1 mcopy -n -o -i " + volume() + " " + host_path + " ::" + path + " 2>/dev/null");
  }
  // fsck.fat -n on a copy of the volume: true when it finds nothing at all
  // (no damage, no dirty bit of a volume left mounted). Its report in *out.
  bool fsck_clean(std::string* out) const {
    const std::string copy = systest::scratch("vireo_journey_", "volume.img");
    std::string report;
    int st = -1;
    if (systest::copy_volume(image_, copy)) report = output_of("fsck.fat -n " + copy, &st, true);
    unlink(copy.c_str());
    if (out) *out = report;
    return st == 0 && report.find("Dirty bit") == std::string::npos && report.find(" files, ") != std::string::npos;
  }

 private:
  std::string image_;
};

// What ffprobe finds in a movie.
struct Stream {
  std::string type, codec;  // "video" "h264", "audio" "aac"
  unsigned width = 0, height = 0, sample_rate = 0, channels = 0;
};
struct Probe {
  bool ok = false;  // ffprobe read it
  std::string format;
  double duration = 0;  // seconds, of the container
  std::vector<Stream> streams;
  std::string error;
  const Stream* first(const std::string& type) const {
    for (const Stream& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};

inline Probe probe(const std::string& file) {
  Probe p;
  int st = 0;
  const std::string streams = output_of(
      "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,channels -of compact=p=0 " +
          file,
      &st, true);
  const std::string format =
      output_of("ffprobe -v error -show_entries format=format_name,duration -of compact=p=0 " + file, &st, true);
  if (st != 0) {
    p.error = streams + format;
    return p;
  }
  auto field = [](const std::string& line, const std::string& key) {
    const std::size_t at = ("|" + line).find("|" + key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t b = at + key.size() + 1;
    return line.substr(b, line.find('|', b) - b);
  };
  for (std::size_t at = 0; at < streams.size();) {
    std::size_t e = streams.find('\n', at);
    if (e == std::string::npos) e = streams.size();
    const std::string line = streams.substr(at, e - at);
    at = e + 1;
    if (line.find("codec_type=") == std::string::npos) continue;
    Stream s;
    s.type = field(line, "codec_type");
    s.codec = field(line, "codec_name");
    s.width = unsigned(std::strtoul(field(line, "width").c_str(), nullptr, 10));
    s.height = unsigned(std::strtoul(field(line, "height").c_str(), nullptr, 10));
    s.sample_rate = unsigned(std::strtoul(field(line, "sample_rate").c_str(), nullptr, 10));
    s.channels = unsigned(std::strtoul(field(line, "channels").c_str(), nullptr, 10));
    p.streams.push_back(s);
  }
  p.format = field(format.substr(0, format.find('\n')), "format_name");
  p.duration = std::strtod(field(format.substr(0, format.find('\n')), "duration").c_str(), nullptr);
  p.ok = !p.streams.empty();
  if (!p.ok) p.error = streams + format;
  return p;
}

// One run of ffmpeg decoding the file to its end (to the null output, `args`
// before the input, e.g. "-v error -xerror"): what it printed, its exit
// status in *status and, with `pictures`, the pictures of the video stream
// it decoded, as ffprobe -count_frames counts them (its progress report's
// last "frame=": the null output takes every frame as it comes, none
// dropped or repeated for a rate; -1 without a whole report). So a movie
// asked for both is decoded once.
inline std::string decode(const std::string& file, const std::string& args, int* status, int* pictures = nullptr) {
  const std::string progress = file + ".progress";
  const std::string out = output_of(
      "ffmpeg -nostdin " + args + (pictures ? " -progress " + progress : std::string()) + " -i " + file + " -f null -",
      status, true);
  if (pictures) {
    const std::string report = "\n" + systest::read_file(progress);
    std::remove(progress.c_str());
    const std::size_t at = report.rfind("\nframe=");
    const bool whole = report.find("\nprogress=end") != std::string::npos;
    *pictures = whole && at != std::string::npos ? std::atoi(report.c_str() + at + 7) : -1;
  }
  return out;
}

// ffmpeg -xerror decodes every stream of the file to its end; the errors
// it printed in *err. With `pictures`, the pictures of its video stream
// as the same decode counted them (0 without a video stream, -1 when the
// file does not decode). `format` forces the input format ("h264" for a
// raw stream).
inline bool decodes_to_end(const std::string& file, std::string* err, int* pictures = nullptr,
                           const std::string& format = "") {
  int st = 0;
  const std::string out = decode(file, "-v error -xerror" + (format.empty() ? "" : " -f " + format), &st, pictures);
  if (err) *err = out;
  const bool ok = st == 0 && out.empty();
  if (pictures && !ok) *pictures = -1;
  if (pictures && ok && *pictures < 0 && err) *err = "ffmpeg gave no progress report";
  return ok && (!pictures || *pictures >= 0);
}

// One tag of a file as exiftool prints its value ("" when it has none).
inline std::string exif(const std::string& file, const std::string& tag) {
  std::string v = output_of("exiftool -s3 -" + tag + " " + file);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// What a sound on the line out holds: how long it sounded (10 ms blocks
// of its first channel louder than about -40 dBFS, counted) and its pitch
// (the zero crossings of those blocks), as a listener tells a tone from
// noise or from silence.
struct Heard {
  double seconds = 0;
  double hz = 0;
};

inline Heard heard(const std::vector<int32_t>& samples, unsigned channels, unsigned rate, unsigned bits) {
  Heard h;
  if (channels == 0 || rate < 100 || bits < 16) return h;
  const std::size_t frames = samples.size() / channels, block = rate / 100;
  const double floor = double(1u << (bits - 1)) / 100.0;
  std::size_t loud = 0, crossings = 0;
  bool last_loud = false;
  for (std::size_t b = 0; b + block <= frames; b += block) {
    double sum = 0;
    for (std::size_t i = b; i < b + block; ++i) sum += double(samples[i * channels]) * samples[i * channels];
    const bool was_loud = last_loud;
    last_loud = std::sqrt(sum / double(block)) >= floor;
    if (!last_loud) continue;
    ++loud;
    // The crossing between the last sample of a loud block and the first of
    // this one counts too: a tone whose period divides the block would
    // otherwise lose one crossing in every block, or none, as its phase
    // falls.
    for (std::size_t i = was_loud ? b : b + 1; i < b + block; ++i)
      crossings += (samples[(i - 1) * channels] < 0) != (samples[i * channels] < 0);
  }
  h.seconds = double(loud * block) / rate;
  h.hz = h.seconds > 0 ? double(crossings) / 2.0 / h.seconds : 0;
  return h;
}

// What a PCM WAV file (16 or 24 bits) holds, heard as above.
inline Heard heard_wav(const std::string& b) {
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return {};
  auto le = [&b](std::size_t at, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
  };
  // The chunks after the header: the format, then the samples.
  unsigned channels = 0, rate = 0, bits = 0;
  std::size_t data = 0, size = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const uint32_t n = le(at + 4, 4);
    if (b.compare(at, 4, "fmt ") == 0 && at + 24 <= b.size()) {
      channels = le(at + 10, 2);
      rate = le(at + 12, 4);
      bits = le(at + 22, 2);
    } else if (b.compare(at, 4, "data") == 0) {
      data = at + 8;
      size = std::min<std::size_t>(n, b.size() - data);
      break;
    }
    at += 8 + n + (n & 1);
  }
  const unsigned bps = bits / 8;
  if (data == 0 || (bps != 2 && bps != 3)) return {};
  std::vector<int32_t> samples;
  samples.reserve(size / bps);
  for (std::size_t at = data; at + bps <= data + size; at += bps)
    samples.push_back(int32_t(le(at, bps) << (32 - 8 * bps)) >> (32 - 8 * bps));
  return heard(samples, channels, rate, bits);
}

// The camcorder as its owner runs it: vireo-sim in a state directory of
// its own, unpaced, on the DC adapter unless asked otherwise, with a card.
class Camcorder {
 public:
  struct Options {
    bool dc_in = true;              // on the DC adapter (else on battery)
    std::string card;               // the card image; "" makes a new FAT32 card
    unsigned card_mib = 1024;       // the size of that new card
    bool no_card = false;           // the slot empty
    std::vector<std::string> args;  // further options of vireo-sim
    // The camcorder's clock as its owner set it ("": a new camcorder's,
    // never set, which asks for the date).
    std::string clock = "2026-01-01T09:00";
    // The state directory to run in, kept afterwards (another run of the
    // same camcorder takes it up); "" makes one of its own for this run.
    std::string home;
  };

  Camcorder() : Camcorder(Options{}) {}
  explicit Camcorder(Options o)
      : home_(o.home.empty() ? systest::new_dir("vireo_journey_") : o.home), keep_home_(!o.home.empty()) {
    if (home_.empty()) {
      ADD_FAILURE() << "no scratch directory";
      return;
    }
    sock_ = home_ + "/control";
    card_ = o.card.empty() ? home_ + "/card.img" : o.card;
    std::vector<std::string> args{"--no-pace", "--control", sock_};
    if (o.dc_in) args.push_back("--dc-in");
    if (!o.clock.empty()) args.insert(args.end(), {"--clock", o.clock});
    if (o.no_card) {
      args.push_back("--no-card");
    } else {
      if (o.card.empty() &&
          !sh("mkfs.fat -F 32 -C " + card_ + " " + std::to_string(o.card_mib * 1024ull) + " >/dev/null")) {
        ADD_FAILURE() << missing_tools({"mkfs.fat"}) << " (no card image " << card_ << ")";
        return;
      }
      args.insert(args.end(), {"--card", card_});
    }
    args.insert(args.end(), o.args.begin(), o.args.end());
    sim_ = std::make_unique<systest::SimRun>(home_, args);
    sim_->set_wall_bound(300);
  }
  ~Camcorder() {
    if (sim_ && sim_->pid() > 0 && running_) quit();
    // A kept home holds the whole console beside the images.
    if (sim_ && !home_.empty() && std::getenv("VIREO_JOURNEY_KEEP") != nullptr)
      if (FILE* f = std::fopen((home_ + "/console.log").c_str(), "wb")) {
        std::fwrite(sim_->shown().data(), 1, sim_->shown().size(), f);
        std::fclose(f);
      }
    sim_.reset();
    if (!home_.empty() && !keep_home_ && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) sh("rm -rf " + home_);
  }
  Camcorder(const Camcorder&) = delete;
  Camcorder& operator=(const Camcorder&) = delete;

  const std::string& home() const { return home_; }
  Card card() const { return Card(card_); }
  // The console so far, and where it ends now (a mark for later reads).
  const std::string& log() const { return sim_->shown(); }
  std::size_t mark() const { return sim_->shown().size(); }
  std::string since(std::size_t from) const { return sim_->shown().substr(std::min(from, mark())); }
  // The last `n` characters of the console, for failure messages.
  std::string tail(std::size_t n = 6000) const { return sim_->shown().substr(mark() - std::min(n, mark())); }

  // A control-socket command: its answer line.
  std::string control(const std::string& cmd) { return sim_->control(sock_, cmd); }
  bool ok(const std::string& cmd) { return control(cmd) == "ok"; }
  // Commands that act at one instant of virtual time (a screen and the
  // key pressed while it was shown): their answers.
  // The wall-time bound grows with the virtual time the batch runs ("run
  // MS", "until SECONDS"), as wait_for's does.
  std::vector<std::string> control_together(const std::vector<std::string>& cmds) {
    double seconds = 0;
    for (const std::string& c : cmds) {
      if (c.rfind("run ", 0) == 0) seconds += std::strtod(c.c_str() + 4, nullptr) / 1000;
      if (c.rfind("until ", 0) == 0) seconds += std::strtod(c.c_str() + 6, nullptr);
    }
    const int bound = sim_->wall_bound();
    sim_->set_wall_bound(std::max(bound, 120 + int(seconds * 60)));
    std::vector<std::string> answers = sim_->control_together(sock_, cmds);
    sim_->set_wall_bound(bound);
    return answers;
  }

  // Wall time without virtual time moving that counts as a camcorder
  // standing still.
  static constexpr int kStillWall = 120;
  // Whether a wait goes on: while the camcorder runs, until its clock has
  // stood at one value for kStillWall seconds of wall time. A switched-off
  // camcorder (its clock stands, the time answer says so) ends the wait at
  // once: only this side's power-on brings it back, and nothing can show
  // while it is off.
  struct Progress {
    explicit Progress(double t) : last(t), since(std::chrono::steady_clock::now()) {}
    bool moved(double t, bool off) {
      if (off) return false;
      const auto wall = std::chrono::steady_clock::now();
      if (t != last) {
        last = t;
        since = wall;
      }
      return wall - since < std::chrono::seconds(kStillWall);
    }
    double last;
    std::chrono::steady_clock::time_point since;
  };

  // The virtual time since power-on, in seconds (-1 when there is no answer).
  double now() {
    const std::string t = control("time");
    off_ = t.find("(powered off)") != std::string::npos;
    if (t.rfind("ok ", 0) != 0) return -1;
    return std::strtod(t.c_str() + 3, nullptr);
  }
  // Lets `seconds` of virtual time pass (reading the console meanwhile).
  // However slow the host (a sanitizer build under a full suite runs a
  // virtual second of recording in tens of seconds of wall time), the
  // wait goes on while virtual time moves; only a camcorder whose clock
  // stands still for two minutes of wall time ends it, as a failure.
  bool run_for(double seconds) {
    const double start = now();
    if (start < 0) return false;
    Progress progress(start);
    for (double t = start; t >= 0 && t < start + seconds; t = now()) {
      if (!progress.moved(t, off_)) {
        if (!off_) ADD_FAILURE() << "virtual time stood still at " << t << " s for " << kStillWall << " s of wall time";
        return false;
      }
      if (!sim_->read_some(2)) return false;
    }
    return true;
  }
  // Waits until the console shows `text` after `from`, for at most
  // `seconds` of virtual time.
  bool wait_for(const std::string& text, std::size_t from, double seconds = 30) {
    const double start = now();
    Progress progress(start);
    while (log().find(text, std::min(from, mark())) == std::string::npos) {
      const double t = now();
      if (t < 0 || t > start + seconds || !progress.moved(t, off_) || !sim_->read_some(5))
        return log().find(text, std::min(from, mark())) != std::string::npos;
    }
    return true;
  }

  // Powered on to the record screen's live preview, its keys and touch
  // taken (touch comes 2 s after the first preview).
  bool ready(double seconds = 60, std::size_t from = 0) {
    if (!wait_for("App_Func_First_Preview()", from, seconds)) return false;
    const std::size_t first = log().find("App_Func_First_Preview()", from);
    if (!wait_for("HXC_Touch_Enable(1)", first, 10)) return false;
    return wait_for("app_timer_unregister(5)", log().find("HXC_Touch_Enable(1)", first), 5);
  }

  // The camcorder run until its console shows `text` (written from now
  // on), for at most `seconds` of virtual time: the exact time it was
  // shown at, or -1 (the command's answer in *answer). The simulator sees
  // its console before this side reads it: after a batch of commands with
  // an `until`, wait_for the text to read the console up to it.
  static std::string until_command(const std::string& text, double seconds) {
    return "until " + std::to_string(std::max(1L, long(std::ceil(seconds)))) + " " + text;
  }
  static double time_of(const std::string& answer) {
    return answer.rfind("ok ", 0) == 0 ? std::strtod(answer.c_str() + 3, nullptr) : -1;
  }
  double until(const std::string& text, double seconds = 30, std::string* answer = nullptr) {
    const std::size_t from = mark();
    const std::string a = control_together({until_command(text, seconds)})[0];
    if (answer) *answer = a;
    // The console read up to the text, which the simulator saw first.
    if (time_of(a) >= 0) wait_for(text, from, 5);
    return time_of(a);
  }

  // A key pressed, held `hold` seconds of virtual time (0.2 s at least) and
  // released, then `after` seconds; the console meanwhile. Keys of the
  // remote only (MODE, IR_*) send their frame at the press.
  // The press, the hold and the release go together, so that the hold is
  // exact however busy the host (the camcorder runs on between commands).
  std::string key(const std::string& name, double after = 1.0, double hold = 0.2) {
    const std::size_t from = mark();
    const long ms = std::lround(std::max(hold, 0.2) * 1000);
    const std::vector<std::string> a =
        control_together({"key press " + name, "run " + std::to_string(ms), "key release " + name});
    EXPECT_EQ(a[0], "ok") << name;
    EXPECT_EQ(a[2], "ok") << name;
    run_for(after);
    return since(from);
  }
  // A key pressed or released on its own (held through other keys, as the
  // shutter's half press is held through the full press).
  bool press(const std::string& name) { return ok("key press " + name); }
  bool release(const std::string& name) { return ok("key release " + name); }
  // A tap (100 ms) on the LCD at panel pixel (x, y), then `after` seconds.
  std::string touch(unsigned x, unsigned y, double after = 1.0) {
    const std::size_t from = mark();
    EXPECT_EQ(control("touch " + std::to_string(x) + " " + std::to_string(y)), "ok");
    run_for(after);
    return since(from);
  }

  // A movie recorded with the record key, `seconds` of virtual time between
  // the presses, until the record screen's preview is back: the console
  // from the first press on.
  std::string record(double seconds) {
    const std::size_t from = mark();
    key("RECORD", 0.2);
    EXPECT_TRUE(wait_for("created", from, 10)) << since(from);
    run_for(seconds);
    const std::size_t stop = mark();
    key("RECORD", 0.2);
    EXPECT_TRUE(wait_for(" closed (", stop, 20 + seconds / 2)) << tail();
    EXPECT_TRUE(wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << tail();
    run_for(1);
    return since(from);
  }
  // A photo with the shutter: the half press held for the focus, the full
  // press, both released, until the preview is back: the console meanwhile.
  std::string photo() {
    const std::size_t from = mark();
    EXPECT_TRUE(press("SHUT1"));
    run_for(1.0);
    key("SHUT2", 0.2);
    EXPECT_TRUE(release("SHUT1"));
    EXPECT_TRUE(wait_for("App_Rec_On_Mode_Capture_Complete()", from, 20)) << since(from);
    EXPECT_TRUE(wait_for("App_Rec_On_Mode_Preview()", from, 20)) << since(from);
    run_for(1);
    return since(from);
  }

  // A line typed at the console's shell: its output.
  std::string shell(const std::string& line) { return sim_->shell(line); }
  // Bytes typed at the console, nothing awaited (a line after which no
  // prompt comes, such as the shell's poweroff).
  void type(const std::string& bytes) { sim_->type(bytes); }
  bool shell_until(const std::string& line, const std::string& want) { return sim_->shell_until(line, want); }

  // The picture of video output ch now (an empty one when there is none).
  Screen screen(unsigned ch = 0) {
    const std::string png = home_ + "/screen" + std::to_string(ch) + "_" + std::to_string(++shots_) + ".png";
    Screen s;
    const std::string a = control("screen " + std::to_string(ch) + " " + png);
    EXPECT_EQ(a, "ok");
    if (a == "ok") {
      EXPECT_TRUE(dsp::read_png_rgb(png, s.w, s.h, s.rgb)) << png;
    }
    if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) unlink(png.c_str());
    return s;
  }

  // The line out into a WAV file from now on (the control socket's
  // speaker); its end, and what it played: a change of rate or channels
  // goes on in FILE-2.wav, FILE-3.wav and so on, all of which are heard.
  bool speaker_on(const std::string& wav) { return ok("speaker " + wav); }
  Heard speaker_off(const std::string& wav) {
    EXPECT_EQ(control("speaker off"), "ok");
    Heard all;
    double crossings = 0;
    const std::string stem = wav.size() > 4 ? wav.substr(0, wav.size() - 4) : wav;
    for (int k = 1; k < 10; ++k) {
      const std::string f = k == 1 ? wav : stem + "-" + std::to_string(k) + ".wav";
      const std::string b = systest::read_file(f);
      if (b.empty()) break;
      const Heard h = heard_wav(b);
      all.seconds += h.seconds;
      crossings += h.hz * 2 * h.seconds;
      if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) unlink(f.c_str());
    }
    all.hz = all.seconds > 0 ? crossings / 2 / all.seconds : 0;
    return all;
  }

  // A PC program that talks to the control socket itself (vireo-usb): the
  // journey's own connection is given up meanwhile and the console read
  // while it runs. Its exit status (-1 when it did not end within the
  // wall-time bound); what it printed in *out.
  int program(const std::string& cmd, std::string* out = nullptr) {
    sim_->disconnect();
    const std::string printed = home_ + "/program.out";
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", (cmd + " >" + printed + " 2>&1").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return -1;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(sim_->wall_bound());
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > bound) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
      }
      sim_->read_some(20);
    }
    if (out) *out = systest::read_file(printed);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::string& socket_path() const { return sock_; }

  // The simulator's resident memory in KiB (0 when it cannot be read).
  long rss_kib() const {
    if (sim_->pid() <= 0) return 0;
    const std::string status = systest::read_file("/proc/" + std::to_string(sim_->pid()) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
  }

  // Switched off and the program ended, as its owner quits it (the card
  // written back and left clean): the exit status.
  int quit() {
    running_ = false;
    if (control("quit") != "ok") return -1;
    return sim_->finish();
  }

 private:
  std::string home_, sock_, card_;
  bool keep_home_ = false;
  std::unique_ptr<systest::SimRun> sim_;
  bool running_ = true;
  bool off_ = false;  // the last time answer said the camcorder is switched off
  unsigned shots_ = 0;
};

}  // namespace journey
