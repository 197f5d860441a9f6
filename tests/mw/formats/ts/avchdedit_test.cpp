// The AVCHD editing formats on clips the camcorder's own AVCHD muxer
// records: the divide gives two clips that ffprobe and ffmpeg -xerror play
// with every picture of the source once, each with a clip information
// whose packet count, times and entry points are its own; a failed step
// leaves the source as it was; a power cut at a write of the divide leaves
// the source or both parts after the next mount. The recovery of a clip
// whose close did not complete cuts it at its last entry point, closes its
// video stream and writes its clip information beside it; hostile records
// are refused without a byte of the card changed. The TS mark divide adds
// the mark at the entry point and leaves the stream as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "src/base/byteorder.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/ts/avchdedit.h"
#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux_int.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/ts/tsmux.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/edit_rig.h"
#include "tests/mw/formats/ts/ts_rig.h"

namespace {

using editrig::Edited;
using isorig::sh;

constexpr uint32_t kTick = 3003;  // a frame at 29.97 frames a second (90 kHz)

// A clip of the camcorder's muxer: frames in GOPs of n (closed, or x264's
// open GOPs: one IDR picture, then I pictures with their leading B
// pictures behind them in the file), AC-3 sound.
const tsrig::Result& clip(uint32_t frames, uint32_t n, uint32_t idr_interval = 1, bool open_gop = false) {
  static std::map<std::string, tsrig::Result> made;
  const std::string key =
      std::to_string(frames) + "/" + std::to_string(n) + "/" + std::to_string(idr_interval) + (open_gop ? "/open" : "");
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  static std::map<std::string, isorig::Video> videos;
  static std::map<std::string, std::vector<std::vector<uint8_t>>> sounds;
  videos[key] = isorig::make_video("ae" + std::to_string(made.size()), frames, 160, 96, n, 2, open_gop);
  sounds[key] = tsrig::make_ac3("aea" + std::to_string(made.size()), frames / 29.97 + 0.5, 48000, 2, 192);
  tsrig::Rec rc;
  rc.video = &videos[key];
  rc.audio = &sounds[key];
  rc.N = n;
  rc.setup = [idr_interval](fmt_movie_t& m) { m.idr_interval = idr_interval; };
  return made[key] = tsrig::record(rc);
}

std::string copy_image(const tsrig::Result& r, const std::string& tag) {
  const std::string img = fstest::scratch("avchdedit_" + tag + ".img");
  sh("cp " + r.image + " " + img);
  return img;
}

// The edit's stream and the module's start-up (the intent record's
// settling of a cut divide).
void set_stream(const STREAM_DESC* s) {
  // The TS muxer's records of the boot that recorded the clip point into
  // that boot's pools: this boot starts from the module's power-on state.
  fmt_tsmux_reset();
  avchdedit_state.s = s;
  fmt_avchd_file_edit_desc()->init();
}

// ---- the media file manager and the playlist of the rig ----

std::vector<std::vector<uint32_t>> g_marks;  // marks the playlist was given
int g_plist_mark_result = 0;

int g_segs = 1;      // segments of the movie divided
int g_new_segs = 0;  // names given to the new movie
// Segment k of a movie: the two digits before the file number ("MOV01012"
// for segment 1 of "MOV00012").
void seg_name(const char16_t* main, uint32_t k, char16_t* out) {
  wstr_cpy(out, main);
  if (k == 0) return;
  char16_t* dot = wstr_rchr(out, u'.');
  dot[-5] = static_cast<char16_t>(u'0' + k / 10);
  dot[-4] = static_cast<char16_t>(u'0' + k % 10);
}

int dmf_init(int* id) {
  if (*id == 0xff) *id = 0;
  return 0;
}
int dmf_create(const void*) { return 0; }
int dmf_op2(mw_arg) { return 0; }
int dmf_set(mw_arg, mw_arg) { return 0; }
int dmf_cmd(uint32_t code, mw_arg param) {
  const mw_arg* w = mw_ptr<const mw_arg>(param);
  if (code == DMF_DCF_CREATE_COR_FILE && w[0] == 2) {
    auto* buf = mw_ptr<char16_t>(w[1]);
    const auto* src = mw_ptr<const char16_t>(w[3]);
    const char16_t* dot = wstr_rchr(src, u'.');
    const int n = static_cast<int>(dot - src);
    wstr_ncpy(buf, src, n);
    buf[n] = 0;
    wstr_cat(buf, u".IFO");
    return 0;
  }
  // A new movie, then the segments of the last one made (their digits
  // those of the camcorder's segment names).
  if (code == DMF_DCF_CREATE_FILE) {
    if ((w[4] & 0xffff) == 0) g_new_segs = 0;
    seg_name(u"D:\\MOV00013.MTS", g_new_segs++, mw_ptr<char16_t>(w[2]));
    return 0;
  }
  if (code == DMF_DCF_GET_SEGMENT_NUM) return g_segs;
  if (code == DMF_DCF_GET_SEGMENT_NAME) {
    if (w[4] >= static_cast<mw_arg>(g_segs)) return -1;
    seg_name(mw_ptr<const char16_t>(w[1]), static_cast<uint32_t>(w[4]), mw_ptr<char16_t>(w[2]));
    return 0;
  }
  if (code == DMF_DCF_INSERT || code == DMF_DCF_DIVIDE_FILE || code == DMF_DCF_DIVIDE_IN_OUT) return 0;
  if (code == DMF_DCF_AVCHD_VALUE_A) return 0x0101;
  if (code == DMF_DCF_AVCHD_VALUE_B) return 0x0202;
  return -1;
}
const MW_DMF_OPS kDmf = {dmf_init, dmf_create, dmf_op2, dmf_set, dmf_set, dmf_cmd};

int pl_init() { return 0; }
int pl_zero(mw_arg) { return 0; }
int pl_cmd(uint32_t code, mw_arg p1, mw_arg) {
  if (code == MW_PLIST_SET_MARK) {
    const mw_arg* w = mw_ptr<const mw_arg>(p1);
    const auto* rec = mw_ptr<const uint32_t>(w[2]);
    g_marks.push_back({rec[0], rec[1], rec[2], rec[3], static_cast<uint32_t>(w[3])});
    return g_plist_mark_result;
  }
  return -1;
}

// The entry-point file of a recovery, in host memory.
std::string g_epf;
uint32_t epf_open(INDEX_CONTEXT*, mw_arg, mw_arg enable) { return enable ? static_cast<uint32_t>(g_epf.size()) : 0; }
int epf_init() { return 0; }
int epf_close(INDEX_CONTEXT*) { return 0; }
int epf_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (uint64_t(off) + n > g_epf.size()) return -1;
  std::memcpy(buf, g_epf.data() + off, n);
  return 0;
}
int epf_write(INDEX_CONTEXT*, uint32_t, uint32_t, const void*) { return -1; }
const MW_INDEX_OPS kEpf = {epf_init, nullptr, nullptr, epf_open, epf_close, epf_read, epf_write, nullptr, nullptr};

// The request of the editor manager: the file, the stream and index ids.
struct Req {
  char16_t list[EDT_LIST_MAX][EDT_PATH_UNITS] = {};
  EDT_MARK_INFO mark{};
  EDT_INSTANCE inst{};
};

// Registers the rig's media file manager, playlist, index and stream, and
// fills the request for path.
void rig_services(Req* q, const char16_t* path) {
  mw_registry_reset();
  g_new_segs = 0;
  const int root = 3;
  mw_set_root_index(&root);
  mw_dmf_reset();
  int id = 0;
  ASSERT_EQ(mw_dmf_register(&kDmf, &id), 0);
  MW_DMF_CREATE req{'D', 2, 0, 0};
  int index = -1;
  ASSERT_EQ(mw_dmf_cmd(MW_DMF_CMD_CREATE, mw_arg_of(&req), mw_arg_of(&index)), 0);
  static const MW_TBS_OPS kPlist = [] {
    MW_TBS_OPS o{};
    o.init = pl_init;
    o.op1 = pl_zero;
    o.op2 = pl_zero;
    o.op3 = pl_zero;
    o.op4 = pl_zero;
    o.cmd = pl_cmd;
    return o;
  }();
  QMV_plist_cmd(MW_PLIST_REGISTER, mw_arg_of(&kPlist), 0);
  int iid = -1, sid = -1;
  ASSERT_EQ(mw_index_cmd(MW_INDEX_REGISTER, mw_arg_of(&kEpf), mw_arg_of(&iid)), 0);
  ASSERT_GE(iid, 0);
  // The file stream the rig brought up, registered as it is.
  static const STREAM_DESC kFio = [] {
    STREAM_DESC d = *str_fio_desc();
    d.init = [] { return 0; };
    return d;
  }();
  ASSERT_EQ(mw_stream_cmd(MW_STREAM_REGISTER, mw_arg_of(&kFio), mw_arg_of(&sid)), 0);
  ASSERT_GE(sid, 0);
  wstr_cpy(q->list[0], path);
  q->inst.in_use = 1;
  q->inst.index_id = static_cast<uint8_t>(iid);
  q->inst.list = q->list;
  q->inst.list_count = 1;
  q->inst.stream_id = static_cast<uint32_t>(sid);
  q->inst.stream_id2 = static_cast<uint32_t>(sid);
  q->inst.mark_info = &q->mark;
}

// Where two byte strings first differ, and their sizes (for a failure).
std::string diff(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + " (packet " + std::to_string(i / 192) + ")";
}

struct Pkt {
  uint32_t pid;
  bool pusi;
};
std::vector<Pkt> packets_of(const std::string& b) {
  std::vector<Pkt> out;
  for (size_t at = 0; at + 192 <= b.size(); at += 192) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at + 4);
    out.push_back({(p[1] & 0x1fu) << 8 | p[2], (p[1] & 0x40) != 0});
  }
  return out;
}

uint32_t video_frames(const std::string& file) { return editrig::packets(file, "v"); }
// The pictures a decoder gives of a clip.
uint32_t pictures(const std::string& file) {
  const std::string n =
      sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
         "-of csv=p=0 " +
         file);
  return n.empty() ? 0 : uint32_t(std::stoul(n));
}

// The entry points of a clip information: every fine entry's SPN must be
// a packet of the clip that starts a video PES.
void expect_entries_start_pictures(const std::string& clpi, const std::string& clip_bytes) {
  clpi_info_t in{};
  ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(clpi.data()), uint32_t(clpi.size()), &in), 0);
  ASSERT_EQ(in.n_ep, 1u);
  EXPECT_EQ(in.packets * 192, clip_bytes.size());
  const std::vector<Pkt> pk = packets_of(clip_bytes);
  const clpi_ep_stream_t& e = in.ep[0];
  uint32_t prev = 0, k = 0;
  for (uint32_t i = 0; i < e.fine; ++i) {
    while (k + 1 < e.coarse && (tsrig::be32(clpi, e.coarse_at + 8 * (k + 1)) >> 14) <= i) ++k;
    const uint32_t cspn = tsrig::be32(clpi, e.coarse_at + 8 * k + 4);
    const uint32_t fw = tsrig::be32(clpi, e.fine_at + 4 * i);
    uint32_t spn = (cspn & ~0x1ffffu) | (fw & 0x1ffffu);
    while (spn < prev) spn += 0x20000u;
    prev = spn;
    ASSERT_LT(spn, pk.size()) << "entry " << i;
    EXPECT_TRUE(pk[spn].pid == 0x1011 && pk[spn].pusi) << "entry " << i << " at packet " << spn;
  }
}

// ---- the divide --------------------------------------------------------------------

const std::vector<std::string> kNames = {"MOV00012.MTS", "MOV00012.IFO", "MOV0001A.MTS",
                                         "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"};

int divide_at(uint32_t t) {
  return avchd_clip_divide(t, u"D:\\MOV00012.MTS", u"D:\\MOV00012.IFO", u"D:\\MOV0001A.MTS", u"D:\\MOV0001A.IFO",
                           u"D:\\MOV0001B.MTS", u"D:\\MOV0001B.IFO", nullptr);
}

TEST(AvchdDivide, TwoClipsThatPlayWithEveryPictureOnce) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  for (uint32_t frame : {6u, 45u, 50u, 84u}) {
    SCOPED_TRACE("mark at frame " + std::to_string(frame));
    const std::string img = copy_image(r, "two");
    int st = 0;
    editrig::used_clusters(img, &st, nullptr);
    ASSERT_EQ(st, 0);
    const Edited e = editrig::edit_on(
        img, "", set_stream, [&] { return divide_at(frame * kTick + 100); }, kNames);
    ASSERT_EQ(e.result, 0) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    EXPECT_EQ(e.files.count("MOV00012.MTS") + e.files.count("MOV00012.IFO"), 0u) << "the source stayed";
    ASSERT_EQ(e.files.count("MOV0001A.MTS") + e.files.count("MOV0001B.MTS"), 2u) << e.log;
    const std::string a = fstest::read_file(e.files.at("MOV0001A.MTS"));
    const std::string b = fstest::read_file(e.files.at("MOV0001B.MTS"));
    EXPECT_EQ(a.size() % 6144, 0u);
    EXPECT_EQ(b.size() % 6144, 0u);
    for (const std::string* f : {&a, &b})
      for (size_t at = 4; at < f->size(); at += 192) ASSERT_EQ(uint8_t((*f)[at]), 0x47) << at / 192;
    // The cut is at the GOP of the mark: A holds the whole GOPs before it.
    const uint32_t want_a = frame / 6 * 6;
    EXPECT_EQ(video_frames(e.files.at("MOV0001A.MTS")), want_a);
    EXPECT_EQ(video_frames(e.files.at("MOV0001B.MTS")), 90 - want_a);
    editrig::expect_plays(e.files.at("MOV0001A.MTS"));
    editrig::expect_plays(e.files.at("MOV0001B.MTS"));
    const std::string probe = sh("ffprobe -v error -show_streams " + e.files.at("MOV0001B.MTS"));
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=ac3"), std::string::npos) << probe;
    // B begins like a recorded clip: PAT, PMT, SIT, PCR, null packets, then
    // the entry point's picture; its PMT is the source's.
    const std::vector<Pkt> pk = packets_of(b);
    ASSERT_GT(pk.size(), 8u);
    EXPECT_EQ(pk[0].pid, 0x0000u);
    EXPECT_EQ(pk[1].pid, 0x0100u);
    EXPECT_EQ(pk[2].pid, 0x001fu);
    EXPECT_EQ(pk[3].pid, 0x1001u);
    size_t h = 4;
    while (h < pk.size() && pk[h].pid == 0x1fff) ++h;
    ASSERT_LT(h, pk.size());
    EXPECT_TRUE(pk[h].pid == 0x1011 && pk[h].pusi) << "packet " << h;
    const tsrig::Analysis src = tsrig::analyse(r.bytes, 192), part = tsrig::analyse(b, 192);
    EXPECT_EQ(part.section.at(0x100), src.section.at(0x100)) << "the PMT";
    EXPECT_EQ(part.section.at(0x000), src.section.at(0x000)) << "the PAT";
    // Each part's clip information.
    ASSERT_EQ(e.files.count("MOV0001A.IFO") + e.files.count("MOV0001B.IFO"), 2u);
    const std::string ca = fstest::read_file(e.files.at("MOV0001A.IFO"));
    const std::string cb = fstest::read_file(e.files.at("MOV0001B.IFO"));
    expect_entries_start_pictures(ca, a);
    expect_entries_start_pictures(cb, b);
    clpi_info_t ia{}, ib{}, is{};
    ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(ca.data()), uint32_t(ca.size()), &ia), 0);
    ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(cb.data()), uint32_t(cb.size()), &ib), 0);
    ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(r.clpi.data()), uint32_t(r.clpi.size()), &is), 0);
    EXPECT_EQ(ia.ep[0].fine, want_a / 6);
    EXPECT_EQ(ia.ep[0].fine + ib.ep[0].fine, is.ep[0].fine);
    EXPECT_EQ(ia.vcfno, want_a);
    EXPECT_EQ(ib.vcfno, 90 - want_a);
    EXPECT_EQ(ia.start, is.start);
    EXPECT_EQ(ib.end, is.end);
    EXPECT_LT(ia.end, ib.start + 2 * kTick) << "A ends where B begins";
    EXPECT_GT(ia.end + 2 * kTick, ib.start);
  }
}

// The head of the second part: at least four packets, whole packets, in
// whole clusters in front of its entry point's cluster.
TEST(AvchdDivide, HeadFillsTheClustersBeforeTheEntryPoint) {
  struct {
    uint32_t x, K, k, H;
  } cases[] = {
      {576, 32768, 3, 515},                // three packets in: one cluster for room, two for whole packets
      {4096 * 5 + 768, 4096, 0, 4},        // room for exactly four packets
      {4096 * 7 + 192 * 10, 4096, 0, 10},  // ten packets in, nothing inserted
      {4096 * 3, 4096, 3, 64},             // on a cluster boundary: three whole clusters
      {4096 * 2 + 192 * 3, 4096, 3, 67},   // three packets in
      {512 * 9 + 384, 512, 3, 10},         // small clusters
  };
  for (const auto& c : cases) {
    uint32_t k = 99;
    EXPECT_EQ(avchd_head_packets(c.x, c.K, &k), c.H) << c.x << " in clusters of " << c.K;
    EXPECT_EQ(k, c.k) << c.x << " in clusters of " << c.K;
    EXPECT_EQ((c.x % c.K + k * c.K) % 192, 0u);
  }
}

// A step that fails after the source was split joins it back: the source
// byte for byte, no part left, no cluster lost, and the failure reported.
TEST(AvchdDivide, AFailedStepLeavesTheSource) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  struct Case {
    const char* name;
    const char16_t *b, *b_clpi;
  } cases[] = {
      {"the divide itself fails", u"D:\\NODIR\\MOV0001B.MTS", u"D:\\MOV0001B.IFO"},
      {"B's clip information cannot be written", u"D:\\MOV0001B.MTS", u"D:\\NODIR\\MOV0001B.IFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = copy_image(r, "fail");
    int st = 0;
    const uint32_t before = editrig::used_clusters(img, &st, nullptr);
    const Edited e = editrig::edit_on(
        img, "", set_stream,
        [&] {
          return avchd_clip_divide(45 * kTick, u"D:\\MOV00012.MTS", u"D:\\MOV00012.IFO", u"D:\\MOV0001A.MTS",
                                   u"D:\\MOV0001A.IFO", c.b, c.b_clpi, nullptr);
        },
        kNames);
    EXPECT_EQ(e.result, -1) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    EXPECT_EQ(e.used_clusters, before);
    ASSERT_EQ(e.files.count("MOV00012.MTS"), 1u);
    EXPECT_TRUE(fstest::read_file(e.files.at("MOV00012.MTS")) == r.bytes)
        << "the source changed: " << diff(fstest::read_file(e.files.at("MOV00012.MTS")), r.bytes) << "\n"
        << e.log;
    EXPECT_EQ(fstest::read_file(e.files.at("MOV00012.IFO")), r.clpi);
    for (const char* n : {"MOV0001A.MTS", "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"})
      EXPECT_EQ(e.files.count(n), 0u) << n;
  }
}

// The movie-level divide: the IDR range of the whole movie (the first IDR
// frame is the IDR period N x the IDR interval, kept whole: 300 here, not
// its low 8 bits), the names the parts take.
TEST(AvchdDivide, MarkInsideTheIdrRangeOfTheMovie) {
  if (!editrig::tools()) return;
  struct Case {
    uint32_t frames, n, idr;
    uint32_t mark;
    int want;
  } cases[] = {
      {90, 6, 1, 6 * kTick, 0},       // exactly the first IDR: accepted
      {90, 6, 1, 6 * kTick - 1, -3},  // one tick earlier: refused
      {90, 6, 1, 89 * kTick, 0},      // inside the last GOP: divided at its IDR
      {90, 6, 1, 91 * kTick, -3},     // past the last IDR
      {330, 6, 50, 100 * kTick, -3},  // before the first IDR of a 300-frame period
      {330, 6, 50, 300 * kTick, 0},   // at it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mark " + std::to_string(c.mark) + " idr interval " + std::to_string(c.idr));
    const tsrig::Result& r = clip(c.frames, c.n, c.idr);
    ASSERT_EQ(r.close_result, 0) << r.log;
    const std::string img = copy_image(r, "movie");
    std::vector<std::string> names = kNames;
    names.push_back("MOV00013.MTS");
    names.push_back("MOV00013.IFO");
    const Edited e = editrig::edit_on(
        img, "", set_stream,
        [&] {
          Req q;
          rig_services(&q, u"D:\\MOV00012.MTS");
          q.inst.mark_a = c.mark;
          return edtmgr_avchd_divide(&q.inst, 0);
        },
        names);
    EXPECT_EQ(e.result, c.want) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    if (c.want == 0) {
      // A under the movie's names, B under the new ones.
      for (const char* n : {"MOV00012.MTS", "MOV00012.IFO", "MOV00013.MTS", "MOV00013.IFO"})
        EXPECT_EQ(e.files.count(n), 1u) << n << "\n" << e.log;
      for (const char* n : {"MOV0001A.MTS", "MOV0001B.MTS"}) EXPECT_EQ(e.files.count(n), 0u) << n;
      if (e.files.count("MOV00013.MTS")) editrig::expect_plays(e.files.at("MOV00013.MTS"));
      if (e.files.count("MOV00012.MTS")) {
        EXPECT_EQ(video_frames(e.files.at("MOV00012.MTS")), c.mark / kTick / c.n * c.n);
      }
    } else {
      EXPECT_TRUE(fstest::read_file(e.files.at("MOV00012.MTS")) == r.bytes)
          << "the source changed: " << diff(fstest::read_file(e.files.at("MOV00012.MTS")), r.bytes) << "\n"
          << e.log;
    }
  }
}

// Open GOPs (x264's: no IDR picture after the first, each later key frame
// an I picture behind a recovery point whose two leading B pictures follow
// it in the file) are divided at the key frame: part A holds the pictures
// before it in the file, g x N - (M - 1), and the first IDR frame of the
// movie is G - M + 1; part B begins with the key frame and its leading
// pictures, which a decoder passes over. The camcorder's closed GOPs keep
// g x N and G.
TEST(AvchdDivide, OpenGopsAreDividedAtTheKeyFrameBeforeItsLeadingPictures) {
  if (!editrig::tools()) return;
  struct Case {
    bool open;
    uint32_t mark;  // frames
    int want;
    uint32_t frames_a;
  } cases[] = {
      {true, 6, 0, 4},     // the first key frame after the start: 6 - 2 pictures before it
      {true, 45, 0, 40},   // inside the eighth GOP: cut at its key frame, 7 x 6 - 2
      {true, 86, 0, 82},   // the last key frame (84 - 2)
      {true, 3, -3, 0},    // before G - M + 1 (4): refused by the movie's IDR range
      {true, 5, -3, 0},    // inside it but before the first key frame: no entry point to cut at
      {false, 45, 0, 42},  // the camcorder's closed GOPs: 7 x 6
      {false, 5, -3, 0},   // before G (6)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.open ? "open" : "closed") + " GOPs, mark at frame " + std::to_string(c.mark));
    const tsrig::Result& r = clip(90, 6, 1, c.open);
    ASSERT_EQ(r.close_result, 0) << r.log;
    const std::string img = copy_image(r, "open");
    std::vector<std::string> names = kNames;
    names.push_back("MOV00013.MTS");
    names.push_back("MOV00013.IFO");
    const Edited e = editrig::edit_on(
        img, "", set_stream,
        [&] {
          Req q;
          rig_services(&q, u"D:\\MOV00012.MTS");
          q.inst.mark_a = c.mark * kTick + (c.mark == 3 ? 0 : 100);
          return edtmgr_avchd_divide(&q.inst, 0);
        },
        names);
    EXPECT_EQ(e.result, c.want) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    if (c.want != 0) {
      EXPECT_TRUE(fstest::read_file(e.files.at("MOV00012.MTS")) == r.bytes) << "the source changed";
      continue;
    }
    ASSERT_EQ(e.files.count("MOV00012.MTS") + e.files.count("MOV00013.MTS"), 2u) << e.log;
    const std::string a = e.files.at("MOV00012.MTS"), b = e.files.at("MOV00013.MTS");
    editrig::expect_plays(a);
    editrig::expect_plays(b);
    EXPECT_EQ(video_frames(a), c.frames_a);
    EXPECT_EQ(video_frames(b), 90 - c.frames_a);
    // Every picture of A decodes; of B all but the leading pictures of its
    // first key frame (they refer to A's last anchor).
    EXPECT_EQ(pictures(a), c.frames_a);
    EXPECT_EQ(pictures(b), 90 - c.frames_a - (c.open ? 2 : 0));
    clpi_info_t ia{}, ib{};
    const std::string ca = fstest::read_file(e.files.at("MOV00012.IFO"));
    const std::string cb = fstest::read_file(e.files.at("MOV00013.IFO"));
    ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(ca.data()), uint32_t(ca.size()), &ia), 0);
    ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(cb.data()), uint32_t(cb.size()), &ib), 0);
    EXPECT_EQ(ia.vcfno, c.frames_a);
    EXPECT_EQ(ib.vcfno, 90 - c.frames_a);
    expect_entries_start_pictures(ca, fstest::read_file(a));
    expect_entries_start_pictures(cb, fstest::read_file(b));
  }
}

// The AVCHD editor divides only: a crop, a partial delete or a merge asked
// of a clip fails (so the editor reports the edit failed) and leaves the
// card as it was: the clip and its clip information byte for byte, no
// other file, no cluster taken.
TEST(AvchdEdit, CropPartialDeleteAndMergeFailAndTouchNothing) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  struct Case {
    const char* name;
    uint32_t mode;
  } cases[] = {
      {"crop", EDT_PROC_CROP},
      {"partial delete", EDT_PROC_PARTIAL_DELETE},
      {"merge", EDT_PROC_MERGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = copy_image(r, "refused");
    int st = 0;
    const uint32_t before = editrig::used_clusters(img, &st, nullptr);
    ASSERT_EQ(st, 0);
    const Edited e = editrig::edit_on(
        img, "", set_stream,
        [&] {
          Req q;
          rig_services(&q, u"D:\\MOV00012.MTS");
          q.inst.mark_a = 20 * kTick;
          q.inst.mark_b = 60 * kTick;
          EDT_PROC_CROP_PARAM crop{&q.inst, u"D:\\MOV00012.MTS", u"D:\\MOV0001A.MTS"};
          EDT_PROC_MERGE_PARAM merge{&q.inst, u"D:\\MOV00012.MTS", u"D:\\MOV00012.MTS", u"D:\\MOV0001A.MTS"};
          const mw_arg param = c.mode == EDT_PROC_MERGE ? mw_arg_of(&merge) : mw_arg_of(&crop);
          return fmt_avchd_file_edit_desc()->process(nullptr, c.mode, param, 0);
        },
        kNames);
    EXPECT_EQ(e.result, -1) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    EXPECT_EQ(e.used_clusters, before);
    ASSERT_EQ(e.files.count("MOV00012.MTS") + e.files.count("MOV00012.IFO"), 2u) << e.log;
    EXPECT_TRUE(fstest::read_file(e.files.at("MOV00012.MTS")) == r.bytes)
        << "the clip changed: " << diff(fstest::read_file(e.files.at("MOV00012.MTS")), r.bytes);
    EXPECT_EQ(fstest::read_file(e.files.at("MOV00012.IFO")), r.clpi);
    for (const char* n : {"MOV0001A.MTS", "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"})
      EXPECT_EQ(e.files.count(n), 0u) << n;
  }
}

// ---- power cuts ----------------------------------------------------------------------

TEST(AvchdDivide, APowerCutLeavesTheSourceOrBothParts) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  const std::string clpi = fstest::scratch("avchdedit_cut_src.IFO");
  fstest::write_file(clpi, r.clpi);
  editrig::Sweep sw;
  sw.id = "divide";
  sw.env = "AVCHDEDIT";
  sw.image = copy_image(r, "cut");
  sw.setup = set_stream;
  sw.sources = {r.file, clpi};
  sw.src_names = {"MOV00012.MTS", "MOV00012.IFO"};
  sw.out_names = {"MOV0001A.MTS", "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"};
  sw.garbage = {"TOV00012.edt"};
  sw.op = [] { return divide_at(45 * kTick + 100); };
  editrig::sweep(sw);
}

// The movie-level divide with its renames: part A ends under the movie's
// names, part B under the new ones the media file manager gave, and a cut
// at any write, the renames included, leaves the movie as it was or both
// parts under their final names after the next start: never a part under
// a temporary name.
TEST(AvchdDivide, APowerCutDuringTheRenamesLeavesNoTemporaryName) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  const std::string clpi = fstest::scratch("avchdedit_cut_names_src.IFO");
  fstest::write_file(clpi, r.clpi);
  editrig::Sweep sw;
  sw.id = "divide_names";
  sw.env = "AVCHDEDIT";
  sw.image = copy_image(r, "cut_names");
  sw.setup = set_stream;
  sw.sources = {r.file, clpi};
  sw.src_names = {"MOV00012.MTS", "MOV00012.IFO"};
  sw.out_names = {"MOV00012.MTS", "MOV00012.IFO", "MOV00013.MTS", "MOV00013.IFO"};
  sw.garbage = {"TOV00012.edt", "MOV0001A.MTS", "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"};
  sw.op = [] {
    Req q;
    rig_services(&q, u"D:\\MOV00012.MTS");
    q.inst.mark_a = 45 * kTick + 100;
    return edtmgr_avchd_divide(&q.inst, 0);
  };
  editrig::sweep(sw);
}

// ---- the later segments --------------------------------------------------------------

// A movie of three segments (each a clip of the camcorder's muxer, 90
// frames in GOPs of 6): the card's image and the host copies of the
// segments' files.
const std::vector<std::string> kSegNames = {"MOV00012.MTS", "MOV00012.IFO", "MOV01012.MTS",
                                            "MOV01012.IFO", "MOV02012.MTS", "MOV02012.IFO"};
struct Segmented {
  std::string image;
  std::vector<std::string> hosts;  // as kSegNames
};
Segmented segmented(const tsrig::Result& r, const std::string& tag) {
  Segmented out;
  out.image = copy_image(r, tag);
  const std::string clpi = fstest::scratch("avchdedit_seg_" + tag + ".IFO");
  fstest::write_file(clpi, r.clpi);
  editrig::edit_on(out.image, "", set_stream,
                   [&] {
                     for (const char* n : {"MOV01012", "MOV02012"}) {
                       editrig::put_file(editrig::drive_path(std::string(n) + ".MTS"), r.file);
                       editrig::put_file(editrig::drive_path(std::string(n) + ".IFO"), clpi);
                     }
                     return 0;
                   },
                   {});
  for (size_t i = 0; i < kSegNames.size(); ++i) out.hosts.push_back(i % 2 ? clpi : r.file);
  return out;
}

// The segments behind the divided one follow part B: they take the names
// of the new movie's segments, byte for byte what they were with their
// clip information, and their old names are gone; the segments before it
// stay.
TEST(AvchdDivide, TheLaterSegmentsFollowPartB) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  struct Case {
    uint32_t mark;                                           // frames into the movie
    std::vector<std::pair<std::string, std::string>> moved;  // old name -> new name
    std::vector<std::string> kept;
  } cases[] = {
      {45, {{"MOV01012", "MOV01013"}, {"MOV02012", "MOV02013"}}, {}},
      {90 + 45, {{"MOV02012", "MOV01013"}}, {"MOV00012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mark at frame " + std::to_string(c.mark));
    const Segmented sg = segmented(r, "later");
    std::vector<std::string> names = kSegNames;
    for (const char* n : {"MOV00013", "MOV01013", "MOV02013", "MOV0001A", "MOV0001B", "MOV0101A", "MOV0101B"})
      for (const char* x : {".MTS", ".IFO"}) names.push_back(std::string(n) + x);
    const Edited e = editrig::edit_on(
        sg.image, "", set_stream,
        [&] {
          Req q;
          rig_services(&q, u"D:\\MOV00012.MTS");
          g_segs = 3;
          q.inst.mark_a = c.mark * kTick + 100;
          const int res = edtmgr_avchd_divide(&q.inst, 0);
          g_segs = 1;
          return res;
        },
        names);
    ASSERT_EQ(e.result, 0) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    for (const auto& m : c.moved)
      for (const char* x : {".MTS", ".IFO"}) {
        EXPECT_EQ(e.files.count(m.first + x), 0u) << m.first << x << " stayed";
        ASSERT_EQ(e.files.count(m.second + x), 1u) << m.second << x << "\n" << e.log;
        EXPECT_TRUE(fstest::read_file(e.files.at(m.second + x)) == (std::string(x) == ".MTS" ? r.bytes : r.clpi))
            << m.second << x;
      }
    for (const std::string& k : c.kept) EXPECT_TRUE(fstest::read_file(e.files.at(k + ".MTS")) == r.bytes) << k;
    // The divided segment: A under its names, B the new movie.
    const std::string divided = c.kept.empty() ? "MOV00012" : "MOV01012";
    ASSERT_EQ(e.files.count(divided + ".MTS") + e.files.count("MOV00013.MTS"), 2u) << e.log;
    EXPECT_EQ(video_frames(e.files.at(divided + ".MTS")), 42u);
    EXPECT_EQ(video_frames(e.files.at("MOV00013.MTS")), 48u);
    for (const char* n : {"MOV0001A.MTS", "MOV0001B.MTS", "MOV0101A.MTS", "MOV0101B.MTS"})
      EXPECT_EQ(e.files.count(n), 0u) << n;
  }
}

// A cut at any write of the divide or of the later segments' renames:
// after the next start the movie is as it was, or divided with every later
// segment under its new names; never a segment under both or neither.
TEST(AvchdDivide, APowerCutDuringTheLaterSegmentsRenamesLeavesTheMovieOrTheWholeDivide) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  const Segmented sg = segmented(r, "cut_later");
  editrig::Sweep sw;
  sw.id = "divide_later";
  sw.env = "AVCHDEDIT";
  sw.image = sg.image;
  sw.setup = set_stream;
  sw.sources = sg.hosts;
  sw.src_names = kSegNames;
  sw.out_names = {"MOV00012.MTS", "MOV00012.IFO", "MOV00013.MTS", "MOV00013.IFO",
                  "MOV01013.MTS", "MOV01013.IFO", "MOV02013.MTS", "MOV02013.IFO"};
  sw.garbage = {"TOV00012.edt", "MOV0001A.MTS", "MOV0001A.IFO", "MOV0001B.MTS", "MOV0001B.IFO"};
  sw.saves = 4;  // the divide's record begun and committed, then the renames'
  sw.op = [] {
    Req q;
    rig_services(&q, u"D:\\MOV00012.MTS");
    g_segs = 3;
    q.inst.mark_a = 45 * kTick + 100;
    const int res = edtmgr_avchd_divide(&q.inst, 0);
    g_segs = 1;
    return res;
  };
  editrig::sweep(sw);
}

// ---- the recovery ------------------------------------------------------------------

// A clip whose close was cut off after the muxer saved its records: its
// writes failed from a byte on, so its entry-point file stayed and no clip
// information was written.
const tsrig::Result& unfinished() {
  static const tsrig::Result res = [] {
    static const isorig::Video v = isorig::make_video("aerec", 90, 160, 96, 6, 2);
    static const auto ac3 = tsrig::make_ac3("aereca", 3.5, 48000, 2, 192);
    tsrig::Rec rc;
    rc.video = &v;
    rc.audio = &ac3;
    rc.N = 6;
    rc.fail_write_at = 36096u * 3;
    return tsrig::record(rc);
  }();
  return res;
}

struct Recovered {
  Edited e;
  std::string clip, clpi;
};

// before runs on the card first (may be empty); the card and clip are
// those of `from` (the unfinished clip when null).
Recovered recover(const std::string& epf, const std::string& tag, const std::function<void()>& before = {},
                  const tsrig::Result* from = nullptr) {
  const tsrig::Result& r = from != nullptr ? *from : unfinished();
  Recovered out;
  const std::string img = copy_image(r, tag);
  g_epf = epf;
  out.e = editrig::edit_on(img, "", set_stream,
                           [&] {
                             if (before) before();
                             Req q;
                             rig_services(&q, u"D:\\MOV00012.MTS");
                             return avchd_recover(&q.inst);
                           },
                           {"MOV00012.MTS", "MOV00012.IFO", "ROV00012.edt"});
  if (out.e.files.count("MOV00012.MTS")) out.clip = fstest::read_file(out.e.files.at("MOV00012.MTS"));
  if (out.e.files.count("MOV00012.IFO")) out.clpi = fstest::read_file(out.e.files.at("MOV00012.IFO"));
  return out;
}

TEST(AvchdRecover, CutAtTheLastEntryPointClosedAndDescribed) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = unfinished();
  ASSERT_NE(r.close_result, 0) << "the close must not complete";
  ASSERT_TRUE(r.clpi.empty());
  ASSERT_GE(r.epf.size(), 0x600u + TS_CTX_SAVE);
  tsmux_ctx c{};
  ASSERT_EQ(
      tsmux_ctx_load(&c, reinterpret_cast<const uint8_t*>(r.epf.data()) + 0x600, TS_CTX_SAVE, uint32_t(r.epf.size())),
      0);
  // The entry points the file holds: the cut is at the last of them.
  const uint32_t real = uint32_t(r.bytes.size() / 192);
  std::vector<uint32_t> spn;
  for (uint32_t i = 0, k = 0, prev = 0; i < c.fine_total; ++i) {
    while (k + 1 < c.coarse_total && (tsrig::be32(r.epf, c.coarse_start + 8 * (k + 1)) >> 14) <= i) ++k;
    uint32_t s = (tsrig::be32(r.epf, c.coarse_start + 8 * k + 4) & ~0x1ffffu) |
                 (tsrig::be32(r.epf, c.fine_start + 4 * i) & 0x1ffffu);
    while (s < prev) s += 0x20000u;
    prev = s;
    if (s < real) spn.push_back(s);
  }
  ASSERT_GE(spn.size(), 3u);
  const uint32_t cut = spn.back();
  const Recovered v = recover(r.epf, "rec");
  ASSERT_EQ(v.e.result, 0) << v.e.log;
  EXPECT_EQ(v.e.fsck_status, 0) << v.e.fsck;
  EXPECT_EQ(v.e.files.count("ROV00012.edt"), 0u) << "the tail stayed";
  // Cut at the last entry point the record remembers, then the end packet
  // and padding to whole 32-packet units.
  ASSERT_FALSE(v.clip.empty());
  EXPECT_EQ(v.clip.size() % 6144, 0u);
  EXPECT_EQ(v.clip.substr(0, cut * 192), r.bytes.substr(0, cut * 192));
  const auto* end = reinterpret_cast<const uint8_t*>(v.clip.data() + cut * 192);
  EXPECT_EQ(end[4], 0x47);
  EXPECT_EQ((end[5] & 0x1f) << 8 | end[6], 0x1011);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(end) + 187, 5), std::string("\0\0\0\1\x0a", 5));
  const std::vector<Pkt> pk = packets_of(v.clip);
  for (size_t i = cut + 1; i < pk.size(); ++i) EXPECT_EQ(pk[i].pid, 0x1fffu) << i;
  // The clip information beside it (its companion name), with the entry
  // points kept.
  ASSERT_FALSE(v.clpi.empty()) << v.e.log;
  expect_entries_start_pictures(v.clpi, v.clip);
  clpi_info_t in{};
  ASSERT_EQ(clpi_parse(reinterpret_cast<const uint8_t*>(v.clpi.data()), uint32_t(v.clpi.size()), &in), 0);
  EXPECT_EQ(in.ep[0].fine, spn.size() - 1);
  // The out time follows the in time by the pictures kept (45 kHz).
  EXPECT_NEAR(double(in.end) - double(in.start), (6.0 * in.ep[0].fine + 1) * kTick / 2, 2.0);
  const std::string file = fstest::scratch("avchd_recovered.mts");
  fstest::write_file(file, v.clip);
  editrig::expect_plays(file);
  EXPECT_EQ(video_frames(file), 6 * in.ep[0].fine);
}

// Saved records the muxer could not have written are refused and nothing
// of the card changes.
TEST(AvchdRecover, HostileRecordsAreRefused) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = unfinished();
  ASSERT_GE(r.epf.size(), 0x600u + TS_CTX_SAVE);
  auto patched = [&](uint32_t at, uint32_t v) {
    std::string e = r.epf;
    store_le32(&e[at], v);
    return e;
  };
  const uint32_t ctx = 0x600;
  struct Case {
    const char* name;
    std::string epf;
  } cases[] = {
      {"truncated", r.epf.substr(0, 0x600 + 100)},
      {"no record", std::string(r.epf.size(), '\0')},
      {"bad magic", patched(ctx, 0x12345678)},
      {"fine table past the file", patched(ctx + 36, 0xfff000)},
      {"coarse count past the fine count", patched(ctx + 24, 100000)},
      {"buffered count past the buffer", patched(ctx + 20, 5000)},
      {"entry point past the packets", patched(ctx + 72, 0x7fffffff)},
      {"zero mux rate", patched(ctx + 84, 0)},
      {"another file's movie record", patched(40, 0x0058)},
      // Valid records whose entry points all lie past the clip's end: the
      // recovery itself fails, and so does the request.
      {"entry points past the clip", patched(0x800 + 4, 0xffffffffu)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Recovered v = recover(k.epf, "hostile");
    EXPECT_EQ(v.e.result, -1) << v.e.log;
    EXPECT_TRUE(v.clip == r.bytes) << "the clip changed";
    EXPECT_TRUE(v.clpi.empty());
  }
}

// A clip cut off before its entry-point file kept a second entry point
// (its writes fail after the snapshot the open writes, so the recording
// stops with none): nothing of it can be a clip. The recovery answers so,
// and the clip goes; no clip information is written and the card is
// clean.
TEST(AvchdRecover, AClipThatKeepsNoEntryPointIsRemoved) {
  if (!editrig::tools()) return;
  static const tsrig::Result early = [] {
    static const isorig::Video v = isorig::make_video("aerec", 90, 160, 96, 6, 2);
    static const auto ac3 = tsrig::make_ac3("aereca", 3.5, 48000, 2, 192);
    tsrig::Rec rc;
    rc.video = &v;
    rc.audio = &ac3;
    rc.N = 6;
    rc.fail_index_after = 2;
    return tsrig::record(rc);
  }();
  ASSERT_EQ(early.open_result, 0) << early.log;
  ASSERT_NE(early.close_result, 0) << "the close must not complete";
  ASSERT_FALSE(early.bytes.empty());
  ASSERT_GE(early.epf.size(), 0x600u + TS_CTX_SAVE);
  tsmux_ctx c{};
  ASSERT_EQ(tsmux_ctx_load(&c, reinterpret_cast<const uint8_t*>(early.epf.data()) + 0x600, TS_CTX_SAVE,
                           uint32_t(early.epf.size())),
            0)
      << "the open's snapshot names the clip";
  EXPECT_LT(c.fine_total, 2u);
  const Recovered v = recover(early.epf, "none", {}, &early);
  EXPECT_EQ(v.e.result, EDT_RECOVER_NOTHING) << v.e.log;
  EXPECT_NE(v.e.log.find("keeps no entry point"), std::string::npos) << v.e.log;
  EXPECT_TRUE(v.clip.empty()) << "the clip stays";
  EXPECT_TRUE(v.clpi.empty());
  EXPECT_EQ(v.e.fsck_status, 0) << v.e.fsck;
}

// The tail behind the last entry point cannot be divided off (its
// temporary name is a directory with a file in it): the recovery fails
// before the stream is closed, the clip stays byte for byte as it was
// without clip information (its entry-point file is kept for another
// try), and the card is clean.
TEST(AvchdRecover, AFailedDivideOfTheTailLeavesTheClip) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = unfinished();
  const Recovered v = recover(r.epf, "tail_divide", [] {
    ASSERT_EQ(ff_mkdir(u"D:\\ROV00012.edt"), 0);
    FF_FILE* f = ff_fopen(u"D:\\ROV00012.edt\\KEEP.TXT", "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ff_fwrite("keep", 1, 4, f), 4u);
    ASSERT_EQ(ff_fclose(f), 0);
  });
  EXPECT_EQ(v.e.result, -1) << v.e.log;
  EXPECT_NE(v.e.log.find("divide error"), std::string::npos) << v.e.log;
  EXPECT_TRUE(v.clip == r.bytes) << "the clip changed: " << diff(v.clip, r.bytes);
  EXPECT_TRUE(v.clpi.empty());
  EXPECT_EQ(v.e.fsck_status, 0) << v.e.fsck;
}

// ---- the TS mark divide --------------------------------------------------------------

TEST(TsMarkDivide, AMarkAtTheEntryPointAndTheStreamUnchanged) {
  if (!editrig::tools()) return;
  const tsrig::Result& r = clip(90, 6);
  ASSERT_EQ(r.close_result, 0) << r.log;
  for (int refused : {0, 1}) {
    SCOPED_TRACE(refused ? "the playlist refuses" : "the playlist takes it");
    const std::string img = copy_image(r, "mark");
    g_marks.clear();
    g_plist_mark_result = refused ? -1 : 0;
    const Edited e = editrig::edit_on(img, "", set_stream,
                                      [&] {
                                        Req q;
                                        rig_services(&q, u"D:\\MOV00012.MTS");
                                        q.inst.mark_a = 50 * kTick;
                                        q.mark.w12 = 7;
                                        return edtmgr_ts_mark_divide(&q.inst);
                                      },
                                      {"MOV00012.MTS", "MOV00012.IFO"});
    EXPECT_EQ(e.result, refused ? -1 : 0) << e.log;
    EXPECT_TRUE(fstest::read_file(e.files.at("MOV00012.MTS")) == r.bytes)
        << "the source changed: " << diff(fstest::read_file(e.files.at("MOV00012.MTS")), r.bytes) << "\n"
        << e.log;
    EXPECT_EQ(fstest::read_file(e.files.at("MOV00012.IFO")), r.clpi);
    ASSERT_EQ(g_marks.size(), 1u);
    // The PTS of the entry point's picture: the I picture of frame 48.
    std::map<uint64_t, bool> i_pts;
    for (const auto& p : tsrig::analyse(r.bytes, 192).pes)
      if (p.pid == 0x1011 && p.has_pts) i_pts[p.pts] = true;
    EXPECT_TRUE(i_pts.count(g_marks[0][1])) << g_marks[0][1];
    EXPECT_EQ(g_marks[0][4], 7u);
  }
}

}  // namespace
