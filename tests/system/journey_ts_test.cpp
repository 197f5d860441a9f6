// Transport-stream movies on the whole camcorder: the shell's `t app
// muxfmt` chooses the AVCHD (.MTS) or TS container and its sound (AC-3,
// AAC or the big-endian LPCM of Blu-ray), the record key records
// a few seconds, and the file on the card is a transport stream that
// ffprobe lists with its program's streams (the HDMV registration of an
// AVCHD clip) and ffmpeg decodes without an error, the AVCHD clip with its
// clip information file beside it, whose entry points name the clip's I
// pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

uint32_t be(const std::string& b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n && at + i < b.size(); ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The clip information file's entry points, read by the test's own walk
// of its EP map: every one names a packet of the clip that starts a video
// PES (PID 0x1011) whose PTS is the PTS of an I picture as ffprobe finds
// them, and there is one for each I picture.
void expect_entry_points_at_the_i_pictures(const std::string& clip, const std::string& ifo,
                                           const std::string& clip_file) {
  ASSERT_GE(ifo.size(), 40u);
  EXPECT_EQ(ifo.substr(0, 4), "HDMV");
  const uint32_t cpi = be(ifo, 16, 4);
  ASSERT_LT(cpi + 24, ifo.size());
  ASSERT_GE(static_cast<uint8_t>(ifo[cpi + 7]), 1u) << "one stream of entry points";
  EXPECT_EQ(be(ifo, cpi + 8, 2), 0x1011u);
  const uint32_t coarse = (be(ifo, cpi + 11, 1) & 3u) << 14 | be(ifo, cpi + 12, 1) << 6 | be(ifo, cpi + 13, 1) >> 2;
  const uint32_t fine = (be(ifo, cpi + 13, 1) & 3u) << 16 | be(ifo, cpi + 14, 2);
  const uint32_t map = cpi + 6 + be(ifo, cpi + 16, 4);
  const uint32_t fine_at = map + be(ifo, map, 4), coarse_at = map + 4;
  ASSERT_LE(fine_at + 4 * fine, ifo.size());
  std::vector<uint64_t> i_pts;
  const std::string frames = journey::output_of(
      "ffprobe -v error -select_streams v:0 -show_frames -show_entries "
      "frame=pict_type,pts -of csv=p=0 " +
      clip_file);
  std::istringstream in(frames);
  for (std::string line; std::getline(in, line);)
    if (line.find(",I") != std::string::npos) i_pts.push_back(std::stoull(line.substr(0, line.find(','))));
  ASSERT_FALSE(i_pts.empty()) << frames;
  EXPECT_EQ(fine, i_pts.size()) << "an entry point for each I picture";
  uint32_t c = 0;
  for (uint32_t i = 0; i < fine; ++i) {
    while (c + 1 < coarse && (be(ifo, coarse_at + 8 * (c + 1), 4) >> 14) <= i) ++c;
    const uint32_t spn = (be(ifo, coarse_at + 8 * c + 4, 4) & ~0x1ffffu) | (be(ifo, fine_at + 4 * i, 4) & 0x1ffffu);
    const std::size_t at = std::size_t(spn) * 192 + 4;
    ASSERT_LT(at + 188, clip.size() + 1) << "entry point " << i;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(clip.data() + at);
    ASSERT_EQ(p[0], 0x47) << "entry point " << i;
    EXPECT_TRUE((p[1] & 0x40) != 0) << "entry point " << i << " starts a PES";
    EXPECT_EQ(uint32_t(p[1] & 0x1f) << 8 | p[2], 0x1011u) << "entry point " << i;
    const uint8_t* pes = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    ASSERT_EQ(pes[7] & 0x80, 0x80) << "entry point " << i << ": a PTS";
    const uint8_t* t = pes + 9;
    const uint64_t pts = (uint64_t(t[0] >> 1 & 7) << 30) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] >> 1) << 15) |
                         (uint64_t(t[3]) << 7) | (t[4] >> 1);
    if (i < i_pts.size()) {
      EXPECT_EQ(pts, i_pts[i]) << "entry point " << i;
    }
  }
}

struct Container {
  const char* name;
  const char* muxfmt;  // the shell's `t app muxfmt` arguments
  const char* ext;
  uint32_t unit;      // bytes of a packet as stored
  const char* audio;  // ffprobe's name of the sound
};

const Container kContainers[] = {
    {"mts_ac3", "0x1002", "MTS", 192, "ac3"},
    {"ts_ac3", "0x1000", "TS", 188, "ac3"},
    {"ts_aac", "0x1000 aac", "TS", 188, "aac"},
    {"mts_lpcm", "0x1002 lpcm", "MTS", 192, "pcm_bluray"},
    {"ts_lpcm", "0x1000 lpcm", "TS", 188, "pcm_bluray"},
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class TsJourney : public ::testing::TestWithParam<Container> {};

TEST_P(TsJourney, TheRecordedStreamProbesAndDecodes) {
  const Container& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell(std::string("t app muxfmt ") + c.muxfmt);
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  cam.record(4);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  std::string report;
  EXPECT_TRUE(cam.card().fsck_clean(&report)) << report;
  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA")) << cam.tail();
  const std::string file = cam.home() + "/movie." + c.ext;
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const std::string bytes = systest::read_file(file);
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % c.unit, 0u);
  if (c.unit == 192) {
    EXPECT_EQ(bytes.size() % 6144, 0u) << "whole 6144-byte blocks";
  }
  for (std::size_t at = c.unit - 188; at < bytes.size(); at += c.unit)
    ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0x47) << "sync byte of packet " << at / c.unit;
  const std::string probe = journey::output_of("ffprobe -v error -show_programs -show_streams " + file);
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("codec_name=") + c.audio), std::string::npos) << probe;
  EXPECT_NE(probe.find("program_num=1"), std::string::npos) << probe;
  if (c.unit == 192) {
    const std::string trace = journey::output_of("ffprobe -v trace " + file, nullptr, true);
    EXPECT_NE(trace.find("HDMV"), std::string::npos) << "the HDMV registration descriptor";
    const std::string base = movies[0].substr(0, movies[0].rfind('.'));
    const std::vector<std::string> ifos = cam.card().files("/DCIM/100MEDIA", "IFO");
    ASSERT_EQ(ifos.size(), 1u) << "the clip information file of " << base << ": "
                               << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
    EXPECT_EQ(ifos[0], base + ".IFO");
    const std::string ifo = cam.home() + "/movie.IFO";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + ifos[0], ifo));
    expect_entry_points_at_the_i_pictures(bytes, systest::read_file(ifo), file);
  }
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NEAR(p.duration, 4, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, TsJourney, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Journeys of the owner who watches the transport-stream movies the
// camcorder recorded, a row for each container: two clips recorded while
// the microphone hears a tone (a higher one for the second) hold their
// tones as ffmpeg decodes them, and right after the recording the
// record/play key reviews the second clip from its first picture to its
// end, in its length of virtual time, with its tone on the line out; the
// end the player takes for the clip is where its last picture ends (as
// many frame times as ffmpeg decodes pictures).
struct Watch {
  const char* name;
  const char* muxfmt;  // the shell's `t app muxfmt` arguments
  const char* ext;
};

const Watch kWatches[] = {
    {"mts_ac3", "0x1002", "MTS"},
    {"ts_aac", "0x1000 aac", "TS"},
};
void PrintTo(const Watch& w, std::ostream* os) { *os << w.name; }

class TsWatchJourney : public ::testing::TestWithParam<Watch> {};

TEST_P(TsWatchJourney, TheClipsHoldTheirSoundAndTheReviewPlaysIt) {
  const Watch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  ASSERT_EQ(cam.control("mic tone:440"), "ok");
  cam.record(4);
  ASSERT_EQ(cam.control("mic tone:880"), "ok");
  cam.record(3);
  ASSERT_EQ(cam.control("mic off"), "ok");
  // The clips on the card hold their tones, as ffmpeg decodes them.
  const std::vector<std::string> clips = cam.card().files("/DCIM/100MEDIA", w.ext);
  ASSERT_EQ(clips.size(), 2u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  double seconds = 0;                // the second clip's length, as ffprobe reads it
  uint64_t pictures = 0, ticks = 0;  // its pictures, as ffmpeg decodes them, and their 90 kHz frame time
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string file = cam.home() + "/clip" + std::to_string(i) + "." + w.ext, wav = file + ".wav";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + clips[i], file));
    const journey::Probe p = journey::probe(file);
    ASSERT_TRUE(p.ok) << p.error;
    seconds = p.duration;
    if (i + 1 == clips.size()) {
      std::string err;
      int n = -1;
      ASSERT_TRUE(journey::decodes_to_end(file, &err, &n)) << err;
      unsigned long long num = 0, den = 0;
      const std::string rate = journey::output_of(
          "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + file);
      ASSERT_EQ(std::sscanf(rate.c_str(), "%llu/%llu", &num, &den), 2) << rate;
      ASSERT_GT(num, 0u) << rate;
      pictures = static_cast<uint64_t>(n);
      ticks = 90000 * den / num;
    }
    ASSERT_TRUE(journey::sh("ffmpeg -nostdin -loglevel error -y -i " + file + " -map 0:a:0 " + wav)) << clips[i];
    const journey::Heard tone = journey::heard_wav(systest::read_file(wav));
    EXPECT_NEAR(tone.hz, i == 0 ? 440 : 880, 30) << clips[i];
    unlink(file.c_str());
    unlink(wav.c_str());
  }

  // The review of the second clip.
  const std::string review = cam.home() + "/review.wav";
  ASSERT_TRUE(cam.speaker_on(review));
  const std::size_t from = cam.mark();
  const double t0 = cam.now();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  const double reviewed = cam.now() - t0;
  const journey::Heard h = cam.speaker_off(review);
  const std::string played = cam.since(from);
  const std::size_t eos = played.find("DMGR: demux eos ");
  ASSERT_NE(eos, std::string::npos) << played;
  EXPECT_EQ(std::strtoull(played.c_str() + eos + 16, nullptr, 10), pictures * ticks)
      << "the clip ends with its last picture (" << pictures << " pictures of " << ticks << " ticks)\n"
      << played;
  // Its end comes after its length of virtual time, not much later (the
  // span holds what the harness took to see the end, as for the other
  // containers' movies).
  EXPECT_GT(reviewed, 0.95 * seconds) << cam.since(from);
  EXPECT_LT(reviewed, 1.5 * seconds + 3) << cam.since(from);
  EXPECT_GT(h.seconds, 2.0) << "the second clip's sound on the line out\n" << cam.since(from);
  EXPECT_NEAR(h.hz, 880, 40) << cam.since(from);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// The owner steps back from the reviewed clip to the first one with Left,
// plays it with Enter (its own tone on the line out), pauses and resumes
// it with Enter (the sound goes on, the audio decoder never runs dry), and
// scans it with the remote's fast-forward key: the scan shows I pictures
// alone, which decode without a fault, and released the clip plays on from
// where the scan took it to its end.
TEST_P(TsWatchJourney, LeftEnterPauseResumeAndFastForward) {
  const Watch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  // The first clip is long enough that the scan, which goes on until the
  // release is taken, stays clear of its end.
  ASSERT_EQ(cam.control("mic tone:440"), "ok");
  cam.record(12);
  ASSERT_EQ(cam.control("mic tone:880"), "ok");
  cam.record(3);
  ASSERT_EQ(cam.control("mic off"), "ok");
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  cam.run_for(1);

  // Left: the first clip.
  from = cam.mark();
  cam.key("LEFT", 1.5);
  const std::string first = std::string("IMAG0001.") + w.ext;
  ASSERT_TRUE(cam.wait_for("app_pback_open(", from, 10)) << cam.since(from);
  EXPECT_NE(cam.since(from).find(first), std::string::npos) << cam.since(from);
  // Enter plays it, Enter pauses, Enter resumes.
  const std::string wav = cam.home() + "/first.wav";
  ASSERT_TRUE(cam.speaker_on(wav));
  from = cam.mark();
  cam.key("ENTER", 2.0);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 5)) << cam.since(from);
  cam.key("ENTER", 1.0);
  ASSERT_TRUE(cam.wait_for("curr_file.mode=0]", from, 5)) << cam.since(from);
  // Held 2 s: the clip's start and its resume each read the stream ahead
  // before the sound comes (more of it at the full 12 Mbit/s).
  cam.key("ENTER", 2.0);
  ASSERT_TRUE(cam.wait_for("curr_file.mode=1]", from, 5)) << cam.since(from);
  const journey::Heard h = cam.speaker_off(wav);
  std::string log = cam.since(from);
  EXPECT_EQ(log.find("C0000003"), std::string::npos) << "the clip plays on\n" << log;
  EXPECT_GT(h.seconds, 2.5) << log;
  EXPECT_NEAR(h.hz, 440, 40) << "the first clip's tone\n" << log;
  for (const char* fault : {"PCM Empty", "RUN_TIME_ERROR", "error while decoding", "force_stop"})
    EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;

  // Fast forward pressed and released: the scan, then play on to the end.
  from = cam.mark();
  cam.key("IR_FF", 0.5);
  ASSERT_TRUE(cam.wait_for("PB_Video_Func_FF(1)", from, 5)) << cam.since(from);
  const std::size_t released = cam.mark();
  ASSERT_TRUE(cam.wait_for("PLYR_VIDEO: hit target vpts", released, 5)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 10)) << cam.since(from);
  log = cam.since(from);
  EXPECT_NE(log.find("PB_Video_Func_FF(0)"), std::string::npos) << log;
  for (const char* fault :
       {"non-existing PPS", "RUN_TIME_ERROR", "error while decoding", "illegal short term", "force_stop"})
    EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// The owner holds the remote's fast-forward key through the end of the
// clip and lets it go only after the scan has read the clip's last
// picture: the playback ends (its end message) within a few seconds of
// the release, as when the scan runs into the end while the key is held.
TEST_P(TsWatchJourney, FastForwardHeldPastTheEndEndsThePlayback) {
  const Watch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  cam.record(5);
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  cam.run_for(1);
  // Enter plays the clip again; a second in, the key goes down.
  from = cam.mark();
  cam.key("ENTER", 1.0);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 5)) << cam.since(from);
  from = cam.mark();
  ASSERT_TRUE(cam.press("IR_FF"));
  ASSERT_TRUE(cam.wait_for("PB_Video_Func_FF(0)", from, 5)) << cam.since(from);
  // Held until the scan has read the clip to its end, and a while more.
  ASSERT_TRUE(cam.wait_for("video eos", from, 20)) << cam.since(from);
  cam.run_for(1.5);
  const std::size_t released = cam.mark();
  ASSERT_TRUE(cam.release("IR_FF"));
  EXPECT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 5)) << "the playback ends\n" << cam.since(from);
  cam.run_for(0.5);
  const std::string log = cam.since(released);
  for (const char* fault : {"miss target vpts", "RUN_TIME_ERROR", "error while decoding", "force_stop"})
    EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << cam.since(from);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// The owner plays the clip, rewinds it with the remote's rewind key held
// back past its first picture: the scan shows I pictures alone, each
// decoding without a fault, and the playback ends at the clip's start
// within a few seconds of the scan reaching it.
TEST_P(TsWatchJourney, RewindHeldToTheStartEndsThePlayback) {
  const Watch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  cam.record(10);
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  cam.run_for(1);
  from = cam.mark();
  cam.key("ENTER", 6.0);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 5)) << cam.since(from);
  from = cam.mark();
  ASSERT_TRUE(cam.press("IR_RR"));
  ASSERT_TRUE(cam.wait_for("PB_Video_Func_RR(0)", from, 5)) << cam.since(from);
  // Held until the scan has gone back to the first picture, and a while more.
  ASSERT_TRUE(cam.wait_for("video eos", from, 20)) << cam.since(from);
  cam.run_for(1.0);
  ASSERT_TRUE(cam.release("IR_RR"));
  EXPECT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 5)) << "the playback ends\n" << cam.since(from);
  cam.run_for(0.5);
  const std::string log = cam.since(from);
  for (const char* fault : {"miss target vpts", "non-existing PPS", "RUN_TIME_ERROR", "error while decoding",
                            "illegal short term", "force_stop", "mem allocate fail"})
    EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

INSTANTIATE_TEST_SUITE_P(Containers, TsWatchJourney, ::testing::ValuesIn(kWatches),
                         [](const ::testing::TestParamInfo<Watch>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The owner deletes the reviewed AVCHD clip from the playback screen
// (Delete, Left twice to Yes, Enter): the clip goes from the card with its
// clip information file, the other clip stays whole, and the card checks
// clean.
TEST(TsDeleteJourney, DeletingAClipRemovesItsClipInformation) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell("t app muxfmt 0x1002");
  ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
  cam.record(2);
  cam.record(2);
  const std::vector<std::string> before = cam.card().list("/DCIM/100MEDIA");
  ASSERT_EQ(cam.card().files("/DCIM/100MEDIA", "MTS").size(), 2u) << ::testing::PrintToString(before);
  ASSERT_EQ(cam.card().files("/DCIM/100MEDIA", "IFO").size(), 2u) << ::testing::PrintToString(before);
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  cam.run_for(1);
  from = cam.mark();
  cam.key("IR_DELETE", 0.5);
  cam.key("LEFT", 0.5);
  cam.key("LEFT", 0.5);
  cam.key("ENTER", 0.5);
  ASSERT_TRUE(cam.wait_for("n_PBVideo_Deleting=0", from, 20)) << cam.since(from);
  cam.run_for(1);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::vector<std::string> after = cam.card().list("/DCIM/100MEDIA");
  EXPECT_EQ(after, (std::vector<std::string>{"IMAG0001.IFO", "IMAG0001.MTS"}))
      << "before: " << ::testing::PrintToString(before);
  std::string report;
  EXPECT_TRUE(cam.card().fsck_clean(&report)) << report;
}

}  // namespace
