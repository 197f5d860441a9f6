// Journeys of the sound around the camcorder: a movie recorded while the
// microphone hears speech holds that speech, and what the camcorder plays
// back through its line out is what ffmpeg decodes from the same movie; a
// clap in front of the camcorder is seen and heard at the same time of the
// movie in every container; sounds the microphone cannot take are refused
// before anything starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// Mono 16-bit samples at 48 kHz.
using Pcm = std::vector<int16_t>;

// The first audio track of a file (a movie, a WAV) as ffmpeg decodes it,
// mixed to mono at 48 kHz; empty when ffmpeg cannot.
Pcm decode_mono(const std::string& file, const std::string& dir) {
  const std::string raw = dir + "/decoded.raw";
  Pcm out;
  if (!journey::sh("ffmpeg -nostdin -loglevel error -y -i " + file + " -map 0:a:0 -ac 1 -ar 48000 -f s16le " + raw))
    return out;
  const std::string b = systest::read_file(raw);
  out.resize(b.size() / 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  unlink(raw.c_str());
  return out;
}

// Where `ref` best lines up inside `got`: the lag (in samples of `got`) at
// which ref[i] matches got[i + lag], searched from 0 to max_lag, first on
// 1 ms envelopes, then sample by sample around the best of those.
long best_lag(const Pcm& got, const Pcm& ref, long max_lag) {
  constexpr long kStep = 48;
  auto envelope = [](const Pcm& p) {
    std::vector<double> e(p.size() / kStep);
    for (std::size_t k = 0; k < e.size(); ++k) {
      double s = 0;
      for (long i = 0; i < kStep; ++i) s += std::abs(double(p[k * kStep + std::size_t(i)]));
      e[k] = s / kStep;
    }
    return e;
  };
  const std::vector<double> eg = envelope(got), er = envelope(ref);
  auto score = [](const auto& a, const auto& b, long lag, long n) {
    double ab = 0, bb = 0, aa = 0;
    for (long i = 0; i < n; ++i) {
      const double x = double(b[std::size_t(i)]), y = double(a[std::size_t(i + lag)]);
      ab += x * y;
      aa += y * y;
      bb += x * x;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1.0;
  };
  long coarse = 0;
  double best = -2;
  for (long lag = 0; lag <= max_lag / kStep; ++lag) {
    const long n = std::min<long>(long(er.size()), long(eg.size()) - lag);
    if (n < 100) break;
    const double s = score(eg, er, lag, n);
    if (s > best) {
      best = s;
      coarse = lag * kStep;
    }
  }
  long fine = coarse;
  best = -2;
  for (long lag = std::max(0l, coarse - 2 * kStep); lag <= coarse + 2 * kStep; ++lag) {
    const long n = std::min<long>(long(ref.size()), long(got.size()) - lag);
    if (n < 4800) break;
    const double s = score(got, ref, lag, n);
    if (s > best) {
      best = s;
      fine = lag;
    }
  }
  return fine;
}

// The signal-to-noise ratio in dB of got[lag + i] against ref[i] over the
// samples from `skip` to the end of either less `skip`, with the gain that
// fits best (a level set by the recording path is not an error).
double snr_db(const Pcm& got, const Pcm& ref, long lag, long skip) {
  const long n = std::min<long>(long(ref.size()), long(got.size()) - lag) - skip;
  double xy = 0, xx = 0, yy = 0;
  for (long i = skip; i < n; ++i) {
    const double x = ref[std::size_t(i)], y = got[std::size_t(i + lag)];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  if (xx <= 0 || n <= skip) return -99;
  const double g = xy / xx;
  const double noise = yy - 2 * g * xy + g * g * xx;
  return noise > 0 ? 10 * std::log10(g * g * xx / noise) : 99;
}

// Speech the microphone hears: espeak-ng's voice (no part of it repeated,
// so that it lines up in one place only), made 48 kHz mono 16-bit by sox
// and cut or padded to `seconds`; "" or why it could not be made.
std::string make_speech(const std::string& wav, double seconds) {
  const std::string voice = wav + ".voice.wav";
  if (!journey::sh("espeak-ng -s 150 -w " + voice +
                   " 'The camcorder records what its microphone hears. Seven silver swans swam south in the "
                   "summer sun, and the quick brown fox jumps over the lazy dog. One two three four five six "
                   "seven eight nine ten. A sailor went to sea to see what he could see, but all that he could "
                   "see was the bottom of the deep blue sea. Peter Piper picked a peck of pickled peppers, "
                   "and where is the peck that Peter picked?' 2>/dev/null"))
    return "espeak-ng (package espeak-ng) could not speak";
  if (!journey::sh("sox " + voice + " -r 48000 -c 1 -b 16 " + wav + " pad 0.3 " + std::to_string(seconds) + " trim 0 " +
                   std::to_string(seconds) + " 2>/dev/null"))
    return "sox (package sox) could not resample the speech";
  unlink(voice.c_str());
  return "";
}

struct Container {
  const char* name;
  int muxfmt;  // the shell's `t app muxfmt` code; -1: the camcorder's default
  const char* ext;
};

const Container kContainers[] = {
    {"avi", -1, "AVI"},
    {"mp4", 3, "MP4"},
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class MicJourney : public ::testing::TestWithParam<Container> {};

// Ten seconds recorded while the microphone hears speech (given on the
// control socket just before the record key): ffmpeg's decode of the
// movie's sound is that speech at 30 dB or more once the delay is taken
// out. Played back on the camcorder with the line out going to a WAV
// file, what it plays is ffmpeg's decode of the movie at 30 dB or more.
TEST_P(MicJourney, TheMovieHoldsTheSpeechAndTheLineOutPlaysIt) {
  const Container& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string speech = cam.home() + "/speech.wav";
  ASSERT_EQ(make_speech(speech, 16), "");
  if (c.muxfmt >= 0) {
    const std::string set = cam.shell("t app muxfmt " + std::to_string(c.muxfmt));
    ASSERT_NE(set.find("app muxfmt: format 0x" + std::to_string(c.muxfmt)), std::string::npos) << set;
  }
  ASSERT_EQ(cam.control("mic " + speech), "ok");
  cam.record(10);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 1u);
  const std::string file = cam.home() + "/movie." + c.ext;
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const Pcm movie = decode_mono(file, cam.home());
  ASSERT_GT(movie.size(), 48000u * 9) << "the movie's sound as ffmpeg decodes it";
  const Pcm heard = decode_mono(speech, cam.home());
  // The speech began a little before the record key: the movie starts
  // within its first four seconds.
  const long lag_in_speech = best_lag(heard, Pcm(movie.begin() + 48000, movie.begin() + 48000 * 8), 48000 * 5);
  const Pcm from_speech(heard.begin() + lag_in_speech, heard.end());
  const long lag = best_lag(movie, from_speech, 48000);
  EXPECT_GE(snr_db(movie, from_speech, lag, 4800), 30.0)
      << "the movie's sound against the speech from " << lag_in_speech / 48.0 << " ms";

  // Played on the camcorder: its line out into a WAV file.
  Camcorder::Options o;
  o.card = cam.card().image();
  const std::string played = cam.home() + "/line_out.wav";
  Camcorder again(o);
  ASSERT_TRUE(again.ready()) << again.tail();
  ASSERT_EQ(again.control("speaker " + played), "ok");
  std::size_t from = again.mark();
  again.key("IR_RETURN");
  ASSERT_TRUE(again.wait_for("_Start()", from, 10)) << again.since(from);
  if (again.since(from).find("PB_Video_Start()") == std::string::npos) {
    ASSERT_TRUE(again.wait_for("App_PB_Main_Start()", from, 10));
    again.key("LEFT");
    from = again.mark();
    again.key("ENTER");
  }
  ASSERT_TRUE(again.wait_for("HXC_GUI_Playback_VideoRes(", from, 60)) << again.tail();
  again.run_for(2);
  from = again.mark();
  again.key("ENTER");
  ASSERT_TRUE(again.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << again.tail();
  ASSERT_EQ(again.control("speaker off"), "ok");
  Pcm line = decode_mono(played, cam.home());
  ASSERT_GT(line.size(), 48000u * 9) << "what the line out played";
  // The line out may begin before the movie's sound or a little into it:
  // two seconds of silence ahead of it let the search go both ways.
  line.insert(line.begin(), 96000, 0);
  const Pcm head(movie.begin() + 4800, movie.end() - 4800);
  const long at = best_lag(line, head, 48000 * 6);
  EXPECT_GE(snr_db(line, head, at, 48000), 30.0)
      << "the line out against ffmpeg's decode, from " << (at - 96000) / 48.0 << " ms";
  // The line out played the movie's sound from its start (head begins
  // 0.1 s into it).
  EXPECT_GE(at - 96000, -4800) << "the line out began " << (96000 - at) / 48.0 - 100 << " ms into the movie";
  EXPECT_EQ(again.quit(), 0) << again.tail();
}

INSTANTIATE_TEST_SUITE_P(Containers, MicJourney, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

// The number after `key` in `text` (the first `key`), -1 when there is none.
double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The time (seconds of the movie) of the brightest picture of a movie's
// video and its mean luma; -1 when ffmpeg cannot read it. An ISO movie's
// pictures are at their presentation times with the edit list applied, as
// players show them. An AVI has no presentation times: its pictures follow
// each other a frame apart from the first, in display order (ffmpeg's own
// times for them carry its decoder's B-picture reorder delay on top).
double brightest_picture(const std::string& file, const std::string& dir, bool avi, double* luma) {
  const std::string stats = dir + "/yavg.txt";
  *luma = 0;
  if (!journey::sh("ffmpeg -nostdin -loglevel error -copyts -i " + file +
                   " -map 0:v:0 -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats +
                   " -f null -"))
    return -1;
  const std::string rate = journey::output_of(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=r_frame_rate -of default=nw=1:nk=1 " +
      file);
  const double num = std::strtod(rate.c_str(), nullptr);
  const std::size_t slash = rate.find('/');
  const double den = slash == std::string::npos ? 1 : std::strtod(rate.c_str() + slash + 1, nullptr);
  if (num <= 0 || den <= 0) return -1;
  const std::string ys = systest::read_file(stats);
  double at = -1, pts = -1, index = -1;
  for (std::size_t from = 0; from < ys.size();) {
    std::size_t e = ys.find('\n', from);
    if (e == std::string::npos) e = ys.size();
    const std::string line = ys.substr(from, e - from);
    from = e + 1;
    if (line.find("pts_time:") != std::string::npos) {
      pts = number_after(line, "pts_time:");
      index = number_after(line, "frame:");
    }
    const double y = number_after(line, "YAVG=");
    if (y > *luma) {
      *luma = y;
      at = avi ? index * den / num : pts;
    }
  }
  unlink(stats.c_str());
  return at;
}

// The time (seconds of the movie, as ffmpeg presents it) at which a
// movie's sound first rises above -40 dBFS after at least a second of
// silence; -1 when it never does.
double first_sound(const std::string& file) {
  int st = 0;
  const std::string heard = journey::output_of(
      "ffmpeg -nostdin -copyts -i " + file + " -map 0:a:0 -af silencedetect=n=-40dB:d=1 -f null -", &st, true);
  return st == 0 ? number_after(heard, "silence_end: ") : -1;
}

struct Clapped {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code
  const char* ext;
};

const Clapped kClapped[] = {
    {"avi", 25, "AVI"},
    {"mp4", 3, "MP4"},
    {"mov", 2, "MOV"},
    {"iso", 1, "MP4"},
};

void PrintTo(const Clapped& c, std::ostream* os) { *os << c.name; }

class ClapJourney : public ::testing::TestWithParam<Clapped> {};

// A clap in front of the camcorder three seconds into a recording (the
// control socket's clap: the scene white for one frame, a click the
// microphone hears at that frame's time), in the first movie after the
// power-on and in the next one: on the movie's time line (its edit lists
// applied) the white picture and the start of the click are at the same
// time, within one frame (a person notices sound 45 ms early or 125 ms
// late).
TEST_P(ClapJourney, TheClapIsSeenAndHeardAtTheSameTimeOfTheMovie) {
  const Clapped& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell("t app muxfmt " + std::to_string(c.code));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", c.code);
  ASSERT_NE(set.find(std::string("app muxfmt: format ") + hex), std::string::npos) << set;
  // Two movies: the first after the power-on and another after it.
  for (int movie = 0; movie < 2; ++movie) {
    const std::size_t from = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
    cam.run_for(3);
    ASSERT_EQ(cam.control("clap"), "ok");
    cam.run_for(3);
    const std::size_t stop = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.tail();
    cam.run_for(1);
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 2u);
  for (const std::string& name : movies) {
    const std::string file = cam.home() + "/" + name;
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + name, file));
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(file, &err)) << name << ": " << err;
    double luma = 0;
    const double flash = brightest_picture(file, cam.home(), std::string(c.ext) == "AVI", &luma);
    ASSERT_GT(luma, 200) << "no white picture in " << name;
    const double click = first_sound(file);
    ASSERT_GT(click, 0) << "no click in the sound of " << name;
    std::printf("%s: the click at %.4f s, the flash at %.4f s: the sound %+.1f ms after the picture\n", name.c_str(),
                click, flash, (click - flash) * 1000);
    // Within one frame of the sound's coding (1024 samples at 48 kHz).
    EXPECT_NEAR(click - flash, 0.0, 1024.0 / 48000)
        << name << ": the click at " << click << " s of the movie, the flash at " << flash << " s: the sound is "
        << (click - flash) * 1000 << " ms late";
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ClapJourney, ::testing::ValuesIn(kClapped),
                         [](const ::testing::TestParamInfo<Clapped>& i) { return std::string(i.param.name); });

// A sound the microphone cannot take, given on the command line: a clear
// error, exit status 2, and nothing started (no NAND image made).
struct BadSound {
  const char* name;
  const char* make;  // shell command making $F ("" for none)
  const char* file;  // the file name given to --mic
  const char* says;  // in the error
};

const BadSound kBadSounds[] = {
    {"missing_file", "", "none.wav", "no such file"},
    {"not_a_wav", "echo not a sound > $F", "text.wav", "not a WAV file"},
    {"three_channels", "sox -n -r 48000 -c 3 -b 16 $F synth 1 sine 440", "three.wav", "3 channels"},
    {"eight_bit", "sox -n -r 48000 -c 2 -b 8 $F synth 1 sine 440", "eight.wav", "8-bit samples"},
    {"tone_out_of_range", "", "tone:5", "20 to 20000 Hz"},
};

void PrintTo(const BadSound& b, std::ostream* os) { *os << b.name; }

class BadMicSound : public ::testing::TestWithParam<BadSound> {};

TEST_P(BadMicSound, IsRefusedWithItsReasonAndNothingStarts) {
  const BadSound& b = GetParam();
  const std::string dir = systest::new_dir("vireo_journey_");
  ASSERT_FALSE(dir.empty());
  std::string file = b.file;
  if (file.rfind("tone:", 0) != 0) file = dir + "/" + file;
  if (*b.make) {
    std::string cmd = b.make;
    cmd.replace(cmd.find("$F"), 2, file);
    ASSERT_TRUE(journey::sh(cmd + " 2>/dev/null")) << cmd;
  }
  int status = 0;
  const std::string out = journey::output_of(
      std::string(VIREO_SIM_PATH) + " --no-pace --nand " + dir + "/nand.img --no-card --mic " + file + " --time 1",
      &status, true);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("vireo-sim: --mic "), std::string::npos) << out;
  EXPECT_NE(out.find(b.says), std::string::npos) << out;
  EXPECT_NE(access((dir + "/nand.img").c_str(), F_OK), 0) << "a NAND image was made";
  journey::sh("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Sounds, BadMicSound, ::testing::ValuesIn(kBadSounds),
                         [](const ::testing::TestParamInfo<BadSound>& i) { return std::string(i.param.name); });

}  // namespace
