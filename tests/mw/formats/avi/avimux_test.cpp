// The AVI muxer on a FAT32 image with x264 and ffmpeg fixtures: ffprobe's
// counts and rates, a silent ffmpeg decode, the video stream byte-equal to
// the fixture, a table of layouts (streams, maker data, thumbnail reserve,
// fields) with their list sizes and index places, the cut of the tail and
// the extension RIFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "src/mw/formats/avi/avimux.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"
#include "tests/support/shell_out.h"

namespace {

using avirig::Chunk;

// A missing tool is reported as a failure and not as a skip. ADD_FAILURE does not leave the
// function, so the false that follows is what makes the calling test return before it records. The
// search ends at the first tool that is missing.
bool tools() {
  for (const auto& [t, p] : {std::pair{"ffprobe", "ffmpeg"},
                             {"ffmpeg", "ffmpeg"},
                             {"x264", "x264"},
                             {"mkfs.fat", "dosfstools"},
                             {"fsck.fat", "dosfstools"}})
    if (!vtest::have_tool(t)) {
      ADD_FAILURE() << t << " is missing (Debian package " << p << ")";
      return false;
    }
  return true;
}

// Made on the first call and then shared by the tests of this process. The returned reference
// stays valid, which lets rec.video hold a plain pointer to it.
const isorig::Video& video_n15_m3() {
  static const isorig::Video v = isorig::make_video("avi_n15m3", 90, 160, 96, 15, 2);
  return v;
}
// The 3.2 s of sound outlast the 90 pictures of video_n15_m3(), which take 90 * 1001 / 30000 =
// 3.003 s. The tests of the muxer's trimming of sound at close depend on that surplus.
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("avi_aac", 3.2, 48000, 1);
  return a;
}

// With -count_frames ffprobe decodes the stream, so nb_read_frames is what could be read, while
// nb_frames is what the container states. If the tool fails the map is empty, and a lookup with []
// then gives an empty string that matches no expected value.
std::map<std::string, std::string> probe(const std::string& file, const std::string& stream) {
  const auto r = vtest::run_tool("ffprobe -v error -count_frames -select_streams " + stream +
                                 " -show_entries stream=codec_name,nb_read_frames,r_frame_rate,sample_rate,channels,"
                                 "duration,nb_frames -of default=nw=1 " +
                                 file);
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Builds the bytes a stream copy out of the AVI should give: the first access units in order, each
// with its pad. A count beyond the fixture ends at its last frame.
std::string fixture_stream(const isorig::Video& v, uint32_t frames) {
  std::string s;
  for (uint32_t i = 0; i < frames && i < v.frames.size(); ++i) {
    const auto& au = v.frames[i].au;
    s.append(au.begin(), au.end());
    // The outer % 4 turns a pad of 4 into 0: a unit of 13 bytes gets 3 zeros, one of 12 gets none.
    // Zero bytes after a NAL unit are legal in an H.264 byte stream, so decoders skip them.
    s.append((4 - au.size() % 4) % 4, '\0');  // the chunk's pad
  }
  return s;
}

// Returns a pointer into cs, so the vector must outlive the result. An empty list name matches a
// chunk of any list, and a null result means there are not enough matches.
const Chunk* find(const std::vector<Chunk>& cs, const std::string& id, const std::string& list = "", int nth = 0) {
  // nth is last in the condition, so it counts down just for chunks that match id and list: nth =
  // 1 passes over the first match and returns the second.
  for (const auto& c : cs)
    if (c.id == id && (list.empty() || c.list == list) && nth-- == 0) return &c;
  return nullptr;
}

TEST(AviMux, H264WithAacPlaysInFfmpeg) {
  if (!tools()) return;
  avirig::Rec rec;
  rec.video = &video_n15_m3();
  rec.audio = &aac();
  const auto res = avirig::record(rec);
  ASSERT_EQ(res.open_result, 0) << res.log;
  ASSERT_EQ(res.close_result, 0) << res.log;
  // These n pictures also bound the sound further down: 90 pictures last 3.003 s, one AAC frame
  // 1024 / 48000 = 0.0213 s, so at most 141 sound frames may stay.
  const uint32_t n = uint32_t(video_n15_m3().frames.size());
  auto v = probe(res.file, "v");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(n));
  EXPECT_EQ(v["r_frame_rate"], "30000/1001");
  auto a = probe(res.file, "a");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["nb_frames"], std::to_string(res.movie.acount));  // the audio stream header's length
  // The close lowers the count by one when audio outlasts video (this
  // recording's sound is longer than its pictures); that last chunk leaves
  // movi as a JUNK chunk of its size: the sound chunks ffmpeg reads, those
  // in movi, the stream header's length and the standard index's entries
  // agree.
  EXPECT_NE(res.log.find("==>audio duration > video duraion, acfno --"), std::string::npos) << res.log;
  EXPECT_EQ(a["nb_read_frames"], std::to_string(res.movie.acount));
  const std::vector<Chunk> cs = avirig::chunks(res.bytes);
  // JUNK is counted behind the start of movi alone, because the headers carry a JUNK chunk of
  // their own.
  uint32_t in_movi = 0, junk = 0;
  for (const auto& c : cs) {
    in_movi += c.id == "01wb";
    junk += c.id == "JUNK" && c.at > find(cs, "LIST", "movi")->at;
  }
  EXPECT_EQ(in_movi, res.movie.acount);
  EXPECT_EQ(junk, 1u) << "the left-out sound chunk";
  const Chunk* ix01 = find(cs, "ix01");
  ASSERT_NE(ix01, nullptr);
  // A standard index has its count of used entries 4 bytes into the payload, behind the 8-byte
  // chunk header, hence 12.
  EXPECT_EQ(avirig::le32(res.bytes, ix01->at + 12), res.movie.acount);
  // Audio stops with the video: at most one frame past it.
  EXPECT_LE(res.movie.acount * 1024.0 / 48000, n * 1001.0 / 30000 + 1024.0 / 48000);
  // Both the exit status and the error output are checked, since ffmpeg can print a decoding error
  // and still end with success.
  const auto dec = vtest::run_tool("ffmpeg -v error -xerror -i " + res.file + " -f null -");
  EXPECT_TRUE(dec.ok() && dec.err.empty()) << dec.err;
  const std::string es = fstest::scratch("avi_extract.264");
  // The copy does not re-encode, so a lost, reordered or changed access unit shows up as a byte
  // difference from the fixture.
  vtest::run_tool("ffmpeg -v error -y -i " + res.file + " -map 0:v -c copy -f h264 " + es);
  EXPECT_TRUE(fstest::read_file(es) == fixture_stream(video_n15_m3(), n)) << "extracted H.264 differs";
  const auto fsck = vtest::run_tool("fsck.fat -n " + res.image);
  EXPECT_TRUE(fsck.ok()) << fsck.out;
}

const isorig::Video& video_short() {
  static const isorig::Video v = isorig::make_video("avi_short", 45, 160, 96, 15, 2);
  return v;
}
// s is filled in while a is being made, on the first call. Later calls skip that step, so the
// samples per block are kept in a static and handed out each time.
const std::vector<std::vector<uint8_t>>& ima(uint32_t* spf) {
  static uint32_t s = 0;
  static const auto a = isorig::make_ima("avi_ima", 1.8, 48000, 1, &s);
  *spf = s;
  return a;
}

// One row of the layout test: what to record, then the expected list sizes. A list's size counts
// its 4-byte type but not its own 8-byte header.
struct Layout {
  const char* name;
  bool aac, ima;
  uint32_t misc;
  uint32_t udta;  // bytes of one maker-data entry (0 none)
  uint32_t thumb;
  uint32_t mode;
  uint32_t hdrl, info;
  const char* audio_codec;
};

TEST(AviMux, TheInstanceMaximumStaysWhileAnInstanceIsOpen) {
  if (!tools()) return;
  avirig::Rec rec;
  rec.video = &video_short();
  int set_result = 0, max_after = 0;
  // Asks for five instances in the middle of a recording and reads the maximum back. The answers
  // go to locals that outlive the recording and are judged after it.
  rec.on_open = [&] {
    set_result = fmt_avimux_set(nullptr, 0xb3002001, 5);
    max_after = fmt_avimux_get(nullptr, 0xb3002001, nullptr);
  };
  const auto res = avirig::record(rec);
  EXPECT_EQ(set_result, -1);
  EXPECT_EQ(max_after, 2);
  EXPECT_EQ(res.close_result, 0) << res.log;  // the open instance's record was left alone
  EXPECT_EQ(probe(res.file, "v")["nb_read_frames"], std::to_string(video_short().frames.size()));
}

TEST(AviMux, LayoutTable) {
  if (!tools()) return;
  // The sizes build on each other. A sound stream adds its 154-byte list and 8 bytes of header,
  // 396 + 162 = 558, and a data track adds 116 + 8, giving 682. Seven bytes of maker data add 8 +
  // 7 and one pad byte to INFO, 42 + 16 = 58.
  const Layout table[] = {
      {"video only", false, false, 0, 0, 0, 1, 396, 42, ""},
      {"+aac", true, false, 0, 0, 0, 1, 558, 42, "aac"},
      {"+ima", false, true, 0, 0, 0, 1, 558, 42, "adpcm_ima_wav"},
      {"+aac +1 data track", true, false, 1, 0, 0, 1, 682, 42, "aac"},
      {"maker data of odd size", true, false, 0, 7, 0, 1, 558, 58, "aac"},
      {"256 KB thumbnail reserve", true, false, 0, 0, AVIMUX_THUMB_RESERVE, 1, 558, 42, "aac"},
      {"two fields", true, false, 0, 0, 0, 2, 558, 42, "aac"},
  };
  // The entry's size comes from the table row, so a row must not ask for more than these 7 bytes.
  static const uint8_t note[7] = {'v', 'i', 'r', 'e', 'o', '-', '1'};
  for (const Layout& l : table) {
    SCOPED_TRACE(l.name);
    avirig::Rec rec;
    rec.video = &video_short();
    uint32_t spf = 0;
    if (l.aac) rec.audio = &aac();
    if (l.ima) {
      rec.audio = &ima(&spf);
      rec.audio_type = FMT_AUDIO_IMA_ADPCM;
      rec.audio_spf = spf;
    }
    for (uint32_t i = 0; i < l.misc; ++i) {
      std::vector<std::vector<uint8_t>> samples;
      for (int k = 0; k < 20; ++k) samples.push_back({uint8_t('a' + k), 'g', 'p', 's', uint8_t(k), 0, 1});  // odd size
      rec.misc.push_back(samples);
    }
    // A failed ASSERT in here leaves the lambda and not the test, so the recording would still go
    // on.
    rec.module_setup = [&] {
      if (l.udta) {
        avimux_udta_t u{0x4d414b52u, l.udta, note};
        ASSERT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), 0);
      }
      // Sent for a reserve of 0 too, so that each row states its own value.
      fmt_avimux_func(nullptr, AVIMUX_FUNC_THUMB, l.thumb);
    };
    rec.setup = [&](fmt_movie_t& m) { m.mode = static_cast<uint8_t>(l.mode); };
    const auto res = avirig::record(rec);
    ASSERT_EQ(res.close_result, 0) << res.log;
    const auto cs = avirig::chunks(res.bytes);
    const Chunk* hdrl = find(cs, "LIST", "hdrl");
    ASSERT_NE(hdrl, nullptr);
    EXPECT_EQ(hdrl->size, l.hdrl);
    const Chunk* vstrl = find(cs, "LIST", "strl");
    ASSERT_NE(vstrl, nullptr);
    EXPECT_EQ(vstrl->size, 272u);
    const Chunk* vprp = find(cs, "vprp");
    ASSERT_NE(vprp, nullptr);
    // A second field adds one 32-byte field record, 68 + 32 = 100, yet the stream list above is
    // expected at 272 bytes in both modes.
    EXPECT_EQ(vprp->size, l.mode >= 2 ? 100u : 68u);
    if (l.aac || l.ima) {
      const Chunk* astrl = find(cs, "LIST", "strl", 1);
      ASSERT_NE(astrl, nullptr);
      EXPECT_EQ(astrl->size, 154u);
    }
    if (l.misc) {
      // Index 2 counts on a sound stream before the data track, as in the table's one row with
      // data. A row with data and no sound would need index 1.
      const Chunk* mstrl = find(cs, "LIST", "strl", 2);
      ASSERT_NE(mstrl, nullptr);
      EXPECT_EQ(mstrl->size, 116u);
    }
    const Chunk* info = find(cs, "LIST", "INFO");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, l.info);
    const Chunk* junk = nullptr;
    for (const auto& c : cs)
      if (c.id == "JUNK" && c.at > info->at) {
        junk = &c;
        break;
      }
    ASSERT_NE(junk, nullptr);
    EXPECT_EQ(junk->size % 2, 0u);
    if (l.thumb) {
      // The reserve is a chunk inside the JUNK payload, with its tag at 8 and its size at 12. That
      // size leaves out the reserve's own 8-byte header, and the usual text follows right behind
      // the reserve.
      EXPECT_EQ(res.bytes.substr(junk->at + 8, 4), "\xa9thm");
      EXPECT_EQ(avirig::le32(res.bytes, junk->at + 12), l.thumb - 8);
      EXPECT_EQ(res.bytes.substr(junk->at + 8 + l.thumb, 4), "TSRA");
    } else {
      EXPECT_EQ(res.bytes.substr(junk->at + 8, 4), "TSRA");
    }
    // movi: the standard indexes first, then media; the head whole clusters.
    const Chunk* movi = find(cs, "LIST", "movi");
    ASSERT_NE(movi, nullptr);
    const Chunk* ix00 = find(cs, "ix00");
    ASSERT_NE(ix00, nullptr);
    // Twelve bytes are the LIST header, 8, and the list type, 4, so nothing lies between them and
    // the first index.
    EXPECT_EQ(ix00->at, movi->at + 12);
    const Chunk* first = find(cs, "00dc");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->at % res.cluster, 0u) << first->at;
    // Every super index points at its standard index.
    std::vector<std::string> ixs = {"ix00"};
    // Index names follow the stream number, so the data track is ix02 behind sound and ix01
    // without it.
    if (l.aac || l.ima) ixs.push_back("ix01");
    if (l.misc) ixs.push_back(l.aac || l.ima ? "ix02" : "ix01");
    for (size_t i = 0; i < ixs.size(); ++i) {
      // A super index has a 24-byte header before its first entry, which holds a 64-bit file
      // offset and then the size. The low half of the offset is enough for files this small.
      const Chunk* indx = find(cs, "indx", "", int(i));
      const Chunk* ix = find(cs, ixs[i]);
      ASSERT_NE(indx, nullptr);
      ASSERT_NE(ix, nullptr);
      EXPECT_EQ(avirig::le32(res.bytes, indx->at + 8 + 24), ix->at) << ixs[i];
      EXPECT_EQ(avirig::le32(res.bytes, indx->at + 8 + 32), ix->size + 8) << ixs[i];
      // Both kinds of index name the stream's chunk id 8 bytes into their payload, so the two must
      // agree.
      EXPECT_EQ(res.bytes.substr(indx->at + 8 + 8, 4), res.bytes.substr(ix->at + 16, 4));
    }
    auto v = probe(res.file, "v");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(video_short().frames.size()));
    if (l.aac || l.ima) {
      EXPECT_EQ(probe(res.file, "a")["codec_name"], l.audio_codec);
    }
    const auto fsck = vtest::run_tool("fsck.fat -n " + res.image);
    EXPECT_TRUE(fsck.ok()) << fsck.out;
  }
}

TEST(AviMux, CutOfTheTailAtTheFinalClose) {
  if (!tools()) return;
  // 1000 frames at 30000/1001 with M = 3, AAC at 48 kHz, a 1000 ms cut:
  // k = 32, cut = 30, r = 1, h = 14: 969 frames stay, 46 AAC frames go.
  static const isorig::Video v = isorig::make_video("avi_1000", 1000, 64, 64, 15, 2);
  // 34 s of sound against 1000 * 1001 / 30000 = 33.37 s of pictures, so the sound does not run out
  // before the cut.
  static const auto a = isorig::make_aac("avi_aac_long", 34.0, 48000, 1);
  avirig::Rec rec;
  rec.video = &v;
  rec.audio = &a;
  // The length of the cut is a setting of the module, while cut_enable below arms it for this one
  // movie.
  rec.module_setup = [] { fmt_avimux_func(nullptr, AVIMUX_FUNC_CUT_MS, 1000); };
  rec.setup = [](fmt_movie_t& m) {
    m.cut_enable = 1;  // the final close of the recording
    m.gop_offset = 0;
  };
  const auto res = avirig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  // 30 + 1 = 31 pictures go, and the 969 that stay are 323 whole groups of M = 3.
  EXPECT_EQ(res.movie.vcount, 969u);
  EXPECT_NE(res.log.find("==>Cut last 1000 msec, vcfno 1000 -> 969"), std::string::npos) << res.log;
  const auto at = res.log.find("==>Cut last 1000 msec, acfno ");
  ASSERT_NE(at, std::string::npos);
  int before = 0, after = 0;
  // A result of 2 means both numbers were read. Their difference is checked, so the test does not
  // rest on how many sound frames were recorded.
  ASSERT_EQ(std::sscanf(res.log.c_str() + at, "==>Cut last 1000 msec, acfno %d -> %d", &before, &after), 2);
  EXPECT_EQ(before - after, 46);
  // The cut frames are one JUNK chunk that runs to the end of the file.
  const auto cs = avirig::chunks(res.bytes);
  ASSERT_FALSE(cs.empty());
  EXPECT_EQ(cs.back().id, "JUNK");
  EXPECT_EQ(cs.back().at + 8 + cs.back().size, res.bytes.size());
  EXPECT_EQ(probe(res.file, "v")["nb_read_frames"], "969");
  const auto dec = vtest::run_tool("ffmpeg -v error -xerror -i " + res.file + " -f null -");
  EXPECT_TRUE(dec.ok() && dec.err.empty()) << dec.err;
}

TEST(AviMux, ASplitBeginsAnAvixRiffAndEveryFrameIsRead) {
  if (!tools()) return;
  avirig::Rec rec;
  rec.video = &video_n15_m3();
  rec.audio = &aac();
  // A split size of 0 MB: the extension begins at the second key frame.
  rec.module_setup = [] { ASSERT_EQ(fmt_avimux_set(nullptr, AVIMUX_SET_SPLIT_MB, 0), 0); };
  const auto res = avirig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const auto cs = avirig::chunks(res.bytes);
  const Chunk* avix = find(cs, "RIFF", "AVIX");
  ASSERT_NE(avix, nullptr);
  // The extension must reach the last byte of the file, and the first RIFF must end exactly where
  // the extension starts, so no byte lies outside the two.
  EXPECT_EQ(avix->at + 8 + avix->size, res.bytes.size());
  const Chunk* riff = find(cs, "RIFF", "AVI ");
  ASSERT_NE(riff, nullptr);
  EXPECT_EQ(riff->at + 8 + riff->size, avix->at);
  // The total frame count is the fifth 32-bit field of avih, at byte 16. With a key frame every 15
  // pictures the first RIFF holds 15, and the other 75 are in the extension.
  EXPECT_EQ(avirig::le32(res.bytes, find(cs, "avih")->at + 8 + 16), 15u);  // frames of the first RIFF
  EXPECT_EQ(probe(res.file, "v")["nb_read_frames"], std::to_string(video_n15_m3().frames.size()));
  const auto dec = vtest::run_tool("ffmpeg -v error -xerror -i " + res.file + " -f null -");
  EXPECT_TRUE(dec.ok() && dec.err.empty()) << dec.err;
  const auto fsck = vtest::run_tool("fsck.fat -n " + res.image);
  EXPECT_TRUE(fsck.ok()) << fsck.out;
}

// The thumbnail reserve is a chunk written out in zeros at close: a
// reserve too small for its own header, or beyond any thumbnail, is not
// taken (the reserve set before stays), and the file is whole.
TEST(AviMux, AThumbnailReserveThatIsNoChunkIsNotTaken) {
  if (!tools()) return;
  struct Case {
    const char* name;
    // The reserve set first, the one asked for next, and the one that must be in force. The 8-byte
    // chunk header is the least that counts as a reserve: 1, 4 and 6 are refused, 8 is taken.
    uint32_t before, asked, kept;
  };
  const Case cases[] = {
      {"below_header", 0, 4, 0},         {"one", 0, 1, 0},
      {"beyond_any", 0, 0xfffffff0u, 0}, {"below_header_keeps_the_last", 4096, 6, 4096},
      {"header_only", 0, 8, 8},
  };
  for (const Case& c : cases) {
    avirig::Rec rec;
    rec.video = &video_n15_m3();
    rec.audio = &aac();
    rec.module_setup = [&] {
      // The order matters: the first call sets the value that a refused second call must leave in
      // place.
      fmt_avimux_func(nullptr, AVIMUX_FUNC_THUMB, c.before);
      fmt_avimux_func(nullptr, AVIMUX_FUNC_THUMB, c.asked);
    };
    const auto res = avirig::record(rec);
    ASSERT_EQ(res.close_result, 0) << c.name << res.log;
    // Ends the test before the tools run on a file that took the huge request, which is close to 4
    // GB against a limit of 4 MB here.
    ASSERT_LT(res.bytes.size(), 4u << 20) << c.name << ": no run of zeros over the card";
    EXPECT_EQ(res.movie.thumb_reserve, c.kept) << c.name;
    const size_t thm = res.bytes.find("\xa9thm");
    if (c.kept != 0) {
      ASSERT_NE(thm, std::string::npos) << c.name;
      // A reserve of 4096 states 4088 bytes, and one of 8 is a bare header that states 0.
      EXPECT_EQ(avirig::le32(res.bytes, thm + 4), c.kept - 8) << c.name;
    } else {
      EXPECT_EQ(thm, std::string::npos) << c.name;
    }
    auto v = probe(res.file, "v");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(video_n15_m3().frames.size())) << c.name;
    const auto dec = vtest::run_tool("ffmpeg -v error -xerror -i " + res.file + " -f null -");
    EXPECT_TRUE(dec.ok() && dec.err.empty()) << c.name << dec.err;
    const auto fsck = vtest::run_tool("fsck.fat -n " + res.image);
    EXPECT_TRUE(fsck.ok()) << c.name << fsck.out;
  }
}

}  // namespace
