#include "tests/mw/formats/ts/ts_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace tsrig {

namespace {

std::vector<uint8_t> g_index;
bool g_index_open = false;
// With g_index_fail_after at 3, three index writes reach the bounds check and the fourth and later
// ones give -1. Zero turns the fault off and leaves the counter still.
uint32_t g_index_writes = 0, g_index_fail_after = 0;
constexpr uint32_t kIndexSize = 1u << 20;

// Success is the size of the area, not 0. The area is zeroed here, so nothing of an earlier
// recording shows through in bytes the muxer leaves unwritten.
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg) {
  g_index.assign(kIndexSize, 0);
  g_index_open = true;
  return static_cast<uint32_t>(g_index.size());
}
// The bytes stay in place, because record copies them after the muxer's close.
int idx_close(INDEX_CONTEXT*) {
  g_index_open = false;
  return 0;
}
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  // The sum is made in 64 bits: a large offset plus a length could wrap in 32 bits and pass the
  // check.
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (g_index_fail_after != 0 && ++g_index_writes > g_index_fail_after) return -1;
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
const MW_INDEX_OPS kIndex = {nullptr, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// The media manager of the rig: names the clip information file (".IFO"
// beside the clip) and answers the medium's two values.
int dmf_init(int* id) {
  // An id of 0xff comes back as 0; other values, such as the 0 that record passes, stay as they
  // are.
  if (*id == 0xff) *id = 0;
  return 0;
}
int dmf_create(const void*) { return 0; }
int dmf_op2(mw_arg) { return 0; }
int dmf_set(mw_arg, mw_arg) { return 0; }
// For the companion file command, param points to an array: w[0] must be 2, w[1] is the
// destination and w[3] the clip's name. The array is read only after the code has matched.
// Commands not handled here give -1.
int dmf_cmd(uint32_t code, mw_arg param) {
  const mw_arg* w = mw_ptr<const mw_arg>(param);
  if (code == DMF_DCF_CREATE_COR_FILE && w[0] == 2) {
    auto* buf = mw_ptr<char16_t>(w[1]);
    const auto* src = mw_ptr<const char16_t>(w[3]);
    // The name must contain a dot. For D:\MOV00012.MTS, n is 11; the terminator at buf[11] must be
    // set before the append, which then gives D:\MOV00012.IFO, the name record reads back.
    const char16_t* dot = wstr_rchr(src, u'.');
    const int n = static_cast<int>(dot - src);
    wstr_ncpy(buf, src, n);
    buf[n] = 0;
    wstr_cat(buf, u".IFO");
    return 0;
  }
  if (code == DMF_DCF_AVCHD_VALUE_A) return 0x0101;
  if (code == DMF_DCF_AVCHD_VALUE_B) return 0x0202;
  return -1;
}
const MW_DMF_OPS kDmf = {dmf_init, dmf_create, dmf_op2, dmf_set, dmf_set, dmf_cmd};

// A sink that refuses writes past a byte count.
const STREAM_DESC* g_real = nullptr;
uint32_t g_fail_at = 0;
uint64_t g_written = 0;
STREAM_DESC g_failing;
// A write that would cross the limit is refused whole. With a limit of 1000 and 900 bytes written,
// 200 more give -1 and nothing reaches the card, while 100 more still pass. Just the bytes the
// real sink reports as written are counted, and g_real must be set beforehand.
int failing_write(STREAM_CONTEXT* h, uint32_t n, const void* buf) {
  if (g_fail_at != 0 && g_written + n > g_fail_at) return -1;
  const int r = g_real->write(h, n, buf);
  if (r > 0) g_written += static_cast<uint64_t>(r);
  return r;
}

// The producer's side of one ring. sizes runs parallel to the queued descriptors, oldest first, so
// that remove_taken knows how many bytes to give back; used is the space still held, and next is
// the source frame the feeding loop will queue next.
struct Feed {
  uint32_t obj = 0, base = 0, len = 0, wp = 0, used = 0;
  std::vector<uint32_t> sizes;
  uint32_t next = 0;
  bool eos = false;

  bool put(const uint8_t* p, uint32_t n, uint32_t w1, uint32_t type, uint32_t no) {
    // No room for the bytes, or 60 descriptors waiting: the caller keeps the frame and tries it
    // again in its next round, after remove_taken has freed space.
    if (used + n > len || iavobj_get_avail_desc_count(obj) >= 60) return false;
    const uint32_t at = wp;
    uint8_t* ring = static_cast<uint8_t*>(dram_ptr(base));
    // A frame may wrap: with 2 bytes left before the end, a 5 byte frame puts 2 there and 3 at the
    // start. The descriptor still names base + at, so the consumer has to wrap as well.
    for (uint32_t i = 0; i < n; ++i) ring[(at + i) % len] = p[i];
    wp = (wp + n) % len;
    used += n;
    // Clearing the top two bits of w1 keeps a queued frame from ever looking like the 0xc0000001
    // that remove_taken takes for a consumed one. The last word used holds the size above the
    // type: 0x1234 bytes of type 1 give 0x123401.
    uint32_t d[8] = {no, w1 & 0x3fffffffu, base + at, type | n << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    sizes.push_back(n);
    return true;
  }
  bool put_eos() {
    uint32_t d[8] = {0xffffffffu, 0, base + wp, 0xffffffu << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    // The end mark holds no ring bytes, but it needs an entry so that sizes stays in step with the
    // descriptors.
    sizes.push_back(0);
    eos = true;
    return true;
  }
  // Frees consumed frames from the oldest on and stops at the first one not yet marked. Space is
  // given back strictly in queue order, which the single used count and the front of sizes rely
  // on.
  void remove_taken() {
    for (;;) {
      const uint32_t a = iavobj_peek_next_frame(obj, 1);
      if (a == 0 || sizes.empty()) return;
      const uint32_t* d = static_cast<const uint32_t*>(dram_ptr(a));
      if ((d[3] >> 8) == 0 || d[1] != 0xc0000001u) return;
      iavobj_remove_next_frame(obj);
      used -= sizes.front();
      sizes.erase(sizes.begin());
    }
  }
};

}  // namespace

// Returns 0 when fewer than four bytes remain, which a caller can't tell from a stored zero.
uint32_t be32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// Lets ffmpeg encode a sine tone and cuts the file into single frames, since the muxer is fed one
// frame per descriptor. Each length comes from the frame's own header, not from the arguments.
std::vector<std::vector<uint8_t>> make_ac3(const std::string& name, double seconds, uint32_t rate, uint32_t ch,
                                           uint32_t kbps) {
  const std::string path = fstest::scratch(name + ".ac3");
  isorig::sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(rate) + " -ac " + std::to_string(ch) +
             " -t " + std::to_string(seconds) + " -c:a ac3 -b:a " + std::to_string(kbps) + "k -f ac3 " + path);
  const std::string b = isorig::read(path);
  std::vector<std::vector<uint8_t>> out;
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  (void)kbps;
  for (size_t i = 0; i + 6 <= b.size();) {
    EXPECT_EQ(uint8_t(b[i]), 0x0b);
    EXPECT_EQ(uint8_t(b[i + 1]), 0x77);
    const uint32_t fscod = uint8_t(b[i + 4]) >> 6, code = uint8_t(b[i + 4]) & 0x3f;
    // Two neighbouring codes share one bitrate, so half the code is the index; a value past the
    // table ends the cutting.
    if (code / 2 >= 19) break;
    const uint32_t k = kKbps[code / 2];
    // The frame in 16-bit words at 48, 44.1 and 32 kHz.
    const uint32_t words = fscod == 0 ? 2 * k : fscod == 1 ? k * 1000 * 1536 / 44100 / 16 + (code & 1) : 3 * k;
    // At 192 kbit/s, 48 kHz gives 384 words or 768 bytes, and 32 kHz gives 576 words or 1152
    // bytes. At 44.1 kHz the division gives 417 words, and an odd code adds one, so frames of 834
    // and 836 bytes can alternate.
    const size_t size = 2 * words;
    // A frame cut off at the end of the file is dropped, so the list holds whole frames only.
    if (i + size > b.size()) break;
    out.emplace_back(b.begin() + long(i), b.begin() + long(i + size));
    i += size;
  }
  return out;
}

// Makes 200 frames per second: at 48000 Hz a frame has 240 samples, which is 960 bytes for two
// channels. t counts on across frames, so the signal does not restart at a frame boundary.
std::vector<std::vector<uint8_t>> make_lpcm(double seconds, uint32_t rate, uint32_t ch) {
  std::vector<std::vector<uint8_t>> out;
  const uint32_t spf = rate / 200;
  uint32_t t = 0;
  for (uint32_t f = 0; f < uint32_t(seconds * 200); ++f) {
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < spf; ++i, ++t)
      for (uint32_t c = 0; c < ch; ++c) {
        const int16_t v = static_cast<int16_t>(((t * 440u * 65536u / rate) & 0xffffu) - 32768);
        // Samples are stored high byte first, with the same value in every channel.
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
      }
    out.push_back(b);
  }
  return out;
}

// The assertions inside the boot lambda leave just the lambda, so a Result comes back even after a
// failed setup; callers should check close_result before using the bytes.
Result record(const Rec& rc) {
  Result res;
  ffrig::reset();
  static int serial = 0;
  res.image = fstest::scratch("ts" + std::to_string(++serial) + ".img");
  // mkfs.fat -C refuses to create a file that already exists, so an image left by an earlier run
  // must go first.
  unlink(res.image.c_str());
  isorig::sh("mkfs.fat -F 32 -s 8 -C " + res.image + " 65536");
  ffrig::add_image('D', res.image, "32");
  const std::u16string name = rc.avchd ? u"D:\\MOV00012.MTS" : u"D:\\MOV00012.TS";
  const std::u16string idx = u"D:\\MOV00012.IDX";
  std::vector<uint8_t> index_buffer(INDEX_BUFFER_SIZE);
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    Feed v, a, g;
    v.len = 1u << 20;
    a.len = 256u << 10;
    g.len = 64u << 10;
    v.obj = iavobj_create(v.len, 64 * 32);
    a.obj = iavobj_create(a.len, 64 * 32);
    g.obj = iavobj_create(g.len, 64 * 32);
    iavobj_set_purpose(1, v.obj);
    iavobj_set_purpose(3, a.obj);
    iavobj_set_purpose(11, g.obj);
    v.base = get_bitbuffer_base(v.obj);
    a.base = get_bitbuffer_base(a.obj);
    g.base = get_bitbuffer_base(g.obj);
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    mw_dmf_reset();
    int id = 0;
    ASSERT_EQ(mw_dmf_register(&kDmf, &id), 0);
    MW_DMF_CREATE req{'D', 2, 0, 0};
    int index = -1;
    ASSERT_EQ(mw_dmf_cmd(MW_DMF_CMD_CREATE, mw_arg_of(&req), mw_arg_of(&index)), 0);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    g_real = s;
    // A copy of the real descriptor with one entry replaced: everything but write goes straight to
    // the card driver.
    g_failing = *s;
    g_failing.write = failing_write;
    g_fail_at = rc.fail_write_at;
    g_written = 0;
    STREAM_CONTEXT* sink = stream_context_get();
    INDEX_CONTEXT ictx{};
    fmt_tsmux_reset();
    const FMT_DESC* d = rc.avchd ? &fmt_avchdmux_desc : &fmt_tsmux_desc;
    ASSERT_EQ(d->init(), 0);
    if (rc.module_setup) rc.module_setup();
    fmt_movie_t& m = res.movie;
    m = fmt_movie_t{};
    m.kind = FMT_KIND_MOVIE;
    m.check = FMT_MOVIE_CHECK;
    // The copies carry no terminator; the zeroed movie supplies it.
    std::copy(name.begin(), name.end(), m.name);
    std::copy(idx.begin(), idx.end(), m.idx_name);
    m.p_sink = rc.fail_write_at ? &g_failing : s;
    m.sink = sink;
    m.idx_func = &kIndex;
    g_index_writes = 0;
    g_index_fail_after = rc.fail_index_after;
    m.idx = &ictx;
    m.index_buffer = index_buffer.data();
    m.video_present = rc.video != nullptr;
    m.video_obj = v.obj;
    m.frames = iavobj_frame_ops();
    m.video_base = v.base;
    // The limit is the address of the last byte, not the one behind it.
    m.video_limit = v.base + v.len - 1;
    m.width = m.disp_w = rc.width;
    m.height = m.disp_h = rc.height;
    m.aspect_x = 16;
    m.aspect_y = 9;
    m.mode = 1;
    m.M = static_cast<uint16_t>(rc.M);
    m.N = static_cast<uint16_t>(rc.N);
    m.idr_interval = 1;
    m.clock = 30000;
    m.frame_tick = 1001;
    m.frame_rate_factor = 1.0;
    m.bitrate = 2000000;
    m.gop_offset = 1;
    if (rc.audio) {
      m.audio_type = rc.audio_type;
      m.audio_channels = rc.audio_channels;
      m.audio_bits = 16;
      m.audio_rate = rc.audio_rate;
      m.audio_bitrate = rc.audio_bitrate;
      m.audio_spf = static_cast<uint16_t>(rc.audio_spf);
      m.audio_obj = a.obj;
      m.audio_base = a.base;
      m.audio_limit = a.base + a.len - 1;
    }
    if (!rc.gps.empty()) {
      m.misc_count = 1;
      m.misc[0].entry_type = 0x67707320u;
      m.misc[0].obj = g.obj;
      m.misc[0].ring_base = g.base;
      m.misc[0].ring_limit = g.base + g.len - 1;
      m.misc[0].sample_duration = rc.gps_ticks;
    }
    // Runs after all the defaults so that a test can override any of them, such as 30000/1001 by
    // 25/1. The feeding below keeps its pace of 1001/30000 s per picture regardless.
    if (rc.setup) rc.setup(m);
    // The entry-point file's name on the card (its bytes live in the rig).
    if (FF_FILE* f = ff_fopen(idx.c_str(), "w")) ff_fclose(f);
    FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
    res.open_result = d->open(&fc);
    // A refused open skips feeding, close and read-back, so close_result and the file contents
    // keep their initial values.
    if (res.open_result != 0) {
      stream_context_release(sink);
      return;
    }
    if (rc.after_open) rc.after_open(m, fc, *d);
    static const std::vector<isorig::Frame> none;
    const auto& vf = rc.video == nullptr ? none : rc.video->frames;
    const size_t na = rc.audio ? rc.audio->size() : 0;
    auto seconds = [](uint32_t frames) { return double(frames) * 1001 / 30000; };
    int r = 0;
    // The bound ends the test even if the muxer never reports an end.
    for (int guard = 0; guard < 200000; ++guard) {
      while (v.next < vf.size() &&
             v.put(vf[v.next].au.data(), uint32_t(vf[v.next].au.size()), vf[v.next].pts, vf[v.next].type, v.next))
        ++v.next;
      // put_eos can fail on a full queue; eos stays false then and the next round tries again.
      if (v.next == vf.size() && !v.eos && rc.video != nullptr) v.put_eos();
      // Audio may run about four pictures ahead of the video. Before any picture is queued the
      // limit is 4 * 1001 / 30000 = 0.133 s, so with 1536 samples at 48000 Hz, frames 0 to 4 go in
      // and frame 5, at 0.160 s, waits. Once the video has ended the limit falls away.
      while (a.next < na && (v.eos || double(a.next) * rc.audio_spf / rc.audio_rate < seconds(v.next + 4)) &&
             a.put((*rc.audio)[a.next].data(), uint32_t((*rc.audio)[a.next].size()), 0, 0, a.next))
        ++a.next;
      if (rc.audio && a.next == na && !a.eos) a.put_eos();
      while (g.next < rc.gps.size() && (v.eos || double(g.next) * rc.gps_ticks / 90000 < seconds(v.next + 4)) &&
             g.put(rc.gps[g.next].data(), uint32_t(rc.gps[g.next].size()), 0, 0, g.next))
        ++g.next;
      if (!rc.gps.empty() && g.next == rc.gps.size() && !g.eos) g.put_eos();
      r = d->process(&fc, FMT_OP_FORWARD, 8, 0);
      if (rc.after_process) rc.after_process(m, g_index);
      // Space is freed after each process call so that the next round can queue more.
      v.remove_taken();
      a.remove_taken();
      g.remove_taken();
      if (r == FMT_SIZE_LIMIT) {
        m.vdts = m.adts = MAX_TIMESTAMP;
        break;
      }
      // FMT_NOT_READY is the one negative result that goes on, as more input may follow in the
      // next round.
      if (r == FMT_ALL_ENDED || (r < 0 && r != FMT_NOT_READY)) break;
    }
    res.last_process = r;
    res.close_result = d->close(&fc);
    // Copied after close, so writes made during it are included. The string has the full size of
    // the area, with zeros wherever nothing was written.
    res.epf.assign(g_index.begin(), g_index.end());
    auto slurp = [&](const char16_t* n, std::string* out) {
      // A file that can't be opened leaves the string empty without failing here; the test decides
      // whether that matters.
      if (s->open(sink, n, u"r") != 0) return;
      const uint64_t len = s->length(sink);
      out->resize(len);
      if (len) {
        EXPECT_EQ(s->read(sink, uint32_t(len), out->data()), int(len));
      }
      s->close(sink);
    };
    slurp(m.name, &res.bytes);
    slurp(u"D:\\MOV00012.IFO", &res.clpi);
    FF_FILE* f = ff_fopen(idx.c_str(), "r");
    // The file was created before open, so its absence now means it was deleted during the
    // recording.
    res.epf_removed = f == nullptr;
    if (f != nullptr) ff_fclose(f);
    stream_context_release(sink);
  });
  res.log = ffrig::log();
  res.file = fstest::scratch("ts" + std::to_string(serial) + (rc.avchd ? ".mts" : ".ts"));
  fstest::write_file(res.file, res.bytes);
  return res;
}

namespace {

// Gathers 33 bits as 3 + 8 + 7 + 8 + 7 and skips the marker bits unchecked. The bytes 21 00 05 bf
// 21 give 65536 + 24448 + 16 = 90000, one second.
uint64_t read_ts(const uint8_t* p) {
  return (uint64_t(p[0] >> 1 & 7) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
         (uint64_t(p[3]) << 7) | (p[4] >> 1);
}

}  // namespace

// unit is 188 for plain packets or 192 for packets behind a 4 byte arrival time. The transport
// buffer and elementary buffer checks and the PAT and PMT gaps need arrival times, so they run for
// 192 alone.
Analysis analyse(const std::string& b, uint32_t unit, uint32_t eb_size, double audio_leak_bps, uint32_t audio_eb_size) {
  Analysis an;
  auto err = [&](const std::string& e) {
    // Later errors are dropped, so one early break can't flood the report.
    if (an.errors.size() < 20) an.errors.push_back(e);
  };
  const uint32_t head = unit - 188;
  std::map<uint32_t, int> last_cc;
  std::map<uint32_t, size_t> open_pes;  // pid -> index in an.pes
  uint64_t ats_hi = 0, last_ats = 0, now = 0;
  uint64_t last_pat = 0, last_pmt = 0, last_pcr = 0;
  bool seen_pat = false, seen_pmt = false, seen_pcr = false;
  // The receiver's buffers of the video and the audio PID.
  double tb[2] = {0, 0}, mb = 0;
  const double tb_rate[2] = {1.2 * 12e6, audio_leak_bps * 1536 / 1504}, mb_rate = 12e6;
  uint64_t last_arrival = 0;
  // The elementary buffers of the video and the audio PID: the access
  // units held, (DTS 27 MHz, size), each leaving at its DTS.
  std::vector<std::pair<uint64_t, uint32_t>> eb_q[2];
  uint64_t eb[2] = {0, 0};
  // A size of 0 switches off the overflow error; the peak level is still recorded.
  const uint32_t eb_max[2] = {eb_size, audio_eb_size};
  uint64_t last_vdts = 0;
  bool seen_vdts = false;
  if (b.size() % unit != 0) err("size not a multiple of the unit");
  for (size_t at = 0, i = 0; at + unit <= b.size(); at += unit, ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at + head);
    Packet k{};
    k.index = uint32_t(i);
    if (head == 4) {
      const uint32_t w = be32(b, at);
      if (w >> 30) err("copy permission bits set at " + std::to_string(i));
      k.ats = w & 0x3fffffffu;
      // The arrival time has 30 bits and wraps about every 39.8 s at 27 MHz. A value below the
      // last one counts as one wrap, so now keeps rising.
      if (i > 0 && k.ats < last_ats) ats_hi += 1ull << 30;
      last_ats = k.ats;
      now = ats_hi + k.ats;
    }
    if (p[0] != 0x47) {
      err("sync byte lost at " + std::to_string(i));
      // The packet is not stored, so positions in an.packets match packet numbers only while no
      // sync byte is lost.
      continue;
    }
    k.pusi = (p[1] & 0x40) != 0;
    k.pid = (p[1] & 0x1fu) << 8 | p[2];
    k.afc = p[3] >> 4 & 3;
    k.cc = p[3] & 0xf;
    uint32_t pos = 4;
    if (k.afc & 2) {
      const uint32_t al = p[4];
      // The flags byte exists only when the adaptation field's length is not 0.
      if (al > 0 && (p[5] & 0x10)) {
        k.has_pcr = true;
        const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                              (uint64_t(p[9]) << 1) | (p[10] >> 7);
        k.pcr = base * 300 + ((uint32_t(p[10] & 1) << 8) | p[11]);
      }
      // A length of 183 gives 188, meaning no payload is left.
      pos = 5 + al;
    }
    an.packets.push_back(k);
    // The counter advances only on packets with a payload, and null packets are exempt. The mask
    // lets 15 be followed by 0.
    if (k.pid != 0x1fff && (k.afc & 1)) {
      auto it = last_cc.find(k.pid);
      if (it != last_cc.end() && ((it->second + 1) & 0xf) != int(k.cc))
        err("continuity of PID " + std::to_string(k.pid) + " broken at " + std::to_string(i));
      last_cc[k.pid] = int(k.cc);
    }
    if (k.pid == 0x1001 && k.cc != 0) err("PCR packet counter not 0");
    if (head == 0 && k.has_pcr) {
      // Plain packets carry no arrival time: the last PCR's clock stands
      // for it (no packet behind a PCR arrives before that clock).
      if (seen_pcr) {
        if (k.pcr < now) err("PCR going back at " + std::to_string(i));
        an.max_pcr_gap = std::max<uint32_t>(an.max_pcr_gap, uint32_t(k.pcr - now));
      }
      now = k.pcr, seen_pcr = true;
    }
    if (head == 4) {
      // The PCR is reduced to 30 bits before the comparison because the arrival time has no more.
      if (k.has_pcr && k.pcr % (1ull << 30) != k.ats) err("PCR differs from the arrival time at " + std::to_string(i));
      if (k.pid == 0 && seen_pat) an.max_pat_gap = std::max<uint32_t>(an.max_pat_gap, uint32_t(now - last_pat));
      if (k.pid == 0x100 && seen_pmt) an.max_pmt_gap = std::max<uint32_t>(an.max_pmt_gap, uint32_t(now - last_pmt));
      if (k.pid == 0x1001 && seen_pcr) an.max_pcr_gap = std::max<uint32_t>(an.max_pcr_gap, uint32_t(now - last_pcr));
      if (k.pid == 0) last_pat = now, seen_pat = true;
      if (k.pid == 0x100) last_pmt = now, seen_pmt = true;
      if (k.pid == 0x1001) last_pcr = now, seen_pcr = true;
      // The buffers drain since the last arrival, then take the packet.
      const double dt = double(now - last_arrival) / 27e6;
      last_arrival = now;
      // Rates are in bits per second, hence the division by 8. The video rate of 14.4 Mbit/s
      // empties one 188 byte packet in 2820 ticks of 27 MHz; the level never falls below 0.
      for (int t = 0; t < 2; ++t) tb[t] = std::max(0.0, tb[t] - tb_rate[t] / 8 * dt);
      mb = std::max(0.0, mb - mb_rate / 8 * dt);
      for (int t = 0; t < 2; ++t)
        while (!eb_q[t].empty() && eb_q[t].front().first <= now) {
          // The minimum keeps the unsigned level from wrapping below zero.
          eb[t] -= std::min<uint64_t>(eb[t], eb_q[t].front().second);
          eb_q[t].erase(eb_q[t].begin());
        }
      const int t = k.pid == 0x1011 ? 0 : k.pid == 0x1100 ? 1 : -1;
      if (t >= 0) {
        tb[t] += 188;
        an.max_tb[t] = std::max<uint32_t>(an.max_tb[t], uint32_t(tb[t]));
        if (tb[t] > 512) err("transport buffer overflow at " + std::to_string(i));
        eb[t] += 184 - (pos - 4);
        if (eb_max[t] && eb[t] > eb_max[t])
          err(std::string(t == 0 ? "video" : "audio") + " elementary buffer overflow at " + std::to_string(i));
      }
      if (t == 0) {
        mb += 188;
        if (mb > 40000) err("second buffer overflow at " + std::to_string(i));
        an.max_eb = std::max<uint32_t>(an.max_eb, uint32_t(eb[0]));
      }
      if (t == 1) an.max_aeb = std::max<uint32_t>(an.max_aeb, uint32_t(eb[1]));
    }
    // Packets without payload have already counted for the clocks and buffers above.
    if (pos >= 188 || !(k.afc & 1)) continue;
    const uint8_t* pl = p + pos;
    const uint32_t n = 188 - pos;
    if (k.pid == 0 || k.pid == 0x100 || k.pid == 0x1f) {
      if (!k.pusi) continue;
      const uint32_t ptr = pl[0];
      const uint8_t* sec = pl + 1 + ptr;
      const uint32_t len = ((sec[1] & 0xfu) << 8 | sec[2]) + 3;
      if (len > n - 1 - ptr) {
        err("section longer than its packet");
        continue;
      }
      an.section[k.pid] = std::string(reinterpret_cast<const char*>(sec), len);
      // Running the CRC over a section together with its stored CRC gives 0 when it is intact.
      if (crc32_mpeg2(sec, int(len)) != 0) err("section CRC wrong on PID " + std::to_string(k.pid));
      continue;
    }
    if (k.pid == 0x1fff || k.pid == 0x1001) continue;
    if (k.pusi) {
      if (pl[0] != 0 || pl[1] != 0 || pl[2] != 1) {
        err("PES start code missing at " + std::to_string(i));
        continue;
      }
      Pes e{};
      e.pid = k.pid;
      e.first_packet = uint32_t(i);
      const uint32_t flags = pl[7];
      const uint32_t hl = pl[8];
      if (flags & 0x80) e.has_pts = true, e.pts = read_ts(pl + 9);
      if (flags & 0x40) e.has_dts = true, e.dts = read_ts(pl + 14);
      // Without its own DTS a packet is decoded at its PTS, so the checks below can use dts
      // throughout.
      if (!e.has_dts) e.dts = e.pts;
      if (e.has_pts && e.pts < e.dts) err("PTS before DTS at " + std::to_string(i));
      if (k.pid == 0x1011) {
        // A DTS only where it differs from the PTS (by 500 ticks or more);
        // the decoding times rise from picture to picture.
        if (e.has_dts && e.pts - e.dts < 500) err("DTS within 500 ticks of the PTS at " + std::to_string(i));
        if (seen_vdts && e.dts <= last_vdts) err("video DTS not rising at " + std::to_string(i));
        last_vdts = e.dts, seen_vdts = true;
      }
      uint32_t skip = 9 + hl;
      if (pl[3] == 0xbd && k.pid == 0x1100) skip += 4;    // the LPCM header
      if (pl[3] == 0xc0 && pl[9 + 5] == 0x0f) skip += 7;  // ADTS after the extension
      e.header.assign(reinterpret_cast<const char*>(pl), skip);
      e.payload.assign(reinterpret_cast<const char*>(pl + skip), n - skip);
      // An index rather than a pointer, because a later push_back may move the elements.
      open_pes[k.pid] = an.pes.size();
      an.pes.push_back(e);
      // The unit starts at size 0 and grows with each of its packets at the end of the loop; 300
      // turns 90 kHz into 27 MHz.
      if (head == 4 && (k.pid == 0x1011 || k.pid == 0x1100)) eb_q[k.pid == 0x1011 ? 0 : 1].emplace_back(e.dts * 300, 0);
    } else {
      auto it = open_pes.find(k.pid);
      // A continuation before the first start on its PID belongs to no known PES and is ignored.
      if (it == open_pes.end()) continue;
      an.pes[it->second].payload.append(reinterpret_cast<const char*>(pl), n);
    }
    if (head == 4 || seen_pcr) {
      const Pes& e = an.pes[open_pes[k.pid]];
      // Arriving exactly at the DTS is still in time.
      if (now > e.dts * 300)
        err("packet of PID " + std::to_string(k.pid) + " arrives after its DTS at " + std::to_string(i));
    }
    if (head == 4) {
      const int t = k.pid == 0x1011 ? 0 : k.pid == 0x1100 ? 1 : -1;
      if (t >= 0 && !eb_q[t].empty()) eb_q[t].back().second += n;
    }
  }
  return an;
}

namespace {

// The memory stream's read position.
uint64_t g_mem_pos = 0;

// Name and mode are ignored; opening just rewinds the one shared position, so two readers at once
// would disturb each other.
int mem_open(STREAM_CONTEXT*, const void*, const void*) {
  g_mem_pos = 0;
  return 0;
}
int mem_close(STREAM_CONTEXT*) { return 0; }
int mem_read(STREAM_CONTEXT*, uint32_t n, void* buf) {
  const std::string& b = mem_bytes();
  const uint64_t size = b.size();
  // Near the end the read is short: at position 8 of 10 bytes, a request for 5 returns 2, and the
  // next returns 0.
  const uint64_t k = g_mem_pos >= size ? 0 : (size - g_mem_pos < n ? size - g_mem_pos : n);
  if (k) std::memcpy(buf, b.data() + g_mem_pos, k);
  g_mem_pos += k;
  return static_cast<int>(k);
}
int mem_seek(STREAM_CONTEXT*, int64_t off, int origin) {
  const int64_t size = int64_t(mem_bytes().size());
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(g_mem_pos) : size;
  // Seeking exactly to the end is allowed; a refused seek leaves the position unchanged.
  if (base + off < 0 || base + off > size) return -1;
  g_mem_pos = uint64_t(base + off);
  return 0;
}
uint64_t mem_length(STREAM_CONTEXT*) { return mem_bytes().size(); }

}  // namespace

const STREAM_DESC* mem_desc() {
  // Built on the first call and shared from then on. Entries not set here, write among them, stay
  // null, so this stream is for reading only.
  static STREAM_DESC d = [] {
    STREAM_DESC s{};
    s.open = mem_open;
    s.close = mem_close;
    s.read = mem_read;
    s.seek = mem_seek;
    s.length = mem_length;
    return s;
  }();
  return &d;
}

}  // namespace tsrig
