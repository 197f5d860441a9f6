// The MS-MP4 muxer: H.264 and AAC in an MP4 file of the MSNV profile, one
// video chunk per GOP and the audio between two GOPs as one audio chunk,
// the PROF and USMT uuid boxes, and its tables kept in INDEX_BUFFER blocks
// that are appended to the index file as they fill.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/beep.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/msmp4mux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/drivers/rtc.h"

namespace {

// The number of samples one block of the tables is laid out for; msmp4_capacities derives the
// entry counts from it.
constexpr uint32_t kBlock = 1024;
// Bytes per entry, indexed by table: 4 for a size or an offset, 8 for a composition run, 12 for a
// sample-to-chunk run. The same widths are written out as factors in the box sizes below, so both
// have to change together.
constexpr uint32_t kEntry[MS_TABLES] = {4, 4, 4, 4, 8, 12, 12};
// The last 12 bytes of a 16-byte uuid; the first four are the character code that uuid() writes
// ahead of them.
constexpr uint32_t kUuidTail[12] = {0x21, 0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};

uint32_t cap_of(const ctx_fmt_isomux_t* c, uint32_t t) { return c->cap[t]; }

}  // namespace

// The tables lie back to back in the index buffer, so an offset depends on the capacities of the
// tables before it: a first table of 1024 four-byte entries puts the second at 4096. The
// capacities must be set before this is used.
uint32_t msmp4_table_offset(const ctx_fmt_isomux_t* c, uint32_t t) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < t; ++i) at += cap_of(c, i) * kEntry[i];
  return at;
}

// One picture's duration in 90 kHz units: a tick of 3003 at a clock of 90000 gives 3003. A clock
// of 0 gives 0 and not a division by zero.
double msmp4_vdur(const fmt_movie_t* m) { return m->clock ? m->frame_tick * 90000.0 / m->clock : 0; }
// One AAC frame is 1024 samples, and 1024 * 90000 = 92160000; at 48000 Hz that gives 1920. Without
// audio it returns 1.0, so it can be used as a divisor.
double msmp4_adur(const fmt_movie_t* m) { return m->audio_type && m->audio_rate ? 92160000.0 / m->audio_rate : 1.0; }

// Per-sample tables get a full block and per-chunk tables one entry per GOP in it. With N = 15
// that is 1024 / 15 = 68 video chunks. At 3003 units per picture and 1920 per audio frame a GOP
// spans about 23.46 audio frames, which gives 43 audio chunks. The run tables are as long as their
// chunk tables, since a chunk starts at most one run.
void msmp4_capacities(ctx_fmt_isomux_t* c, const fmt_movie_t* m) {
  const uint32_t N = m->N ? m->N : 1;
  c->cap[MS_T_ASIZE] = c->cap[MS_T_VSIZE] = c->cap[MS_T_CTTS] = kBlock;
  c->cap[MS_T_VPOS] = c->cap[MS_T_VSTSC] = kBlock / N;
  const double per_gop = m->audio_type ? N * msmp4_vdur(m) / msmp4_adur(m) : 0;
  const uint32_t acap = per_gop > 0 ? static_cast<uint32_t>(kBlock / per_gop) : 1;
  c->cap[MS_T_APOS] = c->cap[MS_T_ASTSC] = acap ? acap : 1;
}

// ---- boxes ------------------------------------------------------------------------------

namespace {

void uuid(iso_w& w, const char (&head)[5]) {
  w.u32(iso_fourcc(head));
  for (uint32_t b : kUuidTail) w.u8(b);
}

// Multiplies crosswise, so unreduced ratios match too and nothing is divided: 4:3 gives 12 and 12,
// 16:9 gives 48 and 36.
bool is43(const fmt_movie_t* m) { return m->aspect_x * 3u == m->aspect_y * 4u; }

// The low byte is the H.264 level times ten: 0x28 is 4.0, 0x1E is 3.0 and 0x15 is 2.1. The two low
// bytes also serve as the avcC fallback when no SPS was kept.
uint32_t profile_word(const fmt_movie_t* m) {
  if (m->height == 1080 || m->height == 720) return 0x014D0028;
  if (m->width == 640 && m->height == 480) return 0x014D401E;
  return 0x014D4015;
}

}  // namespace

// The ftyp box of 28 bytes plus the PROF box of 148 with audio or 104 without; the 44 bytes
// between them are the APRF part.
uint32_t fmt_msmp4mux_head_len(const fmt_movie_t* m) { return m->audio_type ? 176 : 132; }

// Rounds up to whole clusters, strictly above L: 512 bytes with 512-byte clusters take 1024. The
// reserve therefore exceeds the head by more than 336 bytes, enough for the free box. A cluster
// size of 0 gives 0, which fmt_msmp4mux_put_header refuses.
uint32_t fmt_msmp4mux_head_reserve(const fmt_movie_t* m) {
  const uint32_t K = iso_cluster_size();
  const uint32_t L = m->audio_type ? 512 : 468;
  return K ? K * (L / K + 1) : 0;
}

int fmt_msmp4mux_put_header(fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t minor_version) {
  const bool audio = m->audio_type != 0;
  const uint32_t reserve = fmt_msmp4mux_head_reserve(m), head = fmt_msmp4mux_head_len(m);
  // Also keeps the unsigned reserve - head below from wrapping around.
  if (reserve <= head) return -1;
  iso_w w{s, h, 0};
  w.box(28, iso_fourcc("ftyp"));
  w.u32(iso_fourcc("MSNV"));
  w.u32(minor_version);
  w.u32(iso_fourcc("MSNV"));
  w.u32(iso_fourcc("mp42"));
  w.u32(iso_fourcc("isom"));
  w.box(audio ? 148 : 104, iso_fourcc("uuid"));
  uuid(w, "PROF");
  w.u32(0);
  w.u32(audio ? 3 : 2);
  w.box(20, iso_fourcc("FPRF"));
  w.zeros(12);
  if (audio) {
    w.box(44, iso_fourcc("APRF"));
    w.u32(0);
    w.u32(2);
    w.u32(iso_fourcc("mp4a"));
    w.u32(0x229);
    w.u32(0);
    w.u32(128);
    w.u32(128);
    w.u32(m->audio_rate);
    w.u32(m->audio_channels);
  }
  // Pictures per second in 16.16 fixed point. Both terms are divided by 3 first, to keep the
  // shifted clock within 32 bits: 180000 becomes 60000, and with a tick of 6006 the result is
  // (60000 << 16) / 2002 = 1964115, about 29.97. A tick below 3 would make the divisor 0.
  const uint32_t rate = m->frame_tick >= 3 ? ((m->clock / 3) << 16) / (m->frame_tick / 3) : 0;
  const uint32_t hi = m->height == 1080 || m->height == 720;
  const uint32_t vga = m->width == 640 && m->height == 480;
  w.box(52, iso_fourcc("VPRF"));
  w.u32(0);
  w.u32(1);
  w.u32(iso_fourcc("avc1"));
  w.u32(profile_word(m));
  w.u32(0x00020002);
  w.u32(m->bitrate >> 10);
  w.u32(hi ? 16000 : vga ? 10000 : 4000);
  w.u32(rate);
  w.u32(rate);
  w.u32(m->width << 16 | (m->height & 0xffffu));
  w.u16(is43(m) ? 4 : 1);
  w.u16(is43(m) ? 3 : 1);
  // The free space up to the head reserve, then the mdat header.
  w.box(reserve - head, iso_fourcc("free"));
  // The free box's own 8-byte header is part of its size, so the filler is that much shorter and
  // the box ends exactly at the reserve.
  w.zeros(reserve - head - 8);
  // In the ISO format a box size of 0 means that the box runs to the end of the file. This header
  // lies behind the reserve, so the returned length does not include its 8 bytes.
  w.box(0, iso_fourcc("mdat"));
  if (!w.ok()) {
    printk("fmt_msmp4mux_put_header(): Detect write error.");
    m->error = 1;
    return w.r;
  }
  return static_cast<int>(reserve);
}

// The version 0 form, with 32-bit times and duration; the 32 bytes include the box header.
int fmt_msmp4mux_put_mdhd(iso_ops s, iso_stream h, uint32_t ctime, uint32_t mtime, uint32_t ts, uint32_t duration) {
  iso_w w{s, h, 0};
  w.box(32, iso_fourcc("mdhd"));
  w.u32(0);
  w.u32(ctime);
  w.u32(mtime);
  w.u32(ts);
  w.u32(duration);
  // The language code packed as three 5-bit letters counted from a = 1: u, n, d are 21, 14 and 4,
  // which makes 0x55C4, undetermined.
  w.u16(0x55C4);
  w.u16(0);
  return w.r;
}

namespace {

// Copies count entries of a table: from its RAM block, or back from the index
// file through the work buffer. Chunk offsets (little-endian in the index)
// go out big-endian plus the inserted bytes.
int copy_region(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w, uint32_t start, uint32_t es, bool offsets,
                uint32_t count, const char* read_msg);

// An earlier error in w passes straight through, so callers can chain boxes and look at the result
// once.
int copy_table(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w, uint32_t t, uint32_t count, const char* read_msg) {
  if (!w.ok() || count == 0) return w.r;
  const uint32_t es = kEntry[t];
  const bool offsets = t == MS_T_APOS || t == MS_T_VPOS;
  // With idx_in_file set, ms_start[t] is a position in the index file; otherwise the entries are
  // taken from the table's place in the RAM buffer.
  if (c->idx_in_file) return copy_region(c, m, w, c->ms_start[t], es, offsets, count, read_msg);
  const uint8_t* src = m->index_buffer + msmp4_table_offset(c, t);
  if (!offsets) {
    w.bytes(src, count * es);
    return w.r;
  }
  // Offsets were recorded before the inserted bytes came in front of the media data, so each one
  // moves up by that amount. The RAM table itself is not changed.
  for (uint32_t i = 0; i < count && w.ok(); ++i) w.u32(load_le32(src + 4 * i) + c->inserted);
  return w.r;
}

// Count entries of es bytes read back from the index file at start.
int copy_region(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w, uint32_t start, uint32_t es, bool offsets,
                uint32_t count, const char* read_msg) {
  if (!w.ok() || count == 0) return w.r;
  // A null handle is what marks the dry run, so a real output stream must come with a handle.
  // Zeros of the same length give the same count without touching the index file.
  if (w.h == nullptr) {
    // A dry run of the sizes (the counting stream) needs no entries.
    w.zeros(count * es);
    return w.r;
  }
  // The buffer has to hold at least one entry; otherwise per would be 0 and the loop could not
  // advance.
  if (m->readback == nullptr || m->readback_size < es) {
    printk("%s", read_msg);
    w.r = -1;
    return -1;
  }
  // Whole entries only, so none is split between two reads: a 1000-byte buffer takes 83 entries of
  // 12 bytes, 996 bytes at a time.
  const uint32_t per = m->readback_size / es;
  for (uint32_t done = 0; done < count && w.ok();) {
    const uint32_t k = count - done < per ? count - done : per;
    const int r = m->idx_func->read(m->idx, start + done * es, k * es, m->readback);
    if (r < 0) {
      printk("%s", read_msg);
      m->error = 1;
      w.r = r;
      return r;
    }
    if (offsets)
      for (uint32_t i = 0; i < k; ++i) store_be32(m->readback + 4 * i, load_le32(m->readback + 4 * i) + c->inserted);
    w.bytes(m->readback, k * es);
    done += k;
  }
  return w.r;
}

// Closes each trak. The 52 bytes are an 8-byte header, the 16-byte uuid and the MTDT box of 28,
// and the trak sizes below count them as a plain 52.
void usmt_track(iso_w& w) {
  w.box(52, iso_fourcc("uuid"));
  uuid(w, "USMT");
  w.box(28, iso_fourcc("MTDT"));
  w.u16(1);
  w.u16(18);
  w.u32(10);
  w.u16(0x55C4);
  w.u16(0);
  w.u32(1);
  w.u32(0);
}

// box must equal 8 + 16 + 46 + mtdt, and mtdt is 25 with the value or 23 without it, which gives
// the 95 and 93 that moov_body passes.
void usmt_text(iso_w& w, uint32_t box, uint32_t tag, const char* text, uint32_t mtdt, bool value, uint32_t v) {
  w.box(box, iso_fourcc("uuid"));
  uuid(w, "USMT");
  w.box(46, iso_fourcc("MTDF"));
  w.u16(1);
  w.u16(36);
  w.u32(tag);
  w.u16(0x15C7);
  w.u16(1);
  // Reads exactly 13 characters, each widened to 16 bits. The text must therefore be 12 characters
  // and its terminator, as in both calls.
  for (uint32_t i = 0; i < 13; ++i) w.u16(static_cast<uint8_t>(text[i]));
  w.box(mtdt, iso_fourcc("MTDT"));
  w.u16(1);
  w.u16(mtdt - 10);
  w.u32(tag);
  w.u16(0xD5C4);
  w.u16(0);
  w.u16(0x0100);
  w.u8(1);
  if (value) w.u16(v);
}

// Durations of both tracks, each in the media scale and in the movie scale.
struct Times {
  uint32_t T, Tp;  // media and movie time scales
  uint32_t vdur_T, vdur_Tp, adur_T, adur_Tp;
};

// The products are formed in double because they pass 32 bits quickly, then truncated. 300
// pictures with T = 30000, tick 6006 and clock 180000 give 300300 units, about 10 seconds. c->T
// must not be 0, since k divides by it.
Times times_of(const ctx_fmt_isomux_t* c, const fmt_movie_t* m) {
  Times t{};
  t.T = c->T;
  t.Tp = m->frame_tick == 6006 ? 90000 : t.T;
  const double vd = m->clock ? static_cast<double>(t.T) * m->vcount * m->frame_tick / m->clock : 0;
  const double ad = m->audio_type && m->audio_rate ? static_cast<double>(t.T) * m->acount * 1024 / m->audio_rate : 0;
  t.vdur_T = static_cast<uint32_t>(vd);
  t.adur_T = static_cast<uint32_t>(ad);
  // A whole factor: 90000 / 30000 = 3 turns 300300 into 900900. Scaling the truncated value keeps
  // the movie duration an exact multiple of the media duration.
  const uint32_t k = t.Tp / t.T;
  t.vdur_Tp = t.vdur_T * k;
  t.adur_Tp = t.adur_T * k;
  return t;
}

}  // namespace

// Repeats the arithmetic of fmt_msmp4mux_put_stsc_v, because the stbl size is needed before that
// box is written; a change to one has to be made in both.
uint32_t fmt_msmp4mux_stsc_v_size(const fmt_movie_t* m) {
  const uint32_t n = m->vcount, G = m->N ? m->N : 1, M = m->M ? m->M : 1;
  const uint32_t base = m->first_gop_b ? n + M - 1 : n;
  // With first_gop_b the first GOP is M - 1 pictures short, and base adds them back so that chunks
  // can be counted by division. For N = 15, M = 3 and 35 pictures, base is 37: two full GOPs and 7
  // pictures over, so 3 chunks and 3 entries.
  const uint32_t q = base / G, r = base % G, chunks = q + (r ? 1 : 0);
  const uint32_t want = m->first_gop_b ? (r ? 3u : 2u) : (r ? 2u : 1u);
  return 16 + 12 * (want < chunks ? want : chunks);
}

namespace {

// The box size is added up before anything is written, so a field added to a child has to be added
// to the sum as well. The sample, chunk and run counts must be final by then.
int put_video_stbl(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const uint32_t ps = static_cast<uint32_t>(c->sps_len + c->pps_len);
  // 19 is the box header of 8 plus the 11 fixed bytes around the two parameter sets.
  const uint32_t avcc = 19 + ps;
  const Times t = times_of(c, m);
  // sizes of the children
  const uint32_t stsd = 16 + 86 + avcc;
  const uint32_t n = m->vcount;
  const uint32_t stss_n = c->sync;
  const uint32_t stsc = c->ms_listed ? 16 + 12 * c->vstsc_entries : fmt_msmp4mux_stsc_v_size(m);
  const uint32_t size =
      8 + stsd + 24 + (16 + 8 * c->ctts_runs) + stsc + (20 + 4 * n) + (16 + 4 * c->vchunks) + (16 + 4 * stss_n);
  w.box(size, iso_fourcc("stbl"));
  w.box(stsd, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  w.box(86 + avcc, iso_fourcc("avc1"));
  w.zeros(6);
  w.u16(1);
  w.zeros(16);
  w.u16(m->width);
  w.u16(m->height);
  w.u32(0x00480000);
  w.u32(is43(m) ? 0x00600000 : 0x00480000);
  w.u32(0);
  w.u16(1);
  const char name[11] = {10, 'A', 'V', 'C', ' ', 'C', 'o', 'd', 'i', 'n', 'g'};
  w.bytes(name, sizeof name);
  w.zeros(21);
  w.u16(0x0018);
  w.u16(0xffff);
  // Profile, compatibility and level as the SPS inside says them (the
  // profile word of the header box when no SPS was kept).
  const uint32_t pw = profile_word(m);
  w.box(avcc, iso_fourcc("avcC"));
  w.u8(1);
  // Bytes 1 to 3 of the SPS follow its NAL header byte, which is why the length must be above 3.
  w.u8(c->sps_len > 3 ? c->sps[1] : 0x4D);
  w.u8(c->sps_len > 3 ? c->sps[2] : (pw >> 8) & 0xffu);
  w.u8(c->sps_len > 3 ? c->sps[3] : pw & 0xffu);
  // The low two bits, 3, stand for four-byte NAL lengths; the low five bits of the next byte say
  // that one SPS follows.
  w.u8(0xff);
  w.u8(0xe1);
  w.u16(static_cast<uint32_t>(c->sps_len));
  w.bytes(c->sps, static_cast<uint32_t>(c->sps_len));
  w.u8(1);
  w.u16(static_cast<uint32_t>(c->pps_len));
  w.bytes(c->pps, static_cast<uint32_t>(c->pps_len));
  // stts: one entry.
  w.box(24, iso_fourcc("stts"));
  w.u32(0);
  w.u32(1);
  w.u32(n);
  // The 64-bit product comes before the division to keep precision: 6006 * 30000 / 180000 = 1001.
  w.u32(m->clock ? static_cast<uint32_t>(uint64_t(m->frame_tick) * t.T / m->clock) : 0);
  w.box(16 + 8 * c->ctts_runs, iso_fourcc("ctts"));
  w.u32(0);
  w.u32(c->ctts_runs);
  copy_table(c, m, w, MS_T_CTTS, c->ctts_runs, "fmt_msmp4mux_put_ctts(): Detect index read error.");
  // A listed recording has its own run and sync tables; otherwise both boxes are computed from the
  // GOP structure. The size above makes the same choice for stsc.
  if (c->ms_listed) {
    w.box(stsc, iso_fourcc("stsc"));
    w.u32(0);
    w.u32(c->vstsc_entries);
    copy_table(c, m, w, MS_T_VSTSC, c->vstsc_entries, "fmt_msmp4mux_put_stsc_v(): Detect index read error.");
  } else if (w.ok()) {
    // The result replaces w.r, so this may run only while w is ok, or an earlier error would be
    // lost. The same holds for the other calls of this form.
    w.r = fmt_msmp4mux_put_stsc_v(c, m, w.s, w.h);
  }
  w.box(20 + 4 * n, iso_fourcc("stsz"));
  w.u32(0);
  w.u32(0);
  w.u32(n);
  copy_table(c, m, w, MS_T_VSIZE, n, "fmt_msmp4mux_put_stsz(): Detect index read error.");
  w.box(16 + 4 * c->vchunks, iso_fourcc("stco"));
  w.u32(0);
  w.u32(c->vchunks);
  copy_table(c, m, w, MS_T_VPOS, c->vchunks, "fmt_msmp4mux_put_stco(): Detect index read error.");
  if (c->ms_listed) {
    w.box(16 + 4 * stss_n, iso_fourcc("stss"));
    w.u32(0);
    w.u32(stss_n);
    // The sync list is not one of the MS tables, so it is read straight from its own region of the
    // index file.
    copy_region(c, m, w, c->start[ISO_R_SYNC], 4, false, stss_n, "fmt_msmp4mux_put_stss(): Detect index read error.");
  } else if (w.ok()) {
    w.r = fmt_msmp4mux_put_stss(c, m, w.s, w.h);
  }
  return w.r;
}

// The fixed sizes nest: stsd is 16 + 75 = 91, and mp4a is 36 bytes of fields plus the 39 of esds.
int put_audio_stbl(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const uint32_t n = m->acount;
  const uint32_t size = 8 + 91 + 24 + (16 + 12 * c->astsc_entries) + (20 + 4 * n) + (16 + 4 * c->achunks);
  w.box(size, iso_fourcc("stbl"));
  w.box(91, iso_fourcc("stsd"));
  w.u32(0);
  w.u32(1);
  w.box(75, iso_fourcc("mp4a"));
  w.zeros(6);
  w.u16(1);
  w.zeros(8);
  w.u16(m->audio_channels);
  w.u16(16);
  w.u16(0);
  w.u16(0);
  // A 16.16 fixed-point rate, so only rates below 65536 Hz fit.
  w.u32(m->audio_rate << 16);
  w.box(39, iso_fourcc("esds"));
  w.u32(0);
  // The AudioSpecificConfig of the recording's rate and channels.
  const uint32_t asc = fmt_aac_audio_specific_config(m->audio_rate, m->audio_channels);
  // Each descriptor is a tag, a length and its content. The 17 covers 5 bytes here, two 4-byte bit
  // rates and the 4-byte tag 5 descriptor; the 25 covers 3 bytes, those 19 and the 3 of tag 6.
  // Adding a byte means correcting both lengths and the enclosing box sizes.
  const uint8_t es[] = {3, 25, 0, 0, 0, 4, 17, 0x40, 0x15, 0x00, 0x06, 0x00};
  w.bytes(es, sizeof es);
  w.u32(128000);
  w.u32(128000);
  const uint8_t tail[] = {5, 2, uint8_t(asc >> 8), uint8_t(asc), 6, 1, 2};
  w.bytes(tail, sizeof tail);
  w.box(24, iso_fourcc("stts"));
  w.u32(0);
  w.u32(1);
  w.u32(n);
  w.u32(1024);
  w.box(16 + 12 * c->astsc_entries, iso_fourcc("stsc"));
  w.u32(0);
  w.u32(c->astsc_entries);
  copy_table(c, m, w, MS_T_ASTSC, c->astsc_entries, "fmt_msmp4mux_put_stsc(): Detect index read error.");
  w.box(20 + 4 * n, iso_fourcc("stsz"));
  w.u32(0);
  w.u32(0);
  w.u32(n);
  copy_table(c, m, w, MS_T_ASIZE, n, "fmt_msmp4mux_put_stsz(): Detect index read error.");
  w.box(16 + 4 * c->achunks, iso_fourcc("stco"));
  w.u32(0);
  w.u32(c->achunks);
  copy_table(c, m, w, MS_T_APOS, c->achunks, "fmt_msmp4mux_put_stco(): Detect index read error.");
  return w.r;
}

// A stream that counts what is written to it: the moov size is the byte
// count of the moov writer itself.
uint64_t g_count;
// Reports the full length as written, so a part runs to its end as it would on a real stream.
int count_write(STREAM_CONTEXT*, uint32_t n, const void*) {
  g_count += n;
  return static_cast<int>(n);
}
uint64_t count_pos(STREAM_CONTEXT*) { return g_count; }
// The other operations stay null, so a part that is measured may only write and ask for the
// position.
STREAM_DESC counting_desc() {
  STREAM_DESC d{};
  d.write = count_write;
  d.position = count_pos;
  return d;
}
const STREAM_DESC kCounting = counting_desc();

}  // namespace

// The video trak, audio trak and USMT boxes, each written with its size
// taken from a counted dry run of itself.
namespace {

typedef int (*part_fn)(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w);

// Runs the part against the counter and returns its byte count; an error inside the dry run is not
// passed on. The part must write the same length when it runs for real, so the state it reads must
// not change in between. The counter is shared, so two tasks must not measure at once.
uint32_t size_of(part_fn f, ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  // Dry runs nest (a box's size counts its children's dry runs first).
  const uint64_t outer = g_count;
  g_count = 0;
  iso_w w{&kCounting, nullptr, 0};
  f(c, m, w);
  const uint32_t n = static_cast<uint32_t>(g_count);
  g_count = outer;
  return n;
}

// Leaves out the minf box, which also belongs to mdia: the trak writer adds its size and writes it
// afterwards.
int video_mdia_body(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const Times t = times_of(c, m);
  if (w.ok()) w.r = fmt_msmp4mux_put_mdhd(w.s, w.h, c->ctime, c->mtime, t.T, t.vdur_T);
  if (w.ok()) w.r = fmt_isomux_put_hdlr(w.s, w.h, iso_fourcc("vide"), 20, "Video Media Handler", 0);
  return w.r;
}

int video_minf(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  w.box(20, iso_fourcc("vmhd"));
  w.u32(1);
  w.zeros(8);
  if (w.ok()) w.r = fmt_isomux_put_dinf(w.s, w.h, iso_fourcc("url "));
  if (w.ok()) put_video_stbl(c, m, w);
  return w.r;
}

int audio_minf(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  w.box(16, iso_fourcc("smhd"));
  w.zeros(8);
  if (w.ok()) w.r = fmt_isomux_put_dinf(w.s, w.h, iso_fourcc("url "));
  if (w.ok()) put_audio_stbl(c, m, w);
  return w.r;
}

int video_trak(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const Times t = times_of(c, m);
  const uint32_t minf = 8 + size_of(video_minf, c, m);
  const uint32_t mdia = 8 + size_of(video_mdia_body, c, m) + minf;
  // The trak header, tkhd, edts, mdia and the closing USMT box, in the order in which they are
  // written.
  w.box(8 + 92 + 36 + mdia + 52, iso_fourcc("trak"));
  if (w.ok()) w.r = fmt_isomux_put_tkhd(w.s, w.h, 1, c->ctime, c->mtime, t.vdur_Tp, 0, m->disp_w, m->disp_h, 0);
  w.box(36, iso_fourcc("edts"));
  w.box(28, iso_fourcc("elst"));
  w.u32(0);
  w.u32(1);
  w.u32(t.vdur_Tp);
  // The presentation starts at the first picture's composition time.
  w.u32(c->first_cts);
  w.u16(1);
  w.u16(0);
  w.box(mdia, iso_fourcc("mdia"));
  video_mdia_body(c, m, w);
  w.box(minf, iso_fourcc("minf"));
  video_minf(c, m, w);
  usmt_track(w);
  return w.r;
}

int audio_mdia_body(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  if (w.ok()) w.r = fmt_msmp4mux_put_mdhd(w.s, w.h, c->ctime, c->mtime, m->audio_rate, m->acount * 1024);
  if (w.ok()) w.r = fmt_isomux_put_hdlr(w.s, w.h, iso_fourcc("soun"), 20, "Sound Media Handler", 0);
  return w.r;
}

int audio_trak(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const Times t = times_of(c, m);
  const uint32_t minf = 8 + size_of(audio_minf, c, m);
  const uint32_t mdia = 8 + size_of(audio_mdia_body, c, m) + minf;
  w.box(8 + 92 + 36 + mdia + 52, iso_fourcc("trak"));
  if (w.ok()) w.r = fmt_isomux_put_tkhd(w.s, w.h, 2, c->ctime, c->mtime, t.adur_Tp, 0x100, 0, 0, 0);
  w.box(36, iso_fourcc("edts"));
  w.box(28, iso_fourcc("elst"));
  w.u32(0);
  w.u32(1);
  // The presentation starts past the encoder's start-up samples.
  const uint32_t skip = m->audio_type == FMT_AUDIO_AAC && m->acount * 1024u > ISOMUX_AAC_DELAY ? ISOMUX_AAC_DELAY : 0;
  w.u32(m->audio_rate ? static_cast<uint32_t>(static_cast<double>(t.Tp) * (m->acount * 1024.0 - skip) / m->audio_rate)
                      : 0);
  w.u32(skip);
  w.u16(1);
  w.u16(0);
  w.box(mdia, iso_fourcc("mdia"));
  audio_mdia_body(c, m, w);
  w.box(minf, iso_fourcc("minf"));
  audio_minf(c, m, w);
  usmt_track(w);
  return w.r;
}

int moov_body(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_w& w) {
  const Times t = times_of(c, m);
  // The movie lasts as long as its longer track. Without audio the audio duration is 0 and the
  // video decides.
  if (w.ok())
    w.r = fmt_isomux_put_mvhd(w.s, w.h, t.Tp, c->ctime, c->mtime, t.vdur_Tp > t.adur_Tp ? t.vdur_Tp : t.adur_Tp, 3);
  video_trak(c, m, w);
  if (m->audio_type) audio_trak(c, m, w);
  // Optional boxes need no size bookkeeping here, because the moov size comes from a dry run of
  // this same function.
  if (c->panorama) usmt_text(w, 95, 0x10010001, "360-panorama", 25, true, c->panorama_value);
  if (c->vertical) usmt_text(w, 93, 0x10010002, "Vertical-Rec", 23, false, 0);
  return w.r;
}

}  // namespace

uint32_t fmt_msmp4mux_moov_size(ctx_fmt_isomux_t* c, fmt_movie_t* m) { return 8 + size_of(moov_body, c, m); }

// Pass 0 to have the size measured here. A size from an earlier fmt_msmp4mux_moov_size call is
// written unchanged, so counts and flags must be the same as they were then.
int fmt_msmp4mux_put_moov(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h, uint32_t moov_size) {
  const uint32_t size = moov_size ? moov_size : fmt_msmp4mux_moov_size(c, m);
  iso_w w{s, h, 0};
  w.box(size, iso_fourcc("moov"));
  moov_body(c, m, w);
  return w.r;
}

int fmt_msmp4mux_put_stsc_v(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h) {
  (void)c;
  const uint32_t n = m->vcount, G = m->N ? m->N : 1, M = m->M ? m->M : 1;
  const uint32_t base = m->first_gop_b ? n + M - 1 : n;
  const uint32_t q = base / G, r = base % G, chunks = q + (r ? 1 : 0);
  const uint32_t want = m->first_gop_b ? (r ? 3u : 2u) : (r ? 2u : 1u);
  const uint32_t entries = want < chunks ? want : chunks;
  iso_w w{s, h, 0};
  w.box(16 + 12 * entries, iso_fourcc("stsc"));
  w.u32(0);
  w.u32(entries);
  if (m->first_gop_b) {
    if (entries == 1) {
      w.u32(1), w.u32(G), w.u32(1);
    } else if (entries >= 2) {
      // A shortened first GOP has its own run. With N = 15, M = 3 and 35 pictures the runs are 13
      // in chunk 1, 15 from chunk 2 and 7 in chunk 3, which adds up to 35.
      w.u32(1), w.u32(G - M + 1), w.u32(1);
      w.u32(2), w.u32(G), w.u32(1);
      if (entries == 3) w.u32(chunks), w.u32(r), w.u32(1);
    }
  } else if (entries >= 1) {
    w.u32(1), w.u32(G), w.u32(1);
    if (entries == 2) w.u32(chunks), w.u32(r), w.u32(1);
  }
  if (!w.ok()) printk("fmt_msmp4mux_put_stsc_v(): Detect write error.");
  return w.r;
}

// Lists the 1-based numbers of the IDR pictures, P pictures apart.
int fmt_msmp4mux_put_stss(ctx_fmt_isomux_t* c, fmt_movie_t* m, iso_ops s, iso_stream h) {
  const uint32_t K = c->sync, P = m->idr_interval * m->N;
  iso_w w{s, h, 0};
  w.box(16 + 4 * K, iso_fourcc("stss"));
  w.u32(0);
  w.u32(K);
  uint32_t e = 1;
  for (uint32_t k = 0; k < K && w.ok(); ++k) {
    w.u32(e);
    // The shortened first GOP brings the second IDR picture forward by M - 1. With P = 30 and M =
    // 3 the numbers are 1, 29, 59, 89.
    if (k == 0 && m->first_gop_b && K > 1)
      e = P - m->M + 2;
    else
      e += P;
  }
  if (!w.ok()) printk("fmt_msmp4mux_put_stss(): Detect write error.");
  return w.r;
}
