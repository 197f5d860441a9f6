/*
 * Runs a muxer recording inside a booted test machine, and later its recovery, against a FAT image
 * file on the host. record() queues fixture samples through one Feed per track, calls the muxer's
 * process step, drops what it has taken and repeats until the tracks end, a limit is hit or the
 * cut point is reached. The index operations work on one global byte vector, which record() copies
 * into its Result and recover() puts back before it boots again. Because of that shared vector and
 * the static serial numbers, the two functions must not run concurrently.
 */
#include "tests/mw/formats/avi/avi_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace avirig {

namespace {

std::vector<uint8_t> g_index;
bool g_keep_index = false;
constexpr uint32_t kIndexSize = 4u << 20;

// Zeroes the whole index on open unless recover() has set g_keep_index, in which case the restored
// bytes stay. The returned size is 0 only for a kept index that is empty, and recover() takes that
// as a failed open.
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg) {
  if (!g_keep_index) g_index.assign(kIndexSize, 0);
  return static_cast<uint32_t>(g_index.size());
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  // The sum is formed in 64 bits, so an offset near 4 GiB cannot wrap round and pass the check.
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
const MW_INDEX_OPS kIndex = {nullptr, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// Producer side of one track's ring. wp is the next write offset from base, and used counts the
// bytes still queued. sizes holds one entry per queued descriptor in the same order, so
// remove_taken() knows how much room each one gives back.
struct Feed {
  uint32_t obj = 0, base = 0, len = 0, wp = 0, used = 0;
  std::vector<uint32_t> sizes;
  uint32_t next = 0;
  bool eos = false;

  // Queues one sample, or returns false when the ring or the descriptor list is too full; the
  // feeding loops then leave next alone and offer the same sample again on a later pass. Samples
  // wrap at the end of the ring: with len 65536 and wp 65530, ten bytes fill the last six places
  // and the first four, and wp becomes 4.
  bool put(const uint8_t* p, uint32_t n, uint32_t w1, uint32_t type, uint32_t no) {
    if (used + n > len || iavobj_get_avail_desc_count(obj) >= 60) return false;
    const uint32_t at = wp;
    uint8_t* ring = static_cast<uint8_t*>(dram_ptr(base));
    for (uint32_t i = 0; i < n; ++i) ring[(at + i) % len] = p[i];
    wp = (wp + n) % len;
    used += n;
    // The last word packs the type in the low 8 bits and the size above them: 1000 bytes of type 1
    // give 0x3e801. The mask on w1 clears the top two bits, which remove_taken() relies on to tell
    // a fresh descriptor from a taken one.
    uint32_t d[8] = {no, w1 & 0x3fffffffu, base + at, type | n << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    sizes.push_back(n);
    return true;
  }
  bool put_eos() {
    uint32_t d[8] = {0xffffffffu, 0, base + wp, 0xffffffu << 8, 0, 0, 0, 0};
    if (iavobj_put_desc(obj, d) != 0) return false;
    // The end marker occupies no ring bytes, but it still needs an entry, or sizes would fall out
    // of step with the descriptors.
    sizes.push_back(0);
    eos = true;
    return true;
  }
  void remove_taken() {
    for (;;) {
      const uint32_t a = iavobj_peek_next_frame(obj, 1);
      if (a == 0 || sizes.empty()) return;
      const uint32_t* d = static_cast<const uint32_t*>(dram_ptr(a));
      // Stops at the first descriptor not yet marked as taken, so room is released strictly in
      // queue order. A descriptor from put() cannot match 0xc0000001 until something else rewrites
      // that word.
      if ((d[3] >> 8) == 0 || d[1] != 0xc0000001u) return;
      iavobj_remove_next_frame(obj);
      used -= sizes.front();
      sizes.erase(sizes.begin());
    }
  }
};

}  // namespace

uint32_t le32(const std::string& b, uint64_t at) {
  // A read past the end gives 0 instead of failing, so callers that need to tell the two apart
  // must check the length themselves.
  if (at + 4 > b.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + uint64_t(i)]);
  return v;
}

// Produces a flat list: a RIFF or LIST is recorded and then entered just past its 12-byte header,
// so its children follow it, while other chunks are stepped over whole. A chunk whose size runs
// past the end of a cut file is still listed, and the walk then ends.
std::vector<Chunk> chunks(const std::string& b) {
  std::vector<Chunk> out;
  std::vector<uint64_t> ends{b.size()};
  for (uint64_t at = 0; at + 8 <= b.size();) {
    while (ends.size() > 1 && at >= ends.back()) ends.pop_back();
    Chunk c{at, b.substr(at, 4), le32(b, at + 4), ""};
    if ((c.id == "RIFF" || c.id == "LIST") && at + 12 <= b.size()) {
      c.list = b.substr(at + 8, 4);
      out.push_back(c);
      ends.push_back(at + 8 + c.size);
      at += 12;
      continue;
    }
    out.push_back(c);
    at += 8 + uint64_t(c.size) + (c.size & 1u);  // RIFF: odd chunks carry a pad byte
  }
  return out;
}

Result record(const Rec& rc) {
  Result res;
  ffrig::reset();
  static int serial = 0;
  res.image = fstest::scratch("avi" + std::to_string(++serial) + ".img");
  unlink(res.image.c_str());
  // mkfs.fat counts a cluster in 512-byte sectors, hence the doubling: 4 KiB becomes 8. The size
  // is in 1 KiB blocks, which makes a 64 MiB image.
  isorig::sh("mkfs.fat -F 32 -s " + std::to_string(rc.cluster_kib * 2) + " -C " + res.image + " 65536");
  ffrig::add_image('D', res.image, "32");
  res.cluster = rc.cluster_kib * 1024;
  const std::u16string name = u"D:\\MOV00001.AVI";
  std::vector<uint8_t> index_buffer(INDEX_BUFFER_SIZE);
  // A failing ASSERT returns from this lambda only. The code after the boot still runs, and
  // results not yet set keep their -99.
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(3u << 20), 0);
    Feed v, a;
    std::vector<Feed> misc(rc.misc.size());
    v.len = 1u << 20;
    a.len = 256u << 10;
    v.obj = iavobj_create(v.len, 64 * 32);
    a.obj = iavobj_create(a.len, 64 * 32);
    for (auto& f : misc) {
      f.len = 64u << 10;
      f.obj = iavobj_create(f.len, 64 * 32);
      f.base = get_bitbuffer_base(f.obj);
      iavobj_set_purpose(11, f.obj);  // an encoder-side data object
    }
    iavobj_set_purpose(1, v.obj);
    iavobj_set_purpose(3, a.obj);
    v.base = get_bitbuffer_base(v.obj);
    a.base = get_bitbuffer_base(a.obj);
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    INDEX_CONTEXT ictx{};
    fmt_avimux_reset();
    const FMT_DESC* d = &fmt_avimux_desc;
    ASSERT_EQ(d->init(), 0);
    if (rc.module_setup) rc.module_setup();
    // The record lives in the Result so that tests can look at its values afterwards. Its idx and
    // index_buffer pointers refer to locals of this call and must not be followed once it has
    // returned.
    fmt_movie_t& m = res.movie;
    m = fmt_movie_t{};
    m.kind = FMT_KIND_MOVIE;
    m.check = FMT_MOVIE_CHECK;
    std::copy(name.begin(), name.end(), m.name);
    m.p_sink = s;
    m.sink = sink;
    m.idx_func = &kIndex;
    m.idx = &ictx;
    m.index_buffer = index_buffer.data();
    m.video_present = rc.video != nullptr;
    m.video_obj = v.obj;
    m.frames = iavobj_frame_ops();
    m.video_base = v.base;
    // Ring limits are inclusive, the address of the last byte, hence the minus one here and for
    // the other tracks.
    m.video_limit = v.base + v.len - 1;
    m.width = m.disp_w = rc.width;
    m.height = m.disp_h = rc.height;
    m.pasp_h = m.pasp_v = 1;
    m.aspect_x = 16;
    m.aspect_y = 9;
    m.mode = 1;
    m.M = static_cast<uint8_t>(rc.M);
    m.N = static_cast<uint8_t>(rc.N);
    m.idr_interval = 1;
    m.clock = 30000;
    m.frame_tick = 1001;
    m.frame_rate_factor = 1.0;
    m.bitrate = 1000000;
    m.gop_offset = 1;
    if (rc.audio) {
      m.audio_type = rc.audio_type;
      m.audio_channels = rc.audio_channels;
      m.audio_bits = 16;
      m.audio_rate = rc.audio_rate;
      m.audio_bitrate = 64000;
      m.audio_spf = static_cast<uint16_t>(rc.audio_spf);
      m.audio_obj = a.obj;
      m.audio_base = a.base;
      m.audio_limit = a.base + a.len - 1;
    }
    m.misc_count = static_cast<uint8_t>(rc.misc.size());
    for (size_t i = 0; i < rc.misc.size() && i < FMT_MOVIE_MISC_MAX; ++i) {
      m.misc[i].entry_type = i == 0 ? 0x67707320u : 0x74787420u;  // "gps ", "txt "
      m.misc[i].obj = misc[i].obj;
      m.misc[i].ring_base = misc[i].base;
      m.misc[i].ring_limit = misc[i].base + misc[i].len - 1;
      m.misc[i].sample_duration = rc.misc_ticks;
    }
    // Runs after all the defaults are filled in, so a test can override any of them before the
    // open.
    if (rc.setup) rc.setup(m);
    FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
    res.open_result = d->open(&fc);
    if (res.open_result != 0) {
      stream_context_release(sink);
      return;
    }
    if (rc.on_open) rc.on_open();
    static const std::vector<isorig::Frame> none;
    const auto& vf = rc.video == nullptr ? none : rc.video->frames;
    const size_t na = rc.audio ? rc.audio->size() : 0;
    auto seconds = [](uint32_t frames) { return double(frames) * 1001 / 30000; };
    int r = 0;
    bool during_done = false;
    // The bound turns a muxer that never finishes into an ended loop instead of a hung test.
    for (int guard = 0; guard < 400000; ++guard) {
      while (v.next < vf.size() &&
             v.put(vf[v.next].au.data(), uint32_t(vf[v.next].au.size()), vf[v.next].pts, vf[v.next].type, v.next))
        ++v.next;
      // A cut recording gets no video end marker. If the descriptor cannot be queued, eos stays
      // false and the next pass tries again.
      if (v.next == vf.size() && !v.eos && rc.cut_after == 0 && rc.video != nullptr) v.put_eos();
      // Keeps sound at most about four video frames ahead. With v.next at 26 the limit is 30
      // frames, or 1.001 s, so 1024-sample chunks at 48 kHz are offered up to number 46, which
      // starts at 0.981 s.
      while (a.next < na && double(a.next) * rc.audio_spf / rc.audio_rate < seconds(v.next + 4) &&
             a.put((*rc.audio)[a.next].data(), uint32_t((*rc.audio)[a.next].size()), 0, 0, a.next))
        ++a.next;
      if (rc.audio && a.next == na && !a.eos && rc.cut_after == 0) a.put_eos();
      for (size_t i = 0; i < misc.size(); ++i) {
        const auto& ms = rc.misc[i];
        while (misc[i].next < ms.size() && double(misc[i].next) * rc.misc_ticks / 90000 < seconds(v.next + 4) &&
               misc[i].put(ms[misc[i].next].data(), uint32_t(ms[misc[i].next].size()), 0, 0, misc[i].next))
          ++misc[i].next;
        if (misc[i].next == ms.size() && !misc[i].eos) misc[i].put_eos();
      }
      r = d->process(&fc, FMT_OP_FORWARD, 8, 0);
      // Must follow each process call: without it used never falls, and put() would refuse samples
      // once the ring had filled.
      v.remove_taken();
      a.remove_taken();
      for (auto& f : misc) f.remove_taken();
      if (rc.during && !during_done && m.vcount + m.acount > 0) {
        during_done = true;
        rc.during(m, fc, *d);
      }
      // Reaching a limit counts as a normal end here: all track times are set to the end value
      // before the close, and last_process reports FMT_ALL_ENDED, not which limit it was.
      if (r == FMT_SIZE_LIMIT || r == FMT_MAX_VCFNO || r == FMT_TS_SPAN) {
        m.vdts = m.adts = MAX_TIMESTAMP;
        for (auto& t : m.misc) t.next_ts = MAX_TIMESTAMP;
        r = FMT_ALL_ENDED;
        break;
      }
      // FMT_NOT_READY is the one negative result that keeps the loop going, since more samples may
      // be queued on the next pass.
      if (r == FMT_ALL_ENDED || (r < 0 && r != FMT_NOT_READY)) break;
      if (rc.cut_after != 0 && m.vcount >= rc.cut_after) break;
    }
    res.last_process = r;
    if (rc.cut_after == 0) {
      res.close_result = d->close(&fc);
    } else {
      // A power loss: what the stream wrote stays; nothing is closed.
      s->func(MW_STREAM_WAIT_FREE, 0, 0);
    }
    // Copied now because the next recording's index open zeroes the global vector.
    res.index = g_index;
    std::string bytes;
    if (s->open(sink, m.name, u"r") == 0) {
      const uint64_t len = s->length(sink);
      bytes.resize(len);
      if (len) {
        EXPECT_EQ(s->read(sink, uint32_t(len), bytes.data()), int(len));
      }
      s->close(sink);
    }
    res.bytes = bytes;
    stream_context_release(sink);
    if (rc.after) {
      // The encoder's objects make room for the player's.
      iavobj_delete(v.obj);
      iavobj_delete(a.obj);
      for (auto& f : misc) iavobj_delete(f.obj);
      rc.after(bytes);
    }
  });
  res.log = ffrig::log();
  res.file = fstest::scratch("avi" + std::to_string(serial) + ".avi");
  fstest::write_file(res.file, res.bytes);
  return res;
}

// Tampering changes the global copy of the index, so cut.index stays as recorded. The image is not
// copied: the repair works on cut.image itself, and a second call starts from what the first one
// left there.
Recovered recover(const Result& cut, const std::function<void(std::vector<uint8_t>&)>& tamper) {
  Recovered res;
  ffrig::reset();
  ffrig::add_image('D', cut.image, "32");
  g_index = cut.index;
  if (tamper) tamper(g_index);
  // Has to be set before the index is opened below, or idx_open() would wipe the restored bytes.
  g_keep_index = true;
  const std::u16string name = u"D:\\MOV00001.AVI";
  ffrig::boot([&] {
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    STREAM_CONTEXT* sink = stream_context_get();
    fmt_avimux_reset();
    INDEX_CONTEXT ictx{};
    // The editor's part: the movie record of the file it recovers, its
    // values restored from the index file.
    fmt_movie_t m{};
    std::copy(name.begin(), name.end(), m.name);
    m.idx_func = &kIndex;
    m.idx = &ictx;
    if (kIndex.open(&ictx, 0, 1) == 0) return;
    std::vector<uint8_t> slot(FMT_MOVIE_SLOT);
    // Recovery runs only if the slot at offset 0 can be read and loads as a movie record; an index
    // shorter than one slot ends here with -1.
    if (kIndex.read(&ictx, 0, FMT_MOVIE_SLOT, slot.data()) != 0 || fmt_movie_load(&m, slot.data()) != 0)
      res.result = -1;
    else
      res.result = fmt_avimux_recover(&m, s, sink);
    // The file is read back whatever the recovery returned, so a test can also inspect what a
    // refused repair left behind.
    if (s->open(sink, name.c_str(), u"r") == 0) {
      res.bytes.resize(s->length(sink));
      if (!res.bytes.empty()) {
        EXPECT_EQ(s->read(sink, uint32_t(res.bytes.size()), res.bytes.data()), int(res.bytes.size()));
      }
      s->close(sink);
    }
    stream_context_release(sink);
  });
  g_keep_index = false;
  res.log = ffrig::log();
  static int serial = 0;
  res.file = fstest::scratch("avirec" + std::to_string(++serial) + ".avi");
  fstest::write_file(res.file, res.bytes);
  // Checks the image once the machine is done with it; -n makes fsck.fat report without writing,
  // so the check cannot hide damage by mending it.
  isorig::sh("fsck.fat -n " + cut.image + " 2>&1", &res.fsck_status);
  return res;
}

}  // namespace avirig
