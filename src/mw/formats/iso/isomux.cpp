// The ISO muxer's instances and sample path: module initialisation, open
// (index file, duration, head), process (samples from the IAV rings into
// mdat, one index entry per sample) and close (tail cuts, index flush, moov
// into the head with cluster insertion).
#include "src/mw/formats/iso/isomux.h"

#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/drivers/rtc.h"

// One record serves all the muxer types. An open copies most of the settings into its context or
// movie, so a later change of those reaches the next open and not a running movie.
isomux_module_t isomux_module;

namespace {

// Longest run of parameter sets, or single SEI, in bytes that a picture may carry; a longer one is
// taken for damaged data and stops the muxing.
constexpr uint32_t kAbnormal = 2000;
// Entries that a video or audio region of INDEX_BUFFER collects before process_loop writes them to
// the index file.
constexpr uint32_t kBufEntries = 1024;
constexpr double kRecoverTicks = 45000;  // half a second at 90 kHz
constexpr uint32_t kMiscEntries = 512;
constexpr uint32_t kHeapMax = 128 * 1024;
constexpr uint32_t kCloseBuf = 8 * 1024;

// The whole record is replaced, so the inited flag, the type bits, the mutex and the pointer to
// the context table go back to their initial values together with the settings.
void module_defaults() {
  isomux_module_t& m = isomux_module;
  m = isomux_module_t{};
  m.max_ctx = 2;
  m.align = 3;
  m.tsra_major = 1;
  m.tsra_minor = 1;
  m.udta_size = 256;
  m.text_track = 1;
  m.time_scale = 90000;
  m.duration_cb = enc_duration_callback;
}

// Lets a caller run isomux_reset and then change settings before the first init: the init sees the
// flag and does not overwrite them.
bool g_defaults_set = false;

uint32_t type_bit(uint32_t type) {
  switch (type) {
    case ISOMUX_MSMP4: return 0x01;
    case ISOMUX_MP4: return 0x02;
    case ISOMUX_MOV: return 0x04;
    case ISOMUX_3GP: return 0x08;
    case ISOMUX_M4A: return 0x10;
    default: return 0;
  }
}

const char* type_name(uint32_t type) {
  switch (type) {
    case ISOMUX_MSMP4: return "msmp4mux";
    case ISOMUX_MP4: return "mp4mux";
    case ISOMUX_MOV: return "movmux";
    case ISOMUX_3GP: return "3gpmux";
    default: return "m4amux";
  }
}

}  // namespace

// Posts the code and returns -1, so a failing path can report and return in one statement.
int isomux_fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

void isomux_reset() {
  module_defaults();
  g_defaults_set = true;
  isomux_vtrak_reset();
}

fmt_movie_t* isomux_movie(FMT_CONTEXT* h) { return h ? static_cast<fmt_movie_t*>(h->media) : nullptr; }
ctx_fmt_isomux_t* isomux_ctx(FMT_CONTEXT* h) { return h ? static_cast<ctx_fmt_isomux_t*>(h->inst) : nullptr; }

// The first type to arrive creates the mutex and the context table that all types share; a further
// type just adds its bit. The same type a second time is an error and leaves the state as it was.
int fmt_isomux_init(uint32_t type) {
  if (!g_defaults_set) isomux_reset();
  isomux_module_t& m = isomux_module;
  const uint32_t bit = type_bit(type);
  if (bit == 0) {
    printk("ISOMUX: Unknown type, return -1.");
    return isomux_fail(FMT_E_ALLOC);
  }
  if (m.inited) {
    if (m.bits & bit) {
      printk("TSRA %s was inited before", type_name(type));
      return isomux_fail(FMT_E_INIT_TWICE);
    }
    m.bits |= bit;
    return 0;
  }
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cm);
  if (mtx <= 0) {
    printk("TSRA Isomux can't create mutex");
    return isomux_fail(FMT_E_MUTEX);
  }
  void* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, m.max_ctx * sizeof(ctx_fmt_isomux_t)) != 0) {
    // Nothing has been stored in the module record yet, so with the mutex deleted a later init
    // starts again from the beginning.
    del_mtx(mtx);
    printk("FMT_ISO: allocate context fail");
    return isomux_fail(FMT_E_ALLOC);
  }
  std::memset(block, 0, m.max_ctx * sizeof(ctx_fmt_isomux_t));
  m.mutex = static_cast<int16_t>(mtx);
  m.ctx = static_cast<ctx_fmt_isomux_t*>(block);
  m.bits |= bit;
  for (auto& u : m.udta) u = isomux_udta_t{};
  m.udta_total = 0;
  m.inited = 1;
  return 0;
}

// ---- open --------------------------------------------------------------------------------

namespace {

// Takes the first free context of the table (under the mutex); nullptr when none.
ctx_fmt_isomux_t* take_ctx(const char* who) {
  isomux_module_t& mod = isomux_module;
  if (!mod.inited || mod.ctx == nullptr) {
    printk("TSRA %s has too many instances", who);
    isomux_fail(FMT_E_TOO_MANY);
    return nullptr;
  }
  // The search and the in_use mark happen under one lock; otherwise two opens could pick the same
  // entry.
  loc_mtx(mod.mutex);
  ctx_fmt_isomux_t* c = nullptr;
  for (uint32_t i = 0; i < mod.max_ctx && c == nullptr; ++i)
    if (mod.ctx[i].in_use == 0) c = &mod.ctx[i];
  if (c != nullptr) {
    // Worked out before the entry is cleared, because clearing wipes slot and in_use; both are set
    // again afterwards.
    const uint16_t slot = static_cast<uint16_t>(c - mod.ctx);
    *c = ctx_fmt_isomux_t{};
    c->slot = slot;
    c->in_use = 1;
  }
  unl_mtx(mod.mutex);
  if (c == nullptr) {
    printk("TSRA %s has too many instances", who);
    isomux_fail(FMT_E_TOO_MANY);
  }
  return c;
}

uint8_t tsra_size(uint8_t major, uint8_t minor) {
  if (major != 0) return 128;
  return minor == 0 ? 36 : 40;
}

// Index bytes per second and the misc-track part of the fixed index bytes.
struct Rates {
  uint32_t fv, fa, fk, misc[FMT_MOVIE_MISC_MAX];
  uint32_t bps;
};

// Rounds the frame and audio rates to the nearest whole number. With clock 30000, frame_tick 1001,
// audio 48000 Hz at 1024 samples per frame, N 15 and idr_interval 1: fv 30, fa 47, fk 30 / 15 + 1
// = 3. The index then takes 4 * (2 * 47 + 4 * 30 + 3) = 868 bytes per second. A video sample
// counts four words: size, position and the two of its composition entry.
Rates rates_of(const fmt_movie_t* m) {
  Rates r{};
  const double fac = m->frame_rate_factor > 0 ? m->frame_rate_factor : 1.0;
  const uint32_t w = static_cast<uint32_t>(m->frame_tick / fac);
  r.fv = w ? (m->clock + w / 2) / w : 0;
  r.fa = m->audio_type && m->audio_spf ? (m->audio_rate + m->audio_spf / 2u) / m->audio_spf : 0;
  const uint64_t gop = uint64_t(m->N) * m->idr_interval;
  // A group longer than a second, or an unset interval, still reserves one sync entry per second.
  r.fk = (m->idr_interval == 0 || gop == 0 || gop > r.fv) ? 1 : static_cast<uint32_t>(r.fv / gop + 1);
  uint32_t misc = 0;
  for (uint32_t i = 0; i < m->misc_count && i < FMT_MOVIE_MISC_MAX; ++i) {
    const uint32_t d = m->misc[i].sample_duration;
    r.misc[i] = d ? (90000 + d - 1) / d : 0;
    misc += r.misc[i];
  }
  r.bps = 4 * (2 * r.fa + 4 * r.fv + r.fk + 2 * misc);
  return r;
}

// Lays out the index-file regions for s seconds; false when they do not
// fit the index size.
bool layout_regions(ctx_fmt_isomux_t* c, const fmt_movie_t* m, const Rates& r, uint32_t s, uint32_t index_size) {
  const uint32_t fields = (m->mode >= 2 && isomux_module.field_samples) ? 2 : 1;
  uint32_t eps[ISO_REGIONS] = {r.fa, r.fa, r.fv, r.fv, r.fk, r.fv * fields, r.misc[0], r.misc[0], r.misc[1], r.misc[1]};
  uint32_t esize[ISO_REGIONS] = {4, 4, 4, 4, 4, 8, 4, 4, 4, 4};
  uint64_t at = ISOMUX_INDEX_DATA;
  for (uint32_t i = 0; i < ISO_REGIONS; ++i) {
    c->start[i] = c->cur[i] = static_cast<uint32_t>(at);
    // The regions of an absent misc track get a start but no length, so they share the start of
    // what follows; region_end relies on this.
    if (i >= ISO_R_M0SIZE && (i - ISO_R_M0SIZE) / 2 >= m->misc_count) continue;
    const uint64_t bytes = uint64_t(s) * eps[i] * esize[i];
    // Whole 2 KiB units plus one spare, which also covers the rounding of the rates: 60 s of audio
    // sizes at 47 per second are 11280 bytes and get 12288; an exact 4096 gets 6144.
    at += bytes / 2048 * 2048 + 2048;
  }
  return at <= index_size;
}

// Region end (the next region's start, or the index end).
uint32_t region_end(const ctx_fmt_isomux_t* c, uint32_t r, uint32_t last_end) {
  // Looks for the next start that is strictly greater, since empty regions repeat a start. When
  // there is none, the region runs to last_end.
  for (uint32_t i = r + 1; i < ISO_REGIONS; ++i)
    if (c->start[i] > c->start[r]) return c->start[i];
  return last_end;
}

void set_dates(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  TM tm{};
  sys_get_time(&tm);
  char text[40];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", static_cast<int>(tm.tm_year), static_cast<int>(tm.tm_mon + 1),
                static_cast<int>(tm.tm_mday));
  std::memcpy(m->date, text, sizeof m->date - 1);
  m->date[sizeof m->date - 1] = 0;
  // The added constant is the number of seconds from 1904 to 1970, because ISO media header times
  // count from 1904.
  c->ctime = c->mtime = time_to_seconds(&tm) + 2082844800u;
}

}  // namespace

void isomux_reset_tracks(fmt_movie_t* m) {
  m->vcount = m->acount = m->vbuf = m->abuf = 0;
  for (auto& t : m->misc) t.buf_count = t.total_count = 0, t.taken = 0, t.next_ts = 0;
  // The top bit is the mark that video_step sets when a limit ends the file; the low 31 bits hold
  // the limit itself and are kept for the new file.
  m->size_limit &= 0x7fffffffu;
  // MAX_TIMESTAMP stands for an ended track. An absent track starts out that way, so process_loop
  // does not pick it while another runs and reports FMT_ALL_ENDED as soon as the present ones are
  // done.
  m->vdts = m->video_present ? 0 : MAX_TIMESTAMP;
  m->adts = m->audio_type ? 0 : MAX_TIMESTAMP;
  m->error = 0;
  m->first_pts = m->last_pts = 0;
  m->first_sample_size = 0;
  m->end_pos = 0;
}

int isomux_open_index(ctx_fmt_isomux_t* c, fmt_movie_t* m, const char* who, uint32_t* index_size, uint32_t* seconds,
                      const Rates* rates);

namespace {
int write_snapshots(ctx_fmt_isomux_t* c, fmt_movie_t* m);
}  // namespace

// Claims a context, derives the timing, then opens the index file, the movie file and the optional
// heap buffer, and writes the head and the first snapshots. A failure closes what is open by then
// and clears the context, which also gives its table entry back through in_use, and h->inst is
// emptied so that later calls see no instance.
int fmt_isomux_open(FMT_CONTEXT* h, uint32_t type) {
  fmt_movie_t* m = isomux_movie(h);
  if (h == nullptr || m == nullptr) return isomux_fail(FMT_E_NO_CTX);
  const isomux_module_t& mod = isomux_module;
  ctx_fmt_isomux_t* c = take_ctx("isomux");
  if (c == nullptr) return -1;
  h->inst = c;
  c->type = type;
  c->gop_cut = mod.gop_cut;
  c->align = mod.align;
  c->tsra_major = mod.tsra_major;
  c->tsra_minor = mod.tsra_minor;
  c->tsra_size = tsra_size(mod.tsra_major, mod.tsra_minor);
  c->text_track = mod.text_track;
  c->udta_size = mod.udta_size;
  c->cut_msec = mod.cut_msec;
  m->thumb_reserve = mod.thumb_reserve;
  m->time_scale = mod.time_scale;
  m->field_samples = mod.field_samples;
  isomux_reset_tracks(m);
  // With fields as samples, one field becomes the unit of all later arithmetic: M 3, N 15 and
  // frame_tick 3600 turn into 6, 30 and 1800. This has to come before the durations, the group
  // state and the rates, which are derived from these values.
  if (m->mode >= 2 && m->field_samples == 1) {
    m->M = static_cast<uint8_t>(m->M * 2);
    m->N = static_cast<uint8_t>(m->N * 2);
    m->frame_tick /= 2;
  }
  const double d = m->clock ? 90000.0 * m->frame_tick / m->clock : 0;
  m->vframe_dur = d;
  // Sample duration with 24 fraction bits. At 60000 / 1001 a sample lasts 1501.5 ticks; a whole
  // number here would lose half a tick per sample and let the decode time drift away from the
  // stamps.
  c->vdelta_fx = m->clock ? (static_cast<uint64_t>(90000) * m->frame_tick << 24) / m->clock : 0;
  if (m->audio_type && m->audio_rate) m->aframe_dur = 90000.0 * m->audio_spf / m->audio_rate;
  set_dates(c, m);
  c->gop.gop_len = m->M ? m->M : 1;
  c->gop.hierarchy = m->H;
  c->gop.first_frame = m->gop_offset == 1 ? 1 : 0;
  fmt_gop_level(&c->gop, 0);

  const Rates r = rates_of(m);
  const uint32_t t0 = iso_now_ms();
  uint32_t index_size = 0, seconds = 0;
  if (isomux_open_index(c, m, "ISOMUX", &index_size, &seconds, &r) != 0) {
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
    return -1;
  }
  if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    printk("fmt_isomux_open() cannot open file %s", name);
    m->idx_func->close(m->idx);
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
    return isomux_fail(FMT_E_OPEN);
  }
  printk("fmt_isomux_open(): sizeof p_movie %d, sizeof ctx_fmt_isomux_t %d", static_cast<int>(FMT_MOVIE_REC_SIZE),
         static_cast<int>(ISOMUX_CTX_SIZE));
  // Possible only after the index is open, because the granted size and the duration agreed for it
  // decide where the regions lie.
  if (!layout_regions(c, m, r, seconds, index_size)) {
    printk("ISOMUX: index regions do not fit the index (size=%u)", static_cast<unsigned>(index_size));
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
    return isomux_fail(FMT_E_INDEX);
  }
  printk("ISO muxer[%d] takes %d ms to open the index file (size=%d duration=%d) %d %d vdelta %f",
         static_cast<int>(m->video_class), static_cast<int>(iso_now_ms() - t0), static_cast<int>(m->reserve_kib),
         static_cast<int>(seconds), static_cast<int>(m->size_limit), static_cast<int>(m->max_vcfno), d);
  if (m->use_heap_buf && iso_take_readback(m, kHeapMax, true) != 0) {
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
    return isomux_fail(FMT_E_HEAP);
  }
  // The movie starts M - 1 frames before zero: M 3 at 3003 ticks gives -6006. composition
  // subtracts this value, which shifts the offsets up by 6006. With either offset set, the
  // start_ts already in the movie record stays in force.
  if (m->gop_offset == 0 && m->start_offset == 0) m->start_ts = -static_cast<int64_t>((m->M ? m->M - 1 : 0) * d);
  m->ts = FMT_TS_TRACK{};
  m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
  m->ts.offset_disable = 1;
  m->ts.first_frame = 1;
  c->vtab = type == ISOMUX_MOV ? iso_mov_vtrak : iso_mp4_vtrak;
  // A write failed once the file is written: the file and the index are
  // closed and the muxer gives its buffers back.
  auto abandon = [&] {
    // Sink and index are closed before the context is cleared, and the read-back buffer goes back
    // to its pool; the release does nothing when none was taken.
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    m->error = 1;
    iso_release_readback(m);
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
  };
  const int w = isomux_put_header(type, m->p_sink, m->sink, 0);
  if (w < 0) {
    printk("fmt_isomux_open(): Detect write error.");
    abandon();
    return w;
  }
  // The movie's first snapshot, before its first picture: a power cut from
  // here on leaves an index that names the movie, and the next start
  // settles it (repaired, or removed when its index names no whole group
  // of pictures) instead of leaving a file without moov on the card.
  const int sw = write_snapshots(c, m);
  if (sw < 0) {
    printk("ISOMUX: index file write fail");
    abandon();
    return isomux_fail(FMT_E_INDEX);
  }
  return 0;
}

int isomux_open_index(ctx_fmt_isomux_t* c, fmt_movie_t* m, const char* who, uint32_t* index_size, uint32_t* seconds,
                      const Rates* rp) {
  // Asks for an index file of the wanted size, then lets the duration callback turn the size
  // really granted into a recording time. On failure after the open the index is closed here, so
  // the caller has nothing to close.
  const Rates& r = *rp;
  const uint32_t misc_fixed = 0x3800 + 4096u * m->misc_count;
  const uint32_t kbps = m->bitrate / 8192;
  uint32_t hint = 0xc00000;
  const uint32_t limit = m->size_limit & 0x7fffffffu;
  // The limit is in KiB and kbps in KiB per second, so their quotient is the recording time, with
  // 5 s added. A limit of 1048576 at 1024 per second gives 1029 s; at 868 index bytes per second
  // and no misc track the hint is 1029 * 868 + 14336 = 907508 bytes. Without a limit or a bit rate
  // the preset hint stands.
  if (limit != 0 && kbps != 0) hint = (limit / kbps + 5) * r.bps + misc_fixed;
  const uint32_t got = m->idx_func ? m->idx_func->open(m->idx, hint, 1) : 0;
  if (got == 0) {
    printk("%s: p_movie->idx_func->open() failed", who);
    return isomux_fail(FMT_E_INDEX);
  }
  int dur = 0, resv = 0, work = 0;
  const isomux_duration_cb cb = isomux_module.duration_cb ? isomux_module.duration_cb : enc_duration_callback;
  const int rr = cb(static_cast<int>(kbps), static_cast<int>(limit), static_cast<int>(got), static_cast<int>(r.bps),
                    static_cast<int>(misc_fixed), &dur, &resv, &work);
  if (rr < 0 || dur < 1) {
    printk("%s: error happened in encdur_callback! duration %d", who, dur);
    m->idx_func->close(m->idx);
    return isomux_fail(FMT_E_INDEX);
  }
  m->reserve_kib = static_cast<uint32_t>(resv);
  const double fac = m->frame_rate_factor > 0 ? m->frame_rate_factor : 1.0;
  const uint32_t w = static_cast<uint32_t>(m->frame_tick / fac);
  // The duration as a count of video samples: 600 s at 30000 / 1001 give 17982. video_step ends
  // the file at this count, before the index regions run full; a count of 0 could hold no picture
  // and fails the open.
  m->max_vcfno = w ? static_cast<uint32_t>(uint64_t(dur) * m->clock / w) : 0;
  if (m->max_vcfno == 0) {
    printk("%s: max_vcfno=%d", who, static_cast<int>(m->max_vcfno));
    m->idx_func->close(m->idx);
    return isomux_fail(FMT_E_INDEX);
  }
  *index_size = got;
  c->index_size = got;
  *seconds = static_cast<uint32_t>(dur + (work > 0 ? work : 0));
  return 0;
}

// ---- process -----------------------------------------------------------------------------

// Writes one picture (field or frame) at ring pointer p of size bytes in
// length-prefixed form; its sample bytes into *sample_bytes.
int isomux_write_picture(fmt_movie_t* m, ctx_fmt_isomux_t* c, uintptr_t p, uint32_t size, uint32_t type, bool pad_on,
                         uint32_t* sample_bytes) {
  const STREAM_DESC* s = m->p_sink;
  const uintptr_t start = iso_ring_start(m->video_base), end = start + (m->video_limit - m->video_base + 1);
  // Four bytes of start code and two of delimiter come first, so a usable picture has at least one
  // byte more.
  if (size < 7) return -1;
  // A picture record that does not lie in the video ring (a damaged or
  // not yet readied descriptor) is not read: its bytes are not the ring's.
  if (p < start || p >= end || size > end - start) {
    printk("isomux: picture of %u bytes at %x outside the video ring (%x, %x), stop muxing.",
           static_cast<unsigned>(size), static_cast<unsigned>(p), static_cast<unsigned>(start),
           static_cast<unsigned>(end));
    return ISOMUX_ABNORMAL;
  }
  // The delimiter goes out as length 2 and its two bytes; the ring's 4-byte start code is skipped.
  // The next unit therefore begins at byte 6.
  int r = put_be32(s, m->sink, 2);
  if (r >= 0) r = fmt_write_stream(s, m->sink, 2, fmt_ring_ptr_add(4, p, start, end), start, end);
  if (r < 0) return r < 0 ? r : -1;
  uint32_t at = 6;
  uint32_t taken = 0;
  if (type == 1 || type == 2) {
    uint8_t lin[512];
    // The parameter sets are looked for in the first 512 bytes behind the delimiter, in a straight
    // copy because the picture may wrap at the ring's end.
    const uint32_t n = size - at < sizeof lin ? size - at : sizeof lin;
    iso_ring_copy(lin, fmt_ring_ptr_add(at, p, start, end), n, start, end);
    int sps = 0, pps = 0;
    int16_t sp = 0, pp = 0;
    uint8_t sbuf[FMT_PARAM_SET_MAX], pbuf[FMT_PARAM_SET_MAX];
    const int t = fmt_extract_sps_pps(&sps, &pps, sbuf, pbuf, lin, n, &sp, &pp);
    // The lengths have to be checked before the copies into the context below. t is the byte count
    // that the sets take up in the picture, start codes included.
    if (t < 0 || t > static_cast<int>(kAbnormal) || sps > static_cast<int>(ISOMUX_PS_MAX) ||
        pps > static_cast<int>(ISOMUX_PS_MAX)) {
      printk("isomux: Detected abnormal sps_pps length %d Bytes, stop muxing.", t);
      return ISOMUX_ABNORMAL;
    }
    // The first sets found are kept for the whole movie. Sets in later pictures are still cut out
    // of the sample but not compared or stored.
    if (t > 0 && c->sps_len == 0) {
      std::memcpy(c->sps, sbuf, static_cast<uint32_t>(sps));
      std::memcpy(c->pps, pbuf, static_cast<uint32_t>(pps));
      c->sps_len = sps;
      c->pps_len = pps;
      c->sps_pad = sp;
      c->pps_pad = pp;
    }
    if (t > 0) {
      at += static_cast<uint32_t>(t);
      taken = static_cast<uint32_t>(t);
    }
  }
  // Each SEI becomes a unit of its own, its 4-byte start code replaced by a 4-byte length, until
  // the next unit is something else. The length is checked against the picture's size before
  // anything is written.
  for (;;) {
    if (at + 5 > size) break;
    const uintptr_t q = fmt_ring_ptr_add(at, p, start, end);
    const uint32_t sei = fmt_sei_nal_size(q, start, end);
    if (sei == 0) break;
    if (sei > kAbnormal || at + 4 + sei > size) {
      printk("isomux: Detected abnormal sei length %d Bytes, stop muxing.", static_cast<int>(sei));
      return ISOMUX_ABNORMAL;
    }
    r = put_be32(s, m->sink, sei);
    if (r >= 0) r = fmt_write_stream(s, m->sink, sei, fmt_ring_ptr_add(4, q, start, end), start, end);
    if (r < 0) return r < 0 ? r : -1;
    at += 4 + sei;
  }
  if (at + 4 > size) return -1;
  const uint32_t body = size - at - 4;
  const uint32_t net = size - taken;
  // A length takes the same 4 bytes as the start code it replaces, so the sample is the picture
  // less the parameter sets. Size 1003 with 40 bytes of sets leaves 963, padded by 1 to 964. The
  // padding is counted in the last unit's length too, so a reader that walks the lengths ends
  // exactly at the sample's end.
  const uint32_t pad = pad_on ? (4 - net % 4) % 4 : 0;
  r = put_be32(s, m->sink, body + pad);
  if (r >= 0) r = fmt_write_stream(s, m->sink, body, fmt_ring_ptr_add(at + 4, p, start, end), start, end);
  if (r >= 0 && pad) r = put_zeros(s, m->sink, pad);
  if (r < 0) return r < 0 ? r : -1;
  *sample_bytes = net + pad;
  return 0;
}

namespace {

// The state of one process call.
struct Call {
  FMT_CONTEXT* h;
  fmt_movie_t* m;
  ctx_fmt_isomux_t* c;
  uint32_t budget;  // descriptors to look at (0: no budget)
  uint32_t looked;
  uint32_t vn, an, mn[FMT_MOVIE_MISC_MAX];  // next peek positions
  int written;                              // video samples written in this call
};

bool over_budget(const Call& k) { return k.budget != 0 && k.looked > k.budget; }

int write_fail(Call& k, int r) {
  printk("fmt_isomux_process(): Detect write error.");
  k.m->error = 1;
  isomux_fail(FMT_E_WRITE);
  return r < 0 ? r : -1;
}

// Marks the movie as failed and posts the index error; a result that is not negative becomes -1,
// so process_loop stops.
int index_fail(fmt_movie_t* m, int r, const char* who) {
  printk("%s", who);
  m->error = 1;
  isomux_fail(FMT_E_INDEX);
  return r < 0 ? r : -1;
}

// Writes n bytes of INDEX_BUFFER region reg at its current offset and
// advances it; refuses to run into the next region.
int flush_region(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t reg, const uint8_t* src, uint32_t n,
                 uint32_t index_end) {
  if (n == 0) return 0;
  // Checked before the write, since running over would destroy the first entries of the next
  // region.
  if (c->cur[reg] + n > region_end(c, reg, index_end)) {
    printk("ISOMUX: index region %u is full", static_cast<unsigned>(reg));
    return -1;
  }
  const int r = fmt_idxfile_write(c->cur[reg], n, src, m->idx, m->idx_func);
  if (r < 0) return r;
  // Advanced only after a successful write, so cur marks the end of the entries that were
  // accepted.
  c->cur[reg] += n;
  return 0;
}

// Saves the movie record at offset 0 and the context right behind it. One buffer serves both, so
// ISOMUX_CTX_SLOT must not be larger than FMT_MOVIE_SLOT.
int write_snapshots(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  uint8_t slot[FMT_MOVIE_SLOT];
  fmt_movie_save(m, slot);
  int r = m->idx_func->write(m->idx, 0, FMT_MOVIE_SLOT, slot);
  if (r < 0) return r;
  isomux_ctx_save(c, slot);
  return m->idx_func->write(m->idx, FMT_MOVIE_SLOT, ISOMUX_CTX_SLOT, slot);
}

// Writes the entries first, then clears the buffer counts, and saves the snapshots last. In this
// order a saved count or offset does not run ahead of the entries handed to the index file. On a
// failure the video counts stay and no snapshot is written.
int flush_video(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  const uint32_t end = iso_index_end(c);
  uint8_t* b = m->index_buffer;
  int r = flush_region(c, m, ISO_R_VSIZE, b + kIsoBufOffset[ISO_R_VSIZE], 4 * m->vbuf, end);
  if (r >= 0) r = flush_region(c, m, ISO_R_VPOS, b + kIsoBufOffset[ISO_R_VPOS], 4 * m->vbuf, end);
  if (r >= 0) r = flush_region(c, m, ISO_R_CTTS, b + kIsoBufOffset[ISO_R_CTTS], 8 * m->vbuf, end);
  if (r >= 0) r = flush_region(c, m, ISO_R_SYNC, b + kIsoBufOffset[ISO_R_SYNC], 4 * c->kbuf, end);
  for (uint32_t i = 0; r >= 0 && i < m->misc_count; ++i) {
    const uint32_t n = 4 * m->misc[i].buf_count;
    r = flush_region(c, m, ISO_R_M0SIZE + 2 * i, b + kIsoBufOffset[ISO_R_M0SIZE + 2 * i], n, end);
    if (r >= 0) r = flush_region(c, m, ISO_R_M0POS + 2 * i, b + kIsoBufOffset[ISO_R_M0POS + 2 * i], n, end);
    if (r >= 0) m->misc[i].buf_count = 0;
  }
  if (r < 0) return r;
  m->vbuf = 0;
  c->kbuf = 0;
  c->idx_in_file = c->idx_written = 1;
  return write_snapshots(c, m);
}

// Writes no snapshot of its own: the new audio offsets reach the index file with the next
// flush_video.
int flush_audio(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  const uint32_t end = iso_index_end(c);
  uint8_t* b = m->index_buffer;
  int r = flush_region(c, m, ISO_R_ASIZE, b + kIsoBufOffset[ISO_R_ASIZE], 4 * m->abuf, end);
  if (r >= 0) r = flush_region(c, m, ISO_R_APOS, b + kIsoBufOffset[ISO_R_APOS], 4 * m->abuf, end);
  if (r < 0) return r;
  m->abuf = 0;
  c->idx_in_file = 1;
  return 0;
}

// The n-th waiting descriptor of an object of the movie (nullptr on a
// refused peek).
const bits_info_t* peek(const fmt_movie_t* m, uint32_t obj, uint32_t n) { return mw_frame_peek(m->frames, obj, n); }

// A peek past the object's descriptor ring reads no frame: the walk has
// seen the whole ring (all of it written), and waits for the producer.
bool ring_walked(const bits_info_t* d) { return d == &mw_frame_none; }

// The next usable video descriptor of the movie's class from k.vn on.
// 0 found (*out, its position in *pos), or a process result.
int next_video(Call& k, const bits_info_t** out, uint32_t* pos) {
  // Skips pictures of another class and those already taken, counting each look against the call's
  // budget. At an empty descriptor it stops without moving k.vn.
  for (;;) {
    const bits_info_t* d = peek(k.m, k.m->video_obj, k.vn);
    if (d == nullptr) {
      printk("ISOMUX peek fail.");
      return isomux_fail(FMT_E_PEEK);
    }
    ++k.looked;
    if (d->empty() || ring_walked(d)) return FMT_NOT_READY;
    if (static_cast<uint32_t>(fmt_frame_class(d)) != k.m->video_class || d->taken()) {
      ++k.vn;
      if (over_budget(k)) return FMT_NOT_READY;
      continue;
    }
    *out = d;
    *pos = k.vn++;
    return 0;
  }
}

// Runs before video_step counts the current sample, hence the 1 added to vcount and vbuf. The misc
// counts are copied as they stand.
void snapshot(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  iso_gop_snap_t& s = c->snap;
  s.vcount = m->vcount + 1;
  s.acount = m->acount + 1;
  s.kcount = c->kcount;
  s.vbuf = m->vbuf + 1;
  s.abuf = m->abuf + 1;
  s.kbuf = c->kbuf;
  std::memcpy(s.cur, c->cur, sizeof s.cur);
  for (uint32_t i = 0; i < FMT_MOVIE_MISC_MAX; ++i) {
    s.misc_buf[i] = m->misc[i].buf_count;
    s.misc_total[i] = m->misc[i].total_count;
  }
}

// The composition offset of a sample in time-scale units.
uint32_t composition(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint64_t pts64) {
  const double d = m->vframe_dur;
  double rel = static_cast<double>(static_cast<int64_t>(pts64 - m->first_pts));
  // Among the first M samples a stamp before the first picture's is treated as equal to it.
  if (rel < 0 && m->vcount < m->M) rel = 0;
  // Stamps are whole ticks but the frame lasts 1501.5, so rel is moved to the nearest multiple:
  // 3002 gives (3002 + 750.75) / 1501.5 = 2.49, cut to 2, and becomes 3003.
  if (d == 1501.5) rel = static_cast<double>(static_cast<int64_t>((rel + 750.75) / 1501.5)) * 1501.5;
  const double dts = static_cast<double>((uint64_t(m->vcount) * c->vdelta_fx) >> 24);
  double delay = 0;
  // Without hierarchy the delay is one frame rounded up to a whole tick, 1501.5 to 1502; with it,
  // iso_hier_k frames.
  if (m->H == 0) {
    const double whole = static_cast<double>(static_cast<uint64_t>(d));
    delay = whole == d ? d : whole + 1;
  } else {
    delay = d * iso_hier_k(m);
  }
  // Presentation time less decode time, plus the delay. For the first sample with M 3, 3003 ticks,
  // H 0 and start_ts -6006, that is 0 + 6006 - 0 + 3003 = 9009 at a time scale of 90000. A
  // negative result becomes 0 because the value is stored unsigned.
  const double off = (rel - static_cast<double>(m->start_ts) - dts + delay) * m->time_scale / 90000.0;
  return off < 0 ? 0 : static_cast<uint32_t>(off);
}

// Finds the next picture, tests the limits, writes the sample, releases its descriptors and then
// records the index entry. A return before the write leaves the picture untaken, so it is found
// again.
int video_step(Call& k) {
  fmt_movie_t* m = k.m;
  ctx_fmt_isomux_t* c = k.c;
  const bits_info_t* d = nullptr;
  uint32_t pos = 0;
  int r = next_video(k, &d, &pos);
  if (r != 0) return r;
  const uint32_t size = d->size();
  const uint32_t type = d->type();
  const bool pair = d->first_field();
  if (d->eos()) {
    printk(" Isomux met EOS %d %x %d stream_id=%d %d", static_cast<int>(type), static_cast<unsigned>(size), 0,
           static_cast<int>(m->video_class), pair ? 1 : 0);
    // Ending the video also ends the other tracks: audio_step and misc_step see this value and end
    // their own.
    m->vdts = MAX_TIMESTAMP;
    return 0;
  }
  const bits_info_t* d2 = nullptr;
  // Two fields normally form one sample: both are located before the first byte is written, so a
  // missing second field does not leave half a sample in the file.
  const bool fields_as_samples = m->mode >= 2 && m->field_samples == 1;
  if (pair && !fields_as_samples) {
    uint32_t pos2 = 0;
    r = next_video(k, &d2, &pos2);
    if (r != 0) {
      k.vn = pos;  // retried from the first field next time
      return r;
    }
    if (d2->eos()) {
      k.vn = pos;
      return FMT_NOT_READY;
    }
  }
  const double dur = m->vframe_dur;
  // The limits are tested at type 1 pictures alone, so a file ends just before one and that
  // picture, still untaken, can open the next file.
  if (type == 1) {
    // Keeps the movie's time span within 32 bits, about 13 hours at 90 kHz. The vcount test lets
    // the first picture through whatever its stamp.
    const uint64_t span = m->last_pts + static_cast<uint64_t>((m->M + 1) * dur) - static_cast<uint64_t>(m->start_ts);
    if (m->vcount > 0 && span >= (1ull << 32)) {
      m->max_vcfno = 0xffffffffu;
      m->size_limit |= 0x80000000u;
      return FMT_TS_SPAN;
    }
    if (m->vcount >= m->max_vcfno) {
      // Raising the count to its maximum keeps this limit from firing a second time, and the top
      // bit of size_limit records that a limit ended the file.
      m->max_vcfno = 0xffffffffu;
      m->size_limit |= 0x80000000u;
      return FMT_MAX_VCFNO;
    }
    const uint32_t limit = m->size_limit & 0x7fffffffu;
    if (limit != 0 && m->p_sink->position(m->sink) / 1024 >= limit) {
      m->size_limit |= 0x80000000u;
      return FMT_SIZE_LIMIT;
    }
  }
  uint64_t pts64 = static_cast<uint64_t>(fmt_mux_extend_ts(&m->ts, d->pts));
  // The next stamp is placed within half the 30-bit range around this one
  // (B pictures go back in time, a wrap goes forward).
  m->ts.ref = m->ts.last >= (1ull << 29) ? m->ts.last - (1ull << 29) : 0;
  if (m->vcount == 0) m->first_pts = pts64;
  m->last_pts = pts64;
  if (type == 1 || type == 2) c->snap_point = m->vcount;
  // M - 1 samples after the last type 1 or 2 picture: with M 3 and such a picture at count 30, the
  // snapshot is taken at count 32 and holds 33.
  if (m->vcount == c->snap_point + (m->M ? m->M - 1u : 0u)) snapshot(c, m);

  // Read before the write, because the index needs the sample's first byte.
  const uint64_t at = m->p_sink->position(m->sink);
  const uintptr_t start = iso_ring_start(m->video_base);
  uint32_t bytes = 0;
  const bool pad = (c->align & ISOMUX_ALIGN_VIDEO) != 0;
  r = isomux_write_picture(m, c, fmt_frame_ptr(d, m->video_base, start), size, type, pad, &bytes);
  // Abnormal picture data returns -1 without the write error's message or m->error; a failed write
  // sets both through write_fail.
  if (r == ISOMUX_ABNORMAL) return -1;
  if (r < 0) return write_fail(k, r);
  if (d2 != nullptr) {
    uint32_t more = 0;
    r = isomux_write_picture(m, c, fmt_frame_ptr(d2, m->video_base, start), d2->size(), d2->type(), pad, &more);
    if (r == ISOMUX_ABNORMAL) return -1;
    if (r < 0) return write_fail(k, r);
    bytes += more;
    mw_frame_take(m->frames, m->video_obj, d2);
  }
  // The descriptors are released only after the bytes of the whole sample are written, since the
  // encoder may reuse them from then on.
  mw_frame_take(m->frames, m->video_obj, d);

  uint8_t* b = m->index_buffer;
  // Sizes, composition entries and sync numbers are stored big-endian, as the ISO boxes hold them;
  // positions are little-endian 32-bit values.
  store_be32(b + kIsoBufOffset[ISO_R_VSIZE] + 4 * m->vbuf, bytes);
  store_le32(b + kIsoBufOffset[ISO_R_VPOS] + 4 * m->vbuf, static_cast<uint32_t>(at));
  // One composition entry per sample: a run length of 1 and its offset, 8 bytes together.
  store_be32(b + kIsoBufOffset[ISO_R_CTTS] + 8 * m->vbuf, 1);
  store_be32(b + kIsoBufOffset[ISO_R_CTTS] + 8 * m->vbuf + 4, composition(c, m, pts64));
  if (type == 1) {
    // Sync sample numbers start at 1, and vcount is not yet advanced here, so the first picture is
    // entered as 1.
    store_be32(b + kIsoBufOffset[ISO_R_SYNC] + 4 * c->kbuf, m->vcount + 1);
    ++c->kbuf;
    ++c->kcount;
  }
  if (m->vcount == 0) {
    m->first_sample_size = bytes;
    c->alt_stts = isomux_alt_stts(m) ? 1 : 0;
  }
  ++m->vcount;
  ++m->vbuf;
  ++k.written;
  // Computed from the total count rather than by adding up, so the cut fraction does not
  // accumulate: at 1501.5 ticks three samples give 4504 and four give 6006.
  m->vdts = (uint64_t(m->vcount) * c->vdelta_fx) >> 24;
  return 0;
}

int audio_step(Call& k) {
  fmt_movie_t* m = k.m;
  ctx_fmt_isomux_t* c = k.c;
  const bits_info_t* d = nullptr;
  for (;;) {
    d = peek(m, m->audio_obj, k.an);
    if (d == nullptr) {
      printk("ISOMUX peek fail.");
      return -1;
    }
    ++k.looked;
    if (ring_walked(d)) return FMT_NOT_READY;
    if (d->has_frame() && d->taken()) {
      ++k.an;
      if (over_budget(k)) return FMT_NOT_READY;
      continue;
    }
    break;
  }
  const uint32_t size = d->size();
  // Once the video has ended, waiting audio is left in its ring and the track ends, so the sound
  // does not run on past the picture.
  if ((m->video_present && m->vdts == MAX_TIMESTAMP) || d->eos()) {
    m->adts = MAX_TIMESTAMP;
    return 0;
  }
  if (size == 0) return FMT_NOT_READY;
  const uint64_t at = m->p_sink->position(m->sink);
  const uintptr_t start = iso_ring_start(m->audio_base), end = start + (m->audio_limit - m->audio_base + 1);
  // The padding is part of the sample: 371 bytes get 1 more, and the index entry says 372.
  const uint32_t pad = (c->align & ISOMUX_ALIGN_AUDIO) ? (4 - size % 4) % 4 : 0;
  int r = fmt_write_stream(m->p_sink, m->sink, size, fmt_frame_ptr(d, m->audio_base, start), start, end);
  if (r >= 0 && pad) r = put_zeros(m->p_sink, m->sink, pad);
  if (r < 0) return write_fail(k, r);
  mw_frame_take(m->frames, m->audio_obj, d);
  ++k.an;
  uint8_t* b = m->index_buffer;
  store_be32(b + kIsoBufOffset[ISO_R_ASIZE] + 4 * m->abuf, size + pad);
  store_le32(b + kIsoBufOffset[ISO_R_APOS] + 4 * m->abuf, static_cast<uint32_t>(at));
  ++m->acount;
  ++m->abuf;
  // Also from the total count: 3 frames of 1024 samples at 48000 Hz are 5760 ticks, plus the
  // track's start.
  m->adts = uint64_t(m->acount) * m->audio_spf * 90000u / (m->audio_rate ? m->audio_rate : 1) + m->audio_start;
  return 0;
}

int misc_step(Call& k, uint32_t i) {
  fmt_movie_t* m = k.m;
  fmt_misc_track_t& t = m->misc[i];
  const bits_info_t* d = nullptr;
  for (;;) {
    d = peek(m, t.obj, k.mn[i]);
    if (d == nullptr) {
      printk("ISOMUX peek fail.");
      return -1;
    }
    ++k.looked;
    if (ring_walked(d)) return FMT_NOT_READY;
    if (d->has_frame() && d->taken()) {
      ++k.mn[i];
      if (over_budget(k)) return FMT_NOT_READY;
      continue;
    }
    break;
  }
  const uint32_t size = d->size();
  if ((m->video_present && m->vdts == MAX_TIMESTAMP) || d->eos()) {
    t.next_ts = MAX_TIMESTAMP;
    return 0;
  }
  if (size == 0) return FMT_NOT_READY;
  if (t.buf_count >= kMiscEntries) {
    // The region holds 512 entries between two video flushes: written out early.
    const uint32_t end = iso_index_end(k.c);
    uint8_t* b = m->index_buffer;
    int r = flush_region(k.c, m, ISO_R_M0SIZE + 2 * i, b + kIsoBufOffset[ISO_R_M0SIZE + 2 * i], 4 * t.buf_count, end);
    if (r >= 0)
      r = flush_region(k.c, m, ISO_R_M0POS + 2 * i, b + kIsoBufOffset[ISO_R_M0POS + 2 * i], 4 * t.buf_count, end);
    if (r < 0) return index_fail(m, r, "fmt_isomux_process(): Detect index write error.");
    // The entries are out, so the count restarts before the new sample's entry is stored below.
    t.buf_count = 0;
    k.c->idx_in_file = 1;
  }
  const uint64_t at = m->p_sink->position(m->sink);
  const uintptr_t start = iso_ring_start(t.ring_base), end = start + (t.ring_limit - t.ring_base + 1);
  const int r = fmt_write_stream(m->p_sink, m->sink, size, fmt_frame_ptr(d, t.ring_base, start), start, end);
  if (r < 0) return write_fail(k, r);
  mw_frame_take(m->frames, t.obj, d);
  ++t.taken;  // released by the mux manager
  ++k.mn[i];
  uint8_t* b = m->index_buffer;
  store_be32(b + kIsoBufOffset[ISO_R_M0SIZE + 2 * i] + 4 * t.buf_count, size);
  store_le32(b + kIsoBufOffset[ISO_R_M0POS + 2 * i] + 4 * t.buf_count, static_cast<uint32_t>(at));
  ++t.buf_count;
  ++t.total_count;
  // The track's own clock moves by a fixed step; the descriptor's stamp is not consulted.
  t.next_ts += t.sample_duration;
  return 0;
}

}  // namespace

namespace {

int process_loop(FMT_CONTEXT* h, uint32_t mode, uint32_t count);

// The recovery cadence, at the end of a process call: half a second after
// the last snapshot the index goes out with a new one, so a power cut loses
// at most that half second and what the card had not taken. It comes last
// in the call, since the index writes wait for the storage and pictures
// coded meanwhile reach the muxer only through the recorder's next call.
int recovery_cadence(FMT_CONTEXT* h, int r) {
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  // Real failures and end results pass through without a flush; FMT_NOT_READY does not prevent
  // one. At 3003 ticks per frame the threshold is reached with the 15th new sample, 45045 ticks.
  if (m == nullptr || c == nullptr || (r < 0 && r != FMT_NOT_READY) || m->vdts == MAX_TIMESTAMP || m->vcount == 0 ||
      (m->vcount - c->recover_vcount) * m->vframe_dur < kRecoverTicks)
    return r;
  // Audio goes first because flush_video writes the snapshots at its end, which then cover the
  // audio entries as well.
  int w = flush_audio(c, m);
  if (w >= 0) w = flush_video(c, m);
  if (w < 0) return index_fail(m, w, "fmt_isomux_process(): Detect index write error.");
  c->recover_vcount = m->vcount;
  return r;
}

}  // namespace

int fmt_isomux_process(FMT_CONTEXT* h, uint32_t mode, uint32_t count) {
  return recovery_cadence(h, process_loop(h, mode, count));
}

namespace {

// Each round serves the track whose next sample is due first, so samples lie in the file in time
// order. When that track has nothing ready the call returns, even if another track has data, and a
// later call goes on from there.
int process_loop(FMT_CONTEXT* h, uint32_t mode, uint32_t count) {
  if (mode != FMT_OP_FORWARD) {
    printk("fmt_isomux_process(): mode != FMT_OP_FORWARD");
    return isomux_fail(FMT_E_MODE);
  }
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  if (m == nullptr || c == nullptr) return isomux_fail(FMT_E_NO_CTX);
  if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return FMT_ALL_ENDED;
  if (m->misc_count > FMT_MOVIE_MISC_MAX) {
    printk("fmt_isomux_process(): INDEX_BUFFER is not big enough!!!");
    return isomux_fail(FMT_E_MODE);
  }
  // The budget is one and a half times count, since skipped descriptors are counted too: count 10
  // stops after the 16th look. Peek positions start at 1 in each call.
  Call k{h, m, c, count * 3 / 2, 0, 1, 1, {1, 1}, 0};
  for (;;) {
    if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return FMT_ALL_ENDED;
    if (k.budget != 0 && k.looked > k.budget) return k.written;
    // The buffers are emptied before a step, so a step finds room for its entry; misc tracks make
    // the same test in misc_step.
    if (m->vbuf >= kBufEntries) {
      const int r = flush_video(c, m);
      if (r < 0) return index_fail(m, r, "fmt_isomux_process(): Detect index write error.");
    }
    if (m->abuf >= kBufEntries) {
      const int r = flush_audio(c, m);
      if (r < 0) return index_fail(m, r, "fmt_isomux_process(): Detect index write error.");
    }
    // On a tie video goes before audio, and a misc track must be strictly earlier than both. With
    // vdts 3003, adts 3840 and a misc track at 3003, video is next.
    const bool video = m->vdts <= m->adts;
    uint64_t ts = video ? m->vdts : m->adts;
    int misc = -1;
    for (uint32_t i = 0; i < m->misc_count; ++i)
      if (m->misc[i].next_ts < ts) {
        ts = m->misc[i].next_ts;
        misc = static_cast<int>(i);
      }
    int r = 0;
    if (misc >= 0)
      r = misc_step(k, static_cast<uint32_t>(misc));
    else if (video)
      r = video_step(k);
    else
      r = audio_step(k);
    if (r < 0) return r;
  }
}

}  // namespace

// An entry for callers outside this file, which cannot name Rates: it works out the rates itself
// and passes the other name for the messages.
int isomux_open_index_ms(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t* index_size, uint32_t* seconds) {
  const Rates r = rates_of(m);
  return isomux_open_index(c, m, "MSMP4MUX", index_size, seconds, &r);
}
