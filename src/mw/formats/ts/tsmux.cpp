// The AVCHD and TS muxers: the format modules (init, set, get, func), open
// (tracks, time stamps, buffer model, duration estimate, entry-point file,
// table packets), process (the packet loop) and close (padding, the
// entry-point map, the clip information file).
#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux_int.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/wstr.h"
#include "src/fio/fs/ff.h"

// One module state serves both variants: the record table, the mutex, the default parameters and
// the clock saved at a close. The set, get, open and close calls take mod.mutex around their work
// on it.
tsmux_module_t tsmux_module;

namespace {

tsmux_module_t& mod = tsmux_module;

constexpr tsmux_params_t kAvchdDefaults = {18000000, 3, 13000000, 16000000, 2000000, 2250000, 18640, {80000, 80000}};
constexpr tsmux_params_t kTsDefaults = {22000000, 3, 13000000, 20000000, 2000000, 3000000, 80000, {80000, 80000}};
// The head of the entry-point file in bytes. The movie record and the saved muxer state written by
// avchd_write_snapshot must fit in it, because the coarse entries start right behind.
constexpr uint32_t kEpHead = 0x800;
constexpr uint32_t kMovieSlot = FMT_MOVIE_SLOT;
constexpr double kSnapTicks = 45000;  // half a second at 90 kHz

// The power-on state (the pools of a former run are gone with it).
void defaults() {
  mod = tsmux_module_t{};
  mod.max = TSMUX_MAX_DEFAULT;
  mod.defaults = kAvchdDefaults;
  mod.gps_pid = 0x1600;
  mod.gps_type = 0xa0;
  mod.start_mode = 1;
}

// Runs when the program's static objects are built, so that mod.max and the defaults hold before
// the first init or set call. tsmux_module stands above it in the same file and is therefore built
// first.
struct Init {
  Init() { defaults(); }
} g_init;

// Posts the code and gives -1, so that a caller can report and return in one statement.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

int hook() { return 0; }

// The table pointers lead into the record itself, so they have to be set again after each
// reset_record. The track pointers stay null until setup_tracks finds which tracks there are.
void bind_pointers(tsmux_ctx* c) {
  c->video_pes = nullptr;
  c->audio_pes = nullptr;
  c->pat_pes = &c->pid[0];
  c->pmt_pes = &c->pid[1];
  c->pcr_pes = &c->pid[2];
  c->sit_pes = &c->pid[3];
}

// Record reset: the module's defaults, every state zeroed, the buffer kept.
void reset_record(tsmux_ctx* c) {
  // The pointer is carried over the wipe because the buffer belongs to the record for as long as
  // the table lives. Clearing the record also clears its used flag, which gives the slot back.
  uint8_t* buf = c->temp_buf;
  *c = tsmux_ctx{};
  c->temp_buf = buf;
  c->p = mod.defaults;
}

// mod.variant collects one bit per variant, 1 for AVCHD and 2 for TS. When AVCHD comes first, it
// allocates everything and leaves 1; the TS init then finds its bit missing, adds it to make 3 and
// returns. A further init of either posts FMT_E_INIT_TWICE but still gives 0.
int init_variant(bool avchd) {
  const uint8_t bit = avchd ? 1 : 2;
  // The two variants share the module: start-up registers both, and the
  // second finds it ready. Only a repeated init of a variant is reported.
  if (mod.initialised && (mod.variant & bit) == 0) {
    mod.variant |= bit;
    return 0;
  }
  if (mod.initialised) {
    printk(avchd ? "TSRA avchdmux was inited before, maybe ts already init"
                 : "TSRA tsmux was inited before, maybe avchd already init");
    mw_msgmgr_post(FMT_E_INIT_TWICE, 0, 0);
    return 0;
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  // acre_mtx returns the new ID, a positive number, or a negative error code.
  if (mtx <= 0) {
    printk(avchd ? "TSRA Avchdmux can't create mutex" : "TSRA Tsmux can't create mutex");
    return fail(FMT_E_MUTEX);
  }
  mod.mutex = static_cast<int16_t>(mtx);
  mod.table = static_cast<tsmux_ctx*>(fmt_module_table(mod.max, sizeof(tsmux_ctx)));
  if (mod.table == nullptr) {
    printk(avchd ? "FMT_Avchdmux: allocate context fail" : "Tsmux: allocate context fail");
    return fail(FMT_E_ALLOC);
  }
  mod.defaults = avchd ? kAvchdDefaults : kTsDefaults;
  for (uint32_t i = 0; i < mod.max; ++i) {
    tsmux_ctx& c = mod.table[i];
    void* blk = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, TS_TEMP_BUF) != 0) {
      printk("FMT_TS: allocate temp_buf fail");
      return fail(FMT_E_ALLOC);
    }
    // The buffer has to be in the record before the reset, which keeps whatever temp_buf holds.
    c.temp_buf = static_cast<uint8_t*>(blk);
    reset_record(&c);
  }
  void* st = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &st, nullptr, TS_STUFF) != 0) {
    printk(avchd ? "FMT_AVCHD: allocate context fail" : "Tsmux: allocate context fail");
    return fail(FMT_E_ALLOC);
  }
  std::memset(st, 0xff, TS_STUFF);
  mod.stuffing = static_cast<uint8_t*>(st);
  mod.variant = bit;
  // Set last, so that a start-up that failed on the way does not count as ready.
  mod.initialised = 1;
  return 0;
}

int avchd_init() { return init_variant(true); }
int ts_init() { return init_variant(false); }

// With a context the value goes to that context's record; without one it goes to the module. The
// two sets of codes differ, and a code unknown to its side ends in FMT_E_UNKNOWN. The whole call
// runs under the mutex, so each way out has to pass an unl_mtx.
int set_common(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  loc_mtx(mod.mutex);
  int r = 0;
  auto* c = h != nullptr ? static_cast<tsmux_ctx*>(h->inst) : nullptr;
  if (h != nullptr) {
    if (c == nullptr) {
      r = fail(FMT_E_NO_CTX);
    } else if (code == TSMUX_SET_PARAMS && value != 0) {
      // Replaces the whole parameter set, so the caller has to supply every field. A null pointer
      // does not reach this branch and ends as an unknown command.
      std::memcpy(&c->p, mw_ptr<const tsmux_params_t>(value), sizeof c->p);
    } else if (code == TSMUX_SET_NULL) {
      c->null_enable = static_cast<uint8_t>(value);
    } else if (code == TSMUX_SET_START) {
      c->start_time = static_cast<uint32_t>(value);
    } else {
      r = fail(FMT_E_UNKNOWN);
    }
    unl_mtx(mod.mutex);
    return r;
  }
  switch (code) {
    case MW_FMT_MAX_CONTEXTS: {
      if (value == mod.max) {
        printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
        break;
      }
      // The new table is built completely, with a buffer for each record, before the old one is
      // touched. When memory runs out the old table and mod.max stay in force.
      auto* t = static_cast<tsmux_ctx*>(fmt_module_table(static_cast<uint32_t>(value), sizeof(tsmux_ctx)));
      bool ok = t != nullptr;
      for (uint32_t i = 0; ok && i < value; ++i) {
        void* blk = nullptr;
        if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, TS_TEMP_BUF) != 0) {
          ok = false;
          break;
        }
        t[i].temp_buf = static_cast<uint8_t*>(blk);
        reset_record(&t[i]);
      }
      if (!ok) {
        printk((mod.variant & 1) ? "FMT: allocate avchdmux fmt context fail" : "FMT: allocate tsmux fmt context fail");
        if (t != nullptr) {
          // The loop above may have stopped part way; a null temp_buf tells the records it did not
          // reach.
          for (uint32_t i = 0; i < value; ++i)
            if (t[i].temp_buf != nullptr) mw_mpl_rel(MW_POOL_GENERAL, t[i].temp_buf);
          mw_mpl_rel(MW_POOL_GENERAL, t);
        }
        r = fail(FMT_E_REALLOC);
        break;
      }
      if (mod.table != nullptr) {
        // The buffers go back before the table, since their pointers are stored in it.
        for (uint32_t i = 0; i < mod.max; ++i)
          if (mod.table[i].temp_buf != nullptr) mw_mpl_rel(MW_POOL_GENERAL, mod.table[i].temp_buf);
        mw_mpl_rel(MW_POOL_GENERAL, mod.table);
      }
      mod.table = t;
      mod.max = static_cast<uint8_t>(value);
      break;
    }
    case TSMUX_SET_PARAMS:
      if (value != 0) std::memcpy(&mod.defaults, mw_ptr<const tsmux_params_t>(value), sizeof mod.defaults);
      break;
    case TSMUX_SET_START:
      if (mod.table != nullptr) mod.table[0].start_time = static_cast<uint32_t>(value);
      break;
    case MW_FMT_TS_GPS_TAGID:
      // A PID has 13 bits and 0x1fff is the one of null packets, so the highest value taken is
      // 0x1ffe. A value out of range prints a message, leaves the old PID and still returns 0.
      if (value < 0x1fff)
        mod.gps_pid = static_cast<uint16_t>(value);
      else
        printk("MW_FMT_TS_GPS_TAGID set out od spec");
      break;
    case TSMUX_SET_GPS_TYPE:
      // The range 0x80 to 0xff is the one MPEG-2 systems leaves to user private stream types. A
      // value outside it leaves the old type in place.
      if (value >= 0x80 && value <= 0xff)
        mod.gps_type = static_cast<uint16_t>(value);
      else
        printk("MW_FMT_TS_GPS_TAGID set out od spec");
      break;
    case TSMUX_SET_CAPTION: mod.caption = value != 0; break;
    case TSMUX_SET_START_MODE: mod.start_mode = static_cast<uint8_t>(value); break;
    case TSMUX_SET_INSERT_AUD: mod.insert_aud = static_cast<uint16_t>(value); break;
    default: r = fail(FMT_E_UNKNOWN); break;
  }
  unl_mtx(mod.mutex);
  return r;
}

// The answer is returned and, when out is given, also stored there. An unknown code leaves out
// untouched.
int get_common(FMT_CONTEXT* h, uint32_t code, void* out, bool avchd) {
  loc_mtx(mod.mutex);
  int r = -1;
  if (h == nullptr && code == MW_FMT_MAX_CONTEXTS) {
    r = mod.max;
  } else if (code == TSMUX_SET_START) {
    const tsmux_ctx* c = h != nullptr ? static_cast<const tsmux_ctx*>(h->inst) : mod.table;
    // The start time is reported for TS alone: AVCHD gets 0, as does a handle without a record or
    // a module without a table. Without a handle the first record of the table answers.
    r = avchd || c == nullptr ? 0 : static_cast<int>(c->start_time);
  } else {
    unl_mtx(mod.mutex);
    return fail(FMT_E_UNKNOWN);
  }
  unl_mtx(mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(r);
  return r;
}

int avchd_set(FMT_CONTEXT* h, uint32_t code, mw_arg v) { return set_common(h, code, v); }
int ts_set(FMT_CONTEXT* h, uint32_t code, mw_arg v) { return set_common(h, code, v); }
int avchd_get(FMT_CONTEXT* h, uint32_t code, void* out) { return get_common(h, code, out, true); }
int ts_get(FMT_CONTEXT* h, uint32_t code, void* out) { return get_common(h, code, out, false); }

bool ext_is(mw_arg arg, const char16_t* e) {
  const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
  return ext != nullptr && wstr_casecmp(ext, e) == 0;
}

// Every command here is a question to the module and needs a null handle; with a context any code
// falls through to the unknown command at the end.
int func_common(FMT_CONTEXT* h, uint32_t code, mw_arg arg, bool avchd) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        if (avchd) loc_mtx(mod.mutex);
        // Both variants claim M2TS; MTS belongs to AVCHD alone and TS to the TS muxer alone.
        const bool ok = ext_is(arg, u"M2TS") || ext_is(arg, avchd ? u"MTS" : u"TS");
        if (avchd) unl_mtx(mod.mutex);
        return ok ? 1 : -1;
      }
      case MW_FMT_KEEPS_INDEX: return avchd ? 0 : -1;
      case MW_FMT_COMPANION: return avchd ? 0 : -1;
      case MW_FMT_GET_KIND: return FMT_CAP_MUX;
      case MW_FMT_EST_RESERVE: return 1024;
      // Answered with -1 but without the message and the posted error that an unknown code brings.
      case 0xb3001206: return -1;
      default: break;
    }
  }
  printk(avchd ? "AVCHDMUX fmt_avchdmux_func() no such command 0x%x" : "TSMUX fmt_tsmux_func() no such command 0x%x",
         static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int avchd_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) { return func_common(h, code, arg, true); }
int ts_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) { return func_common(h, code, arg, false); }

// For log lines only: each unit is cut to one byte, so names outside that range come out garbled.
// At most n - 1 characters are copied and the end is marked in any case, which requires n to be at
// least 1.
void name_text(const char16_t* w, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 1 < n && w[i] != 0; ++i) out[i] = static_cast<char>(w[i]);
  out[i] = 0;
}

// Packs the two lowest decimal digits: 24 gives 0x24, and 137 gives 0x37 because the hundreds drop
// out.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

// The track states of the tracks present, the buffer model and the due
// times (both variants).
void setup_tracks(fmt_movie_t* m, tsmux_ctx* c, bool avchd) {
  // The order below matters: the audio type adjusts c->p first, the frame durations and start
  // times follow, and the leak figures are then derived from the adjusted parameters. An AVCHD
  // record gets both track states even when a track is missing; a TS record gets those present.
  isomux_reset_tracks(m);
  const bool has_audio = m->audio_type != 0;
  if (avchd || m->video_present) {
    c->video_pes = &c->par[0];
    c->video_pes->used = 1;
    c->video_pes->is_video = 1;
    c->video_pes->obj = m->video_obj;
  }
  if (avchd || has_audio) {
    c->audio_pes = &c->par[1];
    c->audio_pes->used = 1;
    c->audio_pes->obj = m->audio_obj;
  }
  // These two formats override the leak rate and buffer size from the parameter set. Any other
  // audio type keeps what the set holds.
  if (m->audio_type == TSMUX_AUDIO_AC3) {
    c->p.aleak = 2000000;
    c->p.abuf = 18640;
  } else if (m->audio_type == FMT_AUDIO_PCM) {
    c->p.aleak = 18000000;
    c->p.abuf = m->audio_rate == 192000 ? 1073664 : 536832;
  }
  c->last_coarse_pts = c->last_coarse_spn = 1;
  // In 90 kHz ticks: a clock of 30000 and a frame_tick of 1001 give 3003. A zero clock gives 0 in
  // place of a division by zero.
  m->vframe_dur = m->clock ? 90000.0 * m->frame_tick / m->clock : 0;
  m->aframe_dur = tsmux_audio_frame_dur(m);
  const double vdelta = m->vframe_dur;
  const uint32_t f = m->mode == 2 ? 2 : 1;
  // One second (90000 ticks) plus start_delay frames, the delay halved in mode 2. With a
  // start_delay of 3 and frames of 3003 ticks this is 99009, or 94504 in mode 2.
  c->start_time = static_cast<uint32_t>(c->p.start_delay * vdelta / f) + 90000;
  const uint64_t start_offset = c->start_time + static_cast<uint64_t>(m->M * vdelta);
  if (c->start_mode == 1) {
    c->vts_off = 0;
    m->vdts = c->start_time;
    m->adts = static_cast<uint64_t>(c->start_time + vdelta);
    m->audio_start = 0;
  } else {
    m->vdts = c->vts_off;
    m->adts = m->vdts + m->audio_start;
    m->audio_start = m->adts;
  }
  // The packet period: 27 MHz ticks of one 188-byte packet at the mux rate.
  const uint32_t rate = c->p.mux_rate ? c->p.mux_rate : 1;
  // 1504 is the number of bits in 188 bytes. At a mux rate of 18000000 the period is 2256 ticks;
  // at 22000000 it is 1845.8, cut to 1845.
  c->packet_period_int = static_cast<uint32_t>(27000000.0 / rate * 1504);
  c->packet_period_frac = 0;
  const uint32_t tick = tsmux_tick_180k(m);
  // 1088 counts as 1080 because H.264 codes whole macroblocks of 16 lines, and 68 of them make
  // 1088.
  if ((tick == 6006 && (m->height == 1080 || m->height == 1088)) || (tick == 3003 && m->height == 720)) {
    ++c->packet_period_int;
    c->packet_period_frac = 504;
    c->frac_mark = 1;
  }
  if (tsmux_par_t* v = c->video_pes) {
    // 40608000000 is 27000000 times 1504, so the result is the time in 27 MHz ticks in which 184
    // payload bytes drain at the leak rate. A vleak of 16000000 gives 2484.
    v->leak_184 = 40608000000.0 / (c->p.vleak * 188.0 / 184);
    v->eb_size = c->p.vbuf;
    // The bits that drain during one packet: 1504 / rate is the packet's time in seconds. Below
    // 720 lines the leak rate is a fixed 12000000 bits per second, as 18048000000 is 12000000
    // times 1504.
    v->sb_leak = m->height < 720 ? 18048000000.0 / rate : static_cast<double>(c->p.vleak) * 1504 / rate;
    v->tb_leak = 1.2 * v->sb_leak;
  }
  if (tsmux_par_t* a = c->audio_pes) {
    a->leak_184 = 40608000000.0 / (c->p.aleak * 188.0 / 184);
    a->eb_size = c->p.abuf;
    // 1536 bits are the 192 bytes of a source packet, where the video figures count 188.
    a->tb_leak = static_cast<double>(c->p.aleak) * 1536 / rate;
  }
  // A missing track gets MAX_TIMESTAMP as its time and its due time, the same mark an ended track
  // carries. This must follow the start times above, which would overwrite it.
  if (!has_audio) {
    m->adts = MAX_TIMESTAMP;
    if (c->audio_pes) c->audio_pes->next_pcr = MAX_TIMESTAMP;
  }
  if (!m->video_present) {
    m->vdts = MAX_TIMESTAMP;
    if (c->video_pes) c->video_pes->next_pcr = MAX_TIMESTAMP;
  }
  m->vdts_ini = start_offset;
  m->ts = FMT_TS_TRACK{};
  m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
  m->ts.offset_disable = 1;
  m->ts.first_frame = 1;
}

// The estimated duration in seconds of the space left (the smaller of the
// card's free space and the size limit).
uint32_t estimate_duration(const fmt_movie_t* m, uint32_t free_kb) {
  const uint32_t limit = m->size_limit & 0x7fffffffu;
  const uint32_t usable = limit != 0 && limit < free_kb ? limit : free_kb;
  const uint32_t per = (m->bitrate >> 13) ? (m->bitrate >> 13) : 1;
  const uint32_t q = usable / per;
  return q + q / 8;
}

// The frame limit of an estimated duration D: two seconds of margin; a
// card with less than that ends the file after its first GOP.
uint32_t frame_limit_of(uint32_t fps, uint32_t d) { return d > 2 ? fps * (d - 2) : 1; }

// Works out when each track's first packet is due, then sets the table packets and the PCR one
// packet period ahead of the earlier one. A stream in start mode 1, or one without tracks, has
// them due at clock 0.
void due_and_psi(fmt_movie_t* m, tsmux_ctx* c, bool avchd) {
  if (c->video_pes && m->vdts != MAX_TIMESTAMP) tsmux_next_due(m, c, c->video_pes);
  if (c->audio_pes && m->adts != MAX_TIMESTAMP) tsmux_next_due(m, c, c->audio_pes);
  const uint64_t vn = c->video_pes ? c->video_pes->next_pcr : MAX_TIMESTAMP;
  const uint64_t an = c->audio_pes ? c->audio_pes->next_pcr : MAX_TIMESTAMP;
  const uint64_t first = vn < an ? vn : an;
  const uint64_t p = c->packet_period_int;
  // The comparison guards the unsigned subtraction: a first packet due within one period of zero
  // gives 0.
  const uint64_t due = c->start_mode == 1 || first == MAX_TIMESTAMP ? 0 : (first > p ? first - p : 0);
  // In 27 MHz ticks, 2700000 is 100 ms, 2430000 is 90 ms and 27000000 is one second. The packet
  // periods taken off make the tables come a little early: with a period of 2256 the AVCHD tables
  // repeat after 2690976 ticks and the SIT after 26927808.
  const uint32_t psi = avchd ? 2700000 - 4 * c->packet_period_int : 2700000 - c->packet_period_int;
  const uint32_t pcr = avchd ? 2430000 : psi;
  const uint32_t sit = avchd ? 27000000 - 32 * c->packet_period_int : 27000000 - c->packet_period_int;
  c->pat_pes->used = c->pmt_pes->used = c->pcr_pes->used = c->sit_pes->used = 1;
  c->pat_pes->kind = TS_KIND_PAT, c->pat_pes->interval = psi;
  c->pmt_pes->kind = TS_KIND_PMT, c->pmt_pes->interval = psi;
  c->pcr_pes->kind = TS_KIND_PCR, c->pcr_pes->interval = pcr;
  c->sit_pes->kind = TS_KIND_SIT, c->sit_pes->interval = sit;
  for (tsmux_pid_t* st : {c->pat_pes, c->pmt_pes, c->pcr_pes, c->sit_pes}) st->next_pcr = due;
}

// The index in c->handlers is also the number by which process_common recognises what
// tsmux_schedule chose. With both tracks present video is 0, audio 1, PAT 2, PMT 3, SIT 4, PCR 5
// and the GPS entries follow from 6; without audio everything behind it moves down by one. A track
// without data holds TS_NO_HANDLER in place of an index.
void set_handlers(fmt_movie_t* m, tsmux_ctx* c, bool avchd) {
  uint32_t n = 0;
  auto add = [&](tsmux_handler fn) {
    c->handlers[n] = fn;
    return static_cast<uint8_t>(n++);
  };
  if (c->video_pes)
    c->video_pes->handler = m->video_present ? add(tsmux_write_video) : static_cast<uint8_t>(TS_NO_HANDLER);
  if (c->audio_pes)
    c->audio_pes->handler = m->audio_type ? add(tsmux_write_audio) : static_cast<uint8_t>(TS_NO_HANDLER);
  c->pat_pes->handler = add(tsmux_write_pat);
  c->pmt_pes->handler = add(avchd ? avchd_write_pmt : tsmux_write_pmt_ts);
  c->sit_pes->handler = add(tsmux_write_sit);
  c->pcr_pes->handler = add(tsmux_write_pcr);
  for (uint32_t i = 0; i < c->misc_count; ++i) c->misc[i].handler = add(tsmux_write_gps);
}

// The search and the claim happen under one lock, so two opens cannot take the same record. Gives
// null when there is no table or no free record.
tsmux_ctx* take_record(bool avchd) {
  loc_mtx(mod.mutex);
  tsmux_ctx* c = nullptr;
  for (uint16_t i = 0; mod.table != nullptr && i < mod.max; ++i) {
    if (!mod.table[i].used) {
      c = &mod.table[i];
      const uint32_t st = c->start_time;
      const uint8_t ne = c->null_enable;
      const tsmux_params_t p = c->p;
      reset_record(c);
      c->p = p;
      c->start_time = st;
      c->null_enable = ne;
      c->used = 1;
      c->slot = i;
      c->avchd = avchd;
      c->caption = mod.caption;
      c->start_mode = mod.start_mode;
      // Needed after the reset above, which cleared the pointers into the record.
      bind_pointers(c);
      break;
    }
  }
  unl_mtx(mod.mutex);
  return c;
}

// AVCHD opens the clip first, then the entry-point file, and writes a snapshot before it reports
// success. TS prepares its first table packets in temp_buf and opens the output near the end.
// h->inst is set last, so a failed open leaves no record attached.
int open_common(FMT_CONTEXT* h, bool avchd) {
  if (h == nullptr || h->media == nullptr) {
    printk("ctx_format_t is NULL");
    return fail(FMT_E_NO_CTX);
  }
  auto* m = static_cast<fmt_movie_t*>(h->media);
  tsmux_ctx* c = take_record(avchd);
  if (c == nullptr) {
    printk(avchd ? "TSRA avchdmux has too many instances" : "TSRA tsmux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  char text[FMT_MOVIE_NAME_UNITS + 1];
  name_text(m->name, text, sizeof text);
  // Gives the record back and reports the code. It does not close files: a failure after the sink
  // or the entry-point file was opened has to close them before it calls this.
  auto release = [&](uint32_t code) {
    loc_mtx(mod.mutex);
    reset_record(c);
    unl_mtx(mod.mutex);
    h->inst = nullptr;
    return fail(code);
  };
  if (avchd) {
    if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
      printk("avchdmux : %s open fail", text);
      return release(FMT_E_OPEN);
    }
    printk("avchdmux: %s opened", text);
    TM tm{};
    sys_get_time(&tm);
    // Seven BCD bytes: century, year in the century, month, day, hour, minute, second. tm_mon
    // counts from 0, hence the 1 added; a tm_year of 2024 becomes 0x20, 0x24.
    const uint8_t t[7] = {bcd(static_cast<uint32_t>(tm.tm_year) / 100), bcd(static_cast<uint32_t>(tm.tm_year) % 100),
                          bcd(static_cast<uint32_t>(tm.tm_mon + 1)),    bcd(static_cast<uint32_t>(tm.tm_mday)),
                          bcd(static_cast<uint32_t>(tm.tm_hour)),       bcd(static_cast<uint32_t>(tm.tm_min)),
                          bcd(static_cast<uint32_t>(tm.tm_sec))};
    std::memcpy(c->bcd_time, t, sizeof t);
  }
  c->wo = 0;
  c->vstatus = c->astatus = 0;
  c->pktcnt = 0;
  c->pcr = 0;
  c->frac_acc = 0;
  m->error = 0;
  if (!avchd) {
    c->misc_count = 0;
    for (uint32_t i = 0; i < m->misc_count && i < FMT_MOVIE_MISC_MAX; ++i) {
      if (c->misc_count >= TS_MISC) {
        printk("out of supporting amount for misc");
        break;
      }
      if (m->misc[i].entry_type != 0x67707320u) {  // "gps "
        printk("nuknown misc format ID");
        // An entry of another type takes no slot, so the slots of c->misc can run behind the
        // movie's list; g.index keeps the place in that list.
        continue;
      }
      tsmux_misc_t& g = c->misc[c->misc_count++];
      g.used = 1;
      g.kind = TS_KIND_GPS;
      g.index = static_cast<uint8_t>(i);
      g.obj = m->misc[i].obj;
      g.ticks = m->misc[i].sample_duration;
      // From 90 kHz to 27 MHz: a sample of 90000 ticks gives an interval of 27000000.
      g.interval = g.ticks * 300;
    }
  }
  setup_tracks(m, c, avchd);
  const uint32_t tick = m->frame_tick ? m->frame_tick : 1;
  // Rounds to the nearest whole rate: 30000 / 1001 becomes (30000 + 500) / 1001 = 30. The frame
  // tick is raised to at least 1 for this.
  const uint32_t fps = (m->clock + tick / 2) / tick;
  const int root = mw_get_root();
  const int free_kb = root < 0 ? 0 : mw_get_free_space('A' + root);
  if (avchd && (root < 0 || free_kb <= 0)) {
    printk("No card?");
    if (m->p_sink) m->p_sink->close(m->sink);
    return release(0xb300300c);
  }
  const uint32_t D = estimate_duration(m, free_kb > 0 ? static_cast<uint32_t>(free_kb) : 0);
  c->frame_limit = frame_limit_of(fps, D);
  const uint32_t N = m->N ? m->N : 1;
  if (avchd) {
    // A name the caller has already set is kept; otherwise one is derived from the clip's name.
    if (m->idx_name[0] == 0) {
      const DMF_ID_PARAM dh{static_cast<uint32_t>(root), 2};
      const mw_arg ir[3] = {mw_arg_of(m->idx_name), FMT_MOVIE_NAME_UNITS, mw_arg_of(m->name)};
      mw_dmf_cmd(DMF_DCF_IDX_FILE_NAME, mw_arg_of(&dh), mw_arg_of(ir));
    }
    // One entry per N frames, at 12 bytes: 8 for the coarse part and 4 for the fine one. With 30
    // frames per second, 2304 s and N = 15 there are 4608 entries, and want is 55296 + 2048 =
    // 57344.
    const uint32_t want = (fps * D / N) * 12 + kEpHead;
    const uint32_t size = m->idx_func != nullptr ? m->idx_func->open(m->idx, mw_arg_of(m->idx_name), want) : 0;
    // The open may grant less than was asked for. A size that leaves no room behind the head is a
    // failure, as is a movie without idx_func, which counts as size 0.
    if (size <= kEpHead) {
      printk("avchdmux : entry-point file open fail");
      m->p_sink->close(m->sink);
      return release(FMT_E_INDEX);
    }
    c->epf_open = 1;
    const uint32_t k = (size - kEpHead) / 12;
    c->coarse_at = kEpHead;
    // The fine entries start on a 2 KiB boundary behind the room for k coarse ones. With k = 4608
    // the coarse part ends at 0x9800 and the fine part begins at 0xa000.
    c->fine_at = (0x1000 + 8 * k) & ~0x7ffu;
    c->coarse_start = c->coarse_at;
    c->fine_start = c->fine_at;
    // Keeps the recording within the entries the file can take, one for every N frames, also when
    // less space was granted than wanted.
    c->frame_limit = k * N < c->frame_limit ? k * N : c->frame_limit;
    // Five seconds of stream in KiB. The TS branch adds the room for its entries, 12 bytes each,
    // and 2 KiB.
    m->reserve_kib = (m->bitrate >> 13) * 5;
  } else {
    m->reserve_kib = (m->bitrate >> 13) * 5 + (fps * D / N * 12 + 2048) / 1024;
  }
  c->audio_cut = c->vts_off + m->adts + m->vdts_ini;
  printk("Bitrate=%d Estimated duration: %d video rate = %d", static_cast<int>(m->bitrate), static_cast<int>(D),
         static_cast<int>(fps));
  printk("Packet period: %d video = %d audio = %d", static_cast<int>(c->packet_period_int),
         static_cast<int>(c->video_pes ? c->video_pes->tb_leak : 0),
         static_cast<int>(c->audio_pes ? c->audio_pes->tb_leak : 0));
  const uint32_t vi = avchd ? 0 : 1;
  if (c->start_mode == 1) mod.saved_pcr[vi] = 0;
  // Start mode 1 begins at clock 0. Any other mode goes on from the clock that the last successful
  // close of the same variant saved.
  c->pcr = mod.saved_pcr[vi];
  due_and_psi(m, c, avchd);
  for (uint32_t i = 0; i < c->misc_count; ++i) {
    tsmux_misc_t& g = c->misc[i];
    g.pts = m->vdts != MAX_TIMESTAMP ? m->vdts : m->adts;
    const uint64_t vn = c->video_pes ? c->video_pes->next_pcr : MAX_TIMESTAMP;
    const uint64_t an = c->audio_pes ? c->audio_pes->next_pcr : MAX_TIMESTAMP;
    // The first GPS sample is due one packet period after the first audio or video packet.
    g.next_pcr = (vn < an ? vn : an) + c->packet_period_int;
  }
  // Must come before the table packets, since the TS branch below calls them through the handler
  // numbers.
  set_handlers(m, c, avchd);
  if (avchd) {
    avchd_write_table_packets(c, m);
  } else {
    for (tsmux_pid_t* st : {c->pat_pes, c->pmt_pes, c->sit_pes}) c->handlers[st->handler](m, c);
    if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
      printk("tsmux : %s open fail", text);
      return release(FMT_E_OPEN);
    }
  }
  c->last_video = 0;
  c->write_error = 0;
  c->peek_limit = 0;
  // The clip's first snapshot, before its first picture: a power cut from
  // here on leaves an entry-point file that names the clip, and the next
  // start settles the clip (repaired, or removed when it keeps no entry
  // point) instead of leaving it half written on the card.
  if (avchd && avchd_write_snapshot(m, c) != 0) {
    printk("avchdmux : entry-point file write fail");
    // Both files are open by now, so both are closed before the record goes back.
    m->idx_func->close(m->idx);
    m->p_sink->close(m->sink);
    return release(FMT_E_INDEX);
  }
  h->inst = c;
  printk("VIDEO first packet time =%lld: Audio first packet time =%lld",
         static_cast<long long>(c->video_pes ? c->video_pes->next_pcr : 0),
         static_cast<long long>(c->audio_pes ? c->audio_pes->next_pcr : 0));
  printk(avchd ? "AVCHD muxer open %s private_size %d movie_size %d" : "TS muxer open %s  p_movie->vdts_ini %d", text,
         avchd ? static_cast<int>(TS_CTX_SAVE) : static_cast<int>(m->vdts_ini), static_cast<int>(FMT_MOVIE_REC_SIZE));
  return 0;
}

int avchd_open(FMT_CONTEXT* h) { return open_common(h, true); }
int ts_open(FMT_CONTEXT* h) { return open_common(h, false); }

// temp_buf to the sink when it is full (or, with all, whatever it holds).
// The recovery cadence, checked at the end of each process call: half a
// second of pictures after the last snapshot, and with an entry point
// since, the entry-point file gets a new one (the recorder brings the clip
// file's entry on the card up to date when it sees the buffered entries
// go). A power cut then loses at most that half second, the pictures after
// the last entry point kept and what the card had not yet taken.
int snapshot_step(fmt_movie_t* m, tsmux_ctx* c) {
  // Three conditions leave the file alone: no entry-point file (as with TS), no entry point since
  // the last snapshot, or less than the half second. At 3003 ticks per frame 14 frames make 42042
  // and are too few, 15 make 45045 and are enough.
  if (!c->epf_open || m->vbuf == 0 || (m->vcount - c->snap_vcount) * m->vframe_dur < kSnapTicks) return 0;
  if (avchd_write_snapshot(m, c) != 0) {
    // The recording stops; the close still ends the clip's packets whole.
    printk("avchdmux : entry-point file write fail");
    mw_msgmgr_post(FMT_E_INDEX, 0, 0);
    return -1;
  }
  return 0;
}

// Gives 0 when there was nothing to write or all of it went out, and a negative value otherwise; a
// short write becomes -1. A failure sets c->write_error, by which avchd_close skips the padding
// and the clip information, and leaves wo as it was.
int flush(fmt_movie_t* m, tsmux_ctx* c, bool all) {
  if (c->wo == 0 || (!all && c->wo < TS_TEMP_BUF)) return 0;
  const int r = m->p_sink->write(m->sink, c->wo, c->temp_buf);
  if (r != static_cast<int>(c->wo)) {
    c->write_error = 1;
    m->error = 1;
    mw_msgmgr_post(FMT_E_WRITE, 0, 0);
    return r < 0 ? r : -1;
  }
  c->wo = 0;
  return 0;
}

// Puts the 4-byte header of a source packet ahead of the packet. TS has none, which is why the
// places that take a packet back subtract 4 for AVCHD alone.
void slot_ats(tsmux_ctx* c) {
  if (c->avchd) tsmux_put_ats(c);
}

// One packet of a track: the transport buffers it fills, the clock, the
// track's next due time.
void after_es(fmt_movie_t* m, tsmux_ctx* c, tsmux_par_t* t) {
  // An AVCHD packet counts with its 4-byte header here, while sb_fill counts the bare 188 bytes.
  t->tb_fill += c->avchd ? TS_SOURCE_PACKET : TS_PACKET;
  if (c->avchd && t->is_video) t->sb_fill += TS_PACKET;
  vdts_queue(m, c);
  tsmux_next_due(m, c, t);
}

bool ended(const fmt_movie_t* m) { return m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP; }

// Each round asks tsmux_schedule what is due, lets that handler put one packet in temp_buf, moves
// the clock and flushes a full buffer. The result is the number of pictures packed, or
// FMT_ALL_ENDED, FMT_NOT_READY, FMT_SIZE_LIMIT or a negative error. A count of 0 sets no limit on
// the pictures.
int process_common(FMT_CONTEXT* h, uint32_t mode, mw_arg count_arg, bool avchd) {
  if (mode != FMT_OP_FORWARD) {
    printk(avchd ? "Avchd MUX doesn't support other modes" : "Ts MUX doesn't support other modes");
    return 0;
  }
  if (h == nullptr || h->media == nullptr) {
    printk("ctx_format_t is NULL");
    return 0;
  }
  auto* m = static_cast<fmt_movie_t*>(h->media);
  if (ended(m)) {
    printk("vdts and adts is MAX_TIMESTAMP");
    return FMT_ALL_ENDED;
  }
  auto* c = static_cast<tsmux_ctx*>(h->inst);
  if (c == nullptr) {
    printk("format ctx is NULL");
    return 0;
  }
  const uint32_t count = static_cast<uint32_t>(count_arg);
  if (!m->video_present) c->vstatus = TS_ST_END;
  if (m->audio_type == 0) c->astatus = TS_ST_END;
  // A track that waited in the last call is tried again; an ended one stays ended.
  if (c->vstatus == TS_ST_WAIT) c->vstatus = 0;
  if (c->astatus == TS_ST_WAIT) c->astatus = 0;
  c->peek_limit = 2 * count;
  const uint32_t v0 = m->vcount;
  int result = 0;
  // A track without a frame ready ends the call, but only between frames:
  // a frame the call began is packed whole (the recorder may release or
  // drop what the muxer has not marked taken once the call returns).
  bool waiting = false;
  for (;;) {
    tsmux_par_t* v = c->video_pes;
    tsmux_par_t* a = c->audio_pes;
    // left is what remains of the frame being packed, so the call ends when neither track is
    // inside one.
    if (waiting && (v == nullptr || v->left == 0) && (a == nullptr || a->left == 0)) break;
    // The count is reached only with field_parity back at 0; until then the loop goes on.
    if (!waiting && count != 0 && m->vcount - v0 >= count && c->field_parity == 0) break;
    if (c->vstatus == TS_ST_END && c->astatus == TS_ST_END) break;
    const int id = tsmux_schedule(c);
    c->next_track = static_cast<uint32_t>(id);
    if (id < 0) {
      if (!avchd && c->null_enable) {
        // While null_last is set the counter first steps back, so the null packets of a run repeat
        // one value: 5 is written and becomes 6, then steps back to 5 for the next.
        if (c->null_last) c->null_cc = static_cast<uint8_t>((c->null_cc - 1) & 0xf);
        tsmux_write_null(c);
        c->null_cc = static_cast<uint8_t>((c->null_cc + 1) & 0xf);
        c->null_last = 1;
      }
      // Nothing was due: the clock still moves on, or no track would ever come due.
      vdts_queue(m, c);
    } else if (a != nullptr && id == a->handler) {
      // After the last picture the audio stops at the first frame that starts past audio_cut. The
      // test sits between frames and ahead of slot_ats, so no header has to be taken back.
      if (avchd && c->last_video && a->left == 0 && m->adts + c->vts_off > c->audio_cut) {
        c->astatus = TS_ST_END;
        m->adts = MAX_TIMESTAMP;
        a->next_pcr = MAX_TIMESTAMP;
        printk("audio end");
        printk("iidrp_tmp_vpts=%lld < adts = %d", static_cast<long long>(c->audio_cut), 0);
        continue;
      }
      slot_ats(c);
      const int r = tsmux_write_audio(m, c);
      if (r == TS_ST_WAIT || r == TS_ST_END) {
        // No packet followed the header, so its 4 bytes are taken back. Left in place, they would
        // shift every later source packet.
        if (avchd) c->wo -= 4;
        if (r == TS_ST_END) {
          c->astatus = TS_ST_END;
          if (avchd) printk("audio end");
          continue;
        }
        c->astatus = TS_ST_WAIT;
        waiting = true;
        continue;
      }
      if (r < 0) return r;
      after_es(m, c, a);
    } else if (v != nullptr && id == v->handler) {
      slot_ats(c);
      const int r = tsmux_write_video(m, c);
      if (r == TS_ST_WAIT || r == TS_ST_END || r == TS_ST_FULL) {
        if (avchd) c->wo -= 4;
        if (r == TS_ST_END) {
          c->vstatus = TS_ST_END;
          printk("video end");
          continue;
        }
        if (r == TS_ST_FULL) {
          printk(avchd ? "AVCHD REACH LIMIT" : "TS REACH LIMIT");
          // The audio frame in progress is finished first.
          while (avchd && a != nullptr && a->left != 0) {
            slot_ats(c);
            tsmux_write_audio(m, c);
            after_es(m, c, a);
            const int fr = flush(m, c, false);
            if (fr < 0) return fr;
          }
          result = FMT_SIZE_LIMIT;
          c->vstatus = TS_ST_FULL;
          break;
        }
        c->vstatus = TS_ST_WAIT;
        waiting = true;
        continue;
      }
      if (r < 0) return r;
      after_es(m, c, v);
    } else {
      // PSI, PCR or a GPS sample.
      slot_ats(c);
      // Noted behind the header, so that going back to wo - 4 drops both the header and anything
      // the handler had begun.
      const uint32_t wo = c->wo;
      const int r = c->handlers[id](m, c);
      if (r == TS_ST_WAIT || r == TS_ST_END) c->wo = wo - (avchd ? 4 : 0);
      vdts_queue(m, c);
    }
    const int fr = flush(m, c, false);
    if (fr < 0) return fr;
  }
  if (result != 0) return result;
  // Left out once both tracks have ended, because avchd_close writes a last snapshot itself.
  if (avchd && !(c->vstatus == TS_ST_END && c->astatus == TS_ST_END) && snapshot_step(m, c) != 0) return -1;
  // TS, and AVCHD with a count of 0xffff, report FMT_NOT_READY. AVCHD otherwise returns the
  // pictures packed so far, which can be 0.
  if (waiting && !(c->vstatus == TS_ST_END && c->astatus == TS_ST_END))
    return !avchd || count == 0xffff ? FMT_NOT_READY : static_cast<int>(m->vcount - v0);
  if (c->vstatus == TS_ST_END && c->astatus == TS_ST_END) {
    if (avchd) {
      // The end of the video stream: an end-of-sequence NAL unit in a last
      // packet of the video PID.
      tsmux_put_ats(c);
      tsmux_par_t* v = c->video_pes;
      const uint32_t cc = v != nullptr ? v->cc : 0;
      ts_put_u8(c, 0x47);
      ts_put_u8(c, TS_PID_VIDEO >> 8);
      ts_put_u8(c, TS_PID_VIDEO & 0xff);
      // 0x30 announces an adaptation field and a payload. The packet adds up to 188 bytes: 4 of
      // header, 1 for the length 178, 1 of flags, 177 of stuffing and 5 for the NAL unit, whose
      // type 10 is end of sequence.
      ts_put_u8(c, 0x30 | (cc & 0xf));
      if (v != nullptr) v->cc = (cc + 1) & 0xf;
      ts_put_u8(c, 178);
      ts_put_u8(c, 0);
      for (uint32_t i = 0; i < 177; ++i) ts_put_u8(c, 0xff);
      const uint8_t eos[5] = {0, 0, 0, 1, 0x0a};
      ts_put_bytes(c, eos, 5);
      ++c->pktcnt;
      vdts_queue(m, c);
      // Writes only a full buffer; the rest waits for the padding in avchd_close. TS has no
      // padding and empties the buffer here.
      const int fr = flush(m, c, false);
      if (fr < 0) return fr;
    } else {
      const int fr = flush(m, c, true);
      if (fr < 0) return fr;
    }
    printk("No more video & audio, break loop");
    // Both times at the maximum make a further call return FMT_ALL_ENDED at once and let ts_close
    // accept the file as finished.
    m->vdts = m->adts = MAX_TIMESTAMP;
    return FMT_ALL_ENDED;
  }
  return static_cast<int>(m->vcount - v0);
}

int avchd_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) { return process_common(h, mode, count, true); }
int ts_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) { return process_common(h, mode, count, false); }

// The order carries the recovery: padding, last snapshot, close of the clip, clip information, and
// only then the removal of the entry-point file. An error on the way leaves that file on the card.
// The record is freed in both cases.
int avchd_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) {
    printk("ctx_format_t is NULL");
    return fail(FMT_E_NO_CTX);
  }
  auto* m = static_cast<fmt_movie_t*>(h->media);
  auto* c = static_cast<tsmux_ctx*>(h->inst);
  if (c == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(mod.mutex);
  int result = 0;
  if (!c->write_error) {
    // Padding to a whole number of 32 source packets (6144 bytes).
    while (c->pktcnt % 32 != 0) {
      const uint32_t left = 32 - c->pktcnt % 32;
      // PAT and PMT go out as a pair, so they need two places; a single one left is filled with a
      // null packet. From 100 packets, 28 more bring the count to 128.
      if (left >= 2 && c->pat_pes->next_pcr <= c->pcr) {
        tsmux_put_ats(c);
        tsmux_write_pat(m, c);
        tsmux_put_ats(c);
        avchd_write_pmt(m, c);
      } else {
        tsmux_put_ats(c);
        // A null packet: sync byte, PID 0x1fff, payload only, and a payload of 0xff. TS_STUFF has
        // to cover the bytes behind the 4-byte header.
        ts_put_u8(c, 0x47);
        ts_put_u8(c, 0x1f);
        ts_put_u8(c, 0xff);
        ts_put_u8(c, 0x10);
        for (uint32_t i = 0; i < TS_STUFF; ++i) ts_put_u8(c, 0xff);
        ++c->pktcnt;
      }
      vdts_queue(m, c);
      if (flush(m, c, false) < 0) break;
    }
    if (!c->write_error && flush(m, c, true) < 0) result = -1;
  }
  // The entry points and the records that recovery reads back.
  if (c->epf_open && m->idx_func != nullptr && avchd_write_snapshot(m, c) != 0) c->write_error = 1;
  // Read before the close, while the sink can still tell its length.
  m->end_pos = m->p_sink->length(m->sink);
  // The movie's sink closes with the file, as with every muxer here (the
  // recorder's asynchronous stream commits its last bank at the close).
  if (m->p_sink->close(m->sink) != 0 && !c->write_error) c->write_error = 1;
  const uint32_t amount = static_cast<uint32_t>(m->end_pos / TS_SOURCE_PACKET);
  printk("+++ pktcnt_amount %d pktcnt %d +++", static_cast<int>(amount), static_cast<int>(c->pktcnt));
  // The end of the clip is set two frames past last_pts and halved from 90 kHz to 45 kHz ticks. A
  // last_pts of 900000 with frames of 3003 gives 453003.
  c->outtime = static_cast<uint32_t>((m->last_pts + static_cast<uint64_t>(2 * m->vframe_dur)) / 2);
  if (!c->write_error) {
    // The clip information file beside the clip.
    char16_t name[FMT_MOVIE_NAME_UNITS] = {};
    const int root = mw_get_root();
    const DMF_ID_PARAM dh{static_cast<uint32_t>(root < 0 ? 0 : root), 2};
    const mw_arg cr[5] = {2, mw_arg_of(name), FMT_MOVIE_NAME_UNITS, mw_arg_of(m->name), 0};
    STREAM_CONTEXT* s = stream_context_get();
    clpi_src_t src{};
    src.ep = m->index_buffer;
    src.coarse = c->coarse_total;
    src.fine = c->fine_total;
    // The coarse and fine positions refer to the entry-point file, which is still open at this
    // point and is closed further down.
    src.spilled = c->ep_spilled;
    src.coarse_at = c->coarse_start;
    src.fine_at = c->fine_start;
    src.packets = c->pktcnt;
    src.intime = c->intime;
    src.outtime = c->outtime;
    src.cc_flag = c->caption;
    const mw_arg q[2] = {static_cast<mw_arg>(root < 0 ? 0 : root), 2};
    const int va = mw_dmf_cmd(DMF_DCF_AVCHD_VALUE_A, mw_arg_of(&dh), mw_arg_of(q));
    const int vb = mw_dmf_cmd(DMF_DCF_AVCHD_VALUE_B, mw_arg_of(&dh), mw_arg_of(q));
    // A failed query is entered as 0.
    src.media_value_a = va < 0 ? 0 : static_cast<uint32_t>(va);
    src.media_value_b = vb < 0 ? 0 : static_cast<uint32_t>(vb);
    if (mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&dh), mw_arg_of(cr)) < 0 || name[0] == 0 || s == nullptr) {
      printk("avchdmux : no clip information name");
      // A clip without its information file also counts as a failed close, so the entry-point file
      // is kept.
      c->write_error = 2;
    } else if (clpi_write(m, &src, str_fio_desc(), s, name) != 0) {
      c->write_error = 2;
    }
    if (s != nullptr) stream_context_release(s);
  }
  if (c->write_error) {
    // A clip cut short by a failed write keeps its entry-point file for
    // the recovery.
    if (c->epf_open) m->idx_func->close(m->idx);
    mw_msgmgr_post(FMT_E_CLOSE, 0, 0);
    result = -1;
  } else {
    if (c->epf_open) m->idx_func->close(m->idx);
    printk("(fmt_avchdmux_close)intime & outtime %d & %d", static_cast<int>(c->intime * 2),
           static_cast<int>(c->outtime * 2));
    // Saved on success alone; the next AVCHD clip not in start mode 1 starts its clock here.
    mod.saved_pcr[0] = c->pcr;
    char text[FMT_MOVIE_NAME_UNITS + 1];
    name_text(m->name, text, sizeof text);
    printk("AVCHD muxer closed the M2TS file %s", text);
    // Removed last, when the clip and its information file are both complete.
    if (m->idx_name[0] != 0) ff_remove(m->idx_name);
  }
  reset_record(c);
  h->inst = nullptr;
  unl_mtx(mod.mutex);
  return result;
}

// Writes what is left and closes the sink even when that write failed; the write's error is the
// one reported. A close before both tracks have ended is an error too and does not save the clock.
int ts_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) {
    printk("ctx_format_t is NULL");
    return fail(FMT_E_NO_CTX);
  }
  auto* m = static_cast<fmt_movie_t*>(h->media);
  auto* c = static_cast<tsmux_ctx*>(h->inst);
  if (c == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(mod.mutex);
  int result = 0;
  int r = flush(m, c, true);
  if (m->p_sink->close(m->sink) != 0 && r >= 0) r = -1;
  if (r < 0) {
    printk("error fmt_tsmux_close %d", r);
    result = r;
  } else if (!ended(m)) {
    printk("!!!");
    mw_msgmgr_post(FMT_E_NOT_ENDED, 0, 0);
    result = -1;
  } else {
    mod.saved_pcr[1] = c->pcr;
    char text[FMT_MOVIE_NAME_UNITS + 1];
    name_text(m->name, text, sizeof text);
    printk("TS muxer closed the TS file %s", text);
  }
  // The record is free again whatever the outcome.
  reset_record(c);
  h->inst = nullptr;
  unl_mtx(mod.mutex);
  return result;
}

}  // namespace

// Brings the entry-point file up to date: the buffered coarse and fine entries at their positions,
// then the movie record at 0 and the muxer state behind it in the head. All the writes are tried,
// and one non-zero result makes the whole a failure.
int avchd_write_snapshot(fmt_movie_t* m, tsmux_ctx* c) {
  if (m->idx_func == nullptr) return -1;
  int r = 0;
  if (c->coarse_buf > 0) r |= m->idx_func->write(m->idx, c->coarse_at, 8 * c->coarse_buf, m->index_buffer);
  // The fine entries begin at 0x6000 in index_buffer, which leaves room for 3072 coarse ones of 8
  // bytes ahead of them.
  if (c->fine_buf > 0) r |= m->idx_func->write(m->idx, c->fine_at, 4 * c->fine_buf, m->index_buffer + 0x6000);
  uint8_t slot[kMovieSlot];
  fmt_movie_save(m, slot);
  r |= m->idx_func->write(m->idx, 0, sizeof slot, slot);
  uint8_t cs[TS_CTX_SAVE];
  tsmux_ctx_save(c, cs);
  r |= m->idx_func->write(m->idx, TS_EPF_CTX_AT, sizeof cs, cs);
  if (r != 0) return -1;
  // Updated only after every write succeeded, so a failed snapshot remains due. These two values
  // restart the half second and the wait for a new entry point in snapshot_step.
  c->snap_vcount = m->vcount;
  m->vbuf = 0;
  return 0;
}

// Filled by position: the init, set, get, func, open, close and process entries of a variant, with
// hook in the places that have nothing to do.
const FMT_DESC fmt_avchdmux_desc = {avchd_init, hook, hook,       avchd_set,   avchd_get,
                                    avchd_func, hook, avchd_open, avchd_close, avchd_process};
const FMT_DESC fmt_tsmux_desc = {ts_init, hook, hook, ts_set, ts_get, ts_func, hook, ts_open, ts_close, ts_process};

// Puts the module back to its power-on values without releasing the table, the buffers or the
// mutex, so it fits only where the pools start afresh as well.
void fmt_tsmux_reset() { defaults(); }
