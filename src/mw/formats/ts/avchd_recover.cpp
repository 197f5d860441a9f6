// The recovery of an AVCHD clip whose close did not complete (see
// avchdedit.h): the movie record and the muxer record read back from the
// clip's entry-point file and checked, the stream cut at the last entry
// point it remembers, a video end packet and null packets up to a whole
// 32-packet unit, the clip information and the playlist entry.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/ts/avchdedit.h"
#include "src/mw/formats/ts/avchdedit_int.h"
#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux_int.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"

namespace {

constexpr uint32_t kUnit = TS_SOURCE_PACKET;
constexpr uint32_t kKindMovie = 2;
constexpr uint32_t kEpBuf = 0x9000;  // the clip-information writer's piece buffer
static_assert(uint32_t{AVCHD_EDIT_R_MOVIE} >= uint32_t{FMT_MOVIE_SLOT} &&
                  uint32_t{AVCHD_EDIT_R_CTX} >= uint32_t{TS_CTX_SAVE},
              "the saved records fit");

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

int dmf(uint32_t code, const mw_arg* w) {
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), kKindMovie};
  return mw_dmf_cmd(code, mw_arg_of(&h), mw_arg_of(w));
}

}  // namespace

int get_last_continuous_count(const fmt_movie_t* m, uint32_t pid, uint32_t count, uint32_t* last_ats) {
  FF_FILE* f = count > 0 ? ff_fopen(m->name, "r") : nullptr;
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  int cc = -1;
  for (uint32_t n = count; n-- > 0;) {
    if (avchd_read_packet(f, n, sp) != 0) break;
    if (n + 1 == count && last_ats != nullptr) *last_ats = load_be32(sp) & 0x3fffffffu;
    if (sp[4] != 0x47) {
      printk("Not SYNC byte! in get_last_continuous_count");
      break;
    }
    if (((sp[5] & 0x1fu) << 8 | sp[6]) == pid) {
      cc = sp[7] & 0xf;
      break;
    }
  }
  ff_fclose(f);
  return cc;
}

namespace {

// The saved entry-point map (in the entry-point file) in full: the
// entries into *e, a pool block (released by the caller). 0 / -1.
int saved_entries(const fmt_movie_t* m, const tsmux_ctx* c, void** e) {
  const uint32_t cb = 8 * c->coarse_total, fb = 4 * c->fine_total;
  *e = nullptr;
  void* tables = nullptr;
  if (c->fine_total == 0 || mw_mpl_get(MW_POOL_GENERAL, e, nullptr, c->fine_total * sizeof(avchd_entry_t)) != 0)
    return -1;
  if (mw_mpl_get(MW_POOL_GENERAL, &tables, nullptr, cb + fb) != 0) return -1;
  auto* data = static_cast<uint8_t*>(tables);
  clpi_ep_stream_t ep{TS_PID_VIDEO, c->coarse_total, c->fine_total, 0, cb};
  avchd_clpi_t t{};
  t.data = data;
  t.len = cb + fb;
  t.ep = &ep;
  const int r = m->idx_func->read(m->idx, c->coarse_start, cb, data) == 0 &&
                        m->idx_func->read(m->idx, c->fine_start, fb, data + cb) == 0
                    ? avchd_clpi_entries(t, static_cast<avchd_entry_t*>(*e))
                    : -1;
  mw_mpl_rel(MW_POOL_GENERAL, tables);
  return r;
}

// The video end packet and null packets up to a whole 32-packet unit,
// appended. 0 / -1.
int close_stream(const fmt_movie_t* m, uint32_t* pktcnt, uint32_t last_ats, uint32_t cc, uint32_t T) {
  FF_FILE* f = ff_fopen(m->name, "a");
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  uint32_t ats = (last_ats + T) & 0x3fffffffu;
  store_be32(sp, ats);
  // On the video PID (0x1011, as the muxer's own end packet), the
  // continuity counter going on from the last video packet kept.
  sp[4] = 0x47, sp[5] = TS_PID_VIDEO >> 8, sp[6] = TS_PID_VIDEO & 0xff;
  sp[7] = static_cast<uint8_t>(0x30 | ((cc + 1) & 0xf));
  sp[8] = 0xb2;
  sp[9] = 0x00;
  std::memset(sp + 10, 0xff, 177);
  const uint8_t eos[5] = {0, 0, 0, 1, 0x0a};
  std::memcpy(sp + 187, eos, 5);
  int r = ff_fwrite(sp, 1, kUnit, f) == kUnit ? 0 : -1;
  ++*pktcnt;
  while (r == 0 && *pktcnt % 32 != 0) {
    ats = (ats + T) & 0x3fffffffu;
    store_be32(sp, ats);
    sp[4] = 0x47, sp[5] = 0x1f, sp[6] = 0xff, sp[7] = 0x10;
    std::memset(sp + 8, 0xff, TS_STUFF);
    if (ff_fwrite(sp, 1, kUnit, f) != kUnit) r = -1;
    ++*pktcnt;
  }
  if (ff_fclose(f) != 0) r = -1;
  return r;
}

}  // namespace

int fmt_avchd_recover(tsmux_ctx* c, fmt_movie_t* m, uint32_t idx_size) {
  (void)idx_size;
  char name[FMT_MOVIE_NAME_UNITS];
  text(m->name, name, sizeof name);
  // The clip information's name: the clip's companion.
  char16_t clpi[FMT_MOVIE_NAME_UNITS] = {};
  const mw_arg cr[5] = {kKindMovie, mw_arg_of(clpi), FMT_MOVIE_NAME_UNITS, mw_arg_of(m->name), 0};
  const int named = dmf(DMF_DCF_CREATE_COR_FILE, cr);
  printk("REC_PRIMARY_STREAM filename:%s", name);
  if (named < 0 || clpi[0] == 0) {
    printk("fmt_avchd_recover creat fail");
    return -1;
  }
  // The cut at the last entry point the file holds whole: the last one
  // the record remembers when the file goes on behind it, else the one
  // before; a file that ends before both is cut at the last entry point
  // inside it (the map must not reach past the file's end).
  const uint32_t real = iso_edit_file_size(m->name) / kUnit;
  void* blk = nullptr;
  uint32_t fine = 0;
  const auto* e = static_cast<const avchd_entry_t*>(nullptr);
  if (saved_entries(m, c, &blk) == 0) {
    e = static_cast<const avchd_entry_t*>(blk);
    fine = c->fine_total;
    while (fine > 0 && e[fine - 1].spn >= real) --fine;
  }
  if (fine + 2 <= c->fine_total) printk("real file < virtual file");
  // The entry point at the cut goes with the tail.
  const uint32_t cut = fine > 0 ? e[fine - 1].spn : 0;
  fine = fine > 0 ? fine - 1 : 0;
  const uint32_t coarse = fine > 0 ? e[fine - 1].coarse + 1 : 0;
  const bool has_cut = fine > 0;
  if (blk != nullptr) mw_mpl_rel(MW_POOL_GENERAL, blk);
  if (fine == 0 || coarse == 0 || cut < 4 || cut > real) {
    printk("fmt_avchd_recover(): %s keeps no entry point", name);
    // A record of fewer than two entry points can never keep one (the
    // entry point at the cut goes with the tail), whatever the file
    // holds; one whose entry points the file does not reach is only
    // refused.
    return c->fine_total < 2 ? EDT_RECOVER_NOTHING : -1;
  }
  uint32_t pktcnt = has_cut ? cut : real;
  char16_t tail[EDT_PATH_UNITS];
  if (has_cut) {
    // The tail's temporary name (the editors' leftover name).
    if (iso_edit_garbage_name(m->name, u'R', tail) != 0) return -1;
    if (iso_edit_exists(tail)) ff_remove(tail);
    if (ff_divide(m->name, tail, static_cast<uint64_t>(cut) * kUnit) != 0) {
      // The tail must go before the end packet; the recovery stops (the
      // entry-point file stays for another try).
      printk("divide error");
      return -1;
    }
  }
  uint32_t last_ats = 0;
  const int cc = get_last_continuous_count(m, TS_PID_VIDEO, pktcnt, &last_ats);
  const uint32_t rate = c->p.mux_rate;
  const uint32_t T = static_cast<uint32_t>(40608000000ull / rate);
  if (cc < 0 || close_stream(m, &pktcnt, last_ats, static_cast<uint32_t>(cc), T) != 0) {
    printk("fmt_avchd_recover(): cannot close the stream of %s", name);
    return -1;
  }
  // The out time (45 kHz, as the in time) of the entry points kept.
  const double vdelta = m->clock ? 90000.0 * m->frame_tick / m->clock : 0;
  c->outtime = c->intime + static_cast<uint32_t>((m->N * fine + 1) * vdelta) / 2;
  m->vcount = m->N * fine;
  const double adur = tsmux_audio_frame_dur(m);
  m->acount = m->audio_type && adur > 0 ? static_cast<uint32_t>(m->vcount * vdelta / adur) : 0;
  clpi_src_t src{};
  src.ep = m->index_buffer;
  src.coarse = coarse;
  src.fine = fine;
  src.spilled = 1;
  src.coarse_at = c->coarse_start;
  src.fine_at = c->fine_start;
  src.packets = pktcnt;
  src.intime = c->intime;
  src.outtime = c->outtime;
  src.cc_flag = c->caption;
  const mw_arg q[2] = {static_cast<mw_arg>(mw_get_root() < 0 ? 0 : mw_get_root()), kKindMovie};
  const int root = mw_get_root();
  const DMF_ID_PARAM dh{static_cast<uint32_t>(root < 0 ? 0 : root), kKindMovie};
  const int va = mw_dmf_cmd(DMF_DCF_AVCHD_VALUE_A, mw_arg_of(&dh), mw_arg_of(q));
  const int vb = mw_dmf_cmd(DMF_DCF_AVCHD_VALUE_B, mw_arg_of(&dh), mw_arg_of(q));
  src.media_value_a = va < 0 ? 0 : static_cast<uint32_t>(va);
  src.media_value_b = vb < 0 ? 0 : static_cast<uint32_t>(vb);
  STREAM_CONTEXT* h = stream_context_get();
  const int w = h != nullptr ? clpi_write(m, &src, avchdedit_state.s, h, clpi) : -1;
  if (h != nullptr) stream_context_release(h);
  if (w != 0) {
    printk("fmt_avchd_recover(): cannot write the clip information of %s", name);
    return -1;
  }
  if (has_cut) ff_remove(tail);
  char16_t plist[FMT_MOVIE_NAME_UNITS] = {};
  if (QMV_plist_cmd(0xbd001037, mw_arg_of(plist), FMT_MOVIE_NAME_UNITS) == 0 && plist[0] != 0) {
    // A clip of its own (no playlist mark byte in this movie record).
    const bool first = true;
    const mw_arg rec[5] = {mw_arg_of(plist), first ? 1u : 0u, first ? 1u : 6u, mw_arg_of(m->name), 0};
    QMV_plist_cmd(0xbd00102f, mw_arg_of(rec), 0);
  }
  return named;
}

int avchd_recover(EDT_INSTANCE* req) {
  if (req == nullptr || req->list_count < 1) return -1;
  void *mb = nullptr, *cb = nullptr, *eb = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &mb, nullptr, AVCHD_EDIT_R_MOVIE) != 0) {
    printk("avchd_recover(): Cannot get HEAP for r_movie");
    return -1;
  }
  if (mw_mpl_get(MW_POOL_GENERAL, &cb, nullptr, AVCHD_EDIT_R_CTX) != 0) {
    printk("avchd_recover(): Cannot get HEAP for r_tsmux_ctx");
    mw_mpl_rel(MW_POOL_GENERAL, mb);
    return -1;
  }
  auto* r_movie = static_cast<uint8_t*>(mb);
  auto* r_tsmux_ctx = static_cast<uint8_t*>(cb);
  const char16_t* clip = req->list[0];
  char name[EDT_PATH_UNITS];
  text(clip, name, sizeof name);
  int r = -1;
  const MW_INDEX_OPS* ops = mw_index_create(req->index_id, nullptr);
  INDEX_CONTEXT* ictx = ops != nullptr ? mw_index_context_get() : nullptr;
  const STREAM_DESC* s = nullptr;
  static fmt_movie_t m;
  static tsmux_ctx c;
  m = fmt_movie_t{};
  c = tsmux_ctx{};
  if (ops == nullptr || ictx == nullptr || ops->open == nullptr || ops->read == nullptr) {
    printk("avchd_recover(): no index implementation %d", static_cast<int>(req->index_id));
  } else if (mw_stream_cmd(MW_STREAM_GET, req->stream_id, mw_arg_of(&s)) != 0 || s == nullptr) {
    printk("avchd_recover(): no stream implementation");
  } else {
    const uint32_t size = ops->open(ictx, mw_arg_of(clip), static_cast<mw_arg>(-1));
    if (size == 0) {
      printk("avchd_recover(): cannot open the entry-point file of %s", name);
    } else {
      wstr_ncpy(m.name, clip, FMT_MOVIE_NAME_UNITS - 1);
      uint8_t* slot = r_movie;
      FF_STAT st{};
      if (size < TS_EPF_CTX_AT + TS_CTX_SAVE || ops->read(ictx, 0, FMT_MOVIE_SLOT, slot) != 0 ||
          ops->read(ictx, TS_EPF_CTX_AT, TS_CTX_SAVE, r_tsmux_ctx) != 0) {
        printk("avchd_recover(): cannot read the entry-point file of %s", name);
      } else if (fmt_movie_load(&m, slot) != 0 || tsmux_ctx_load(&c, r_tsmux_ctx, TS_CTX_SAVE, size) != 0 ||
                 m.clock == 0 || m.frame_tick == 0 || m.N == 0 || m.M == 0) {
        printk("avchd_recover(): the entry-point file of %s is not valid", name);
      } else if (ff_fstat(clip, &st) != 0) {
        printk("File %s doesn't exist! Skipping..", name);
      } else if (mw_mpl_get(MW_POOL_GENERAL, &eb, nullptr, kEpBuf) != 0) {
        printk("avchd_recover(): Cannot get HEAP");
      } else {
        // The buffers and operations of this run, never the saved ones.
        m.idx_func = ops;
        m.idx = ictx;
        m.index_buffer = static_cast<uint8_t*>(eb);
        m.readback = nullptr;
        m.p_sink = s;
        m.sink = nullptr;
        avchdedit_state.s = s;
        r = fmt_avchd_recover(&c, &m, size);
        avchdedit_state = avchdedit_state_t{};
        mw_mpl_rel(MW_POOL_GENERAL, eb);
      }
      // The entry-point file goes only after a repair, or with a clip that
      // keeps no entry point: nothing of it can be a clip, so it goes with
      // its companions, takes no room on the card and is not offered again.
      if (ops->close != nullptr) ops->close(ictx);
      if (r == EDT_RECOVER_NOTHING) {
        printk("avchd_recover(): %s holds no whole picture, removed", name);
        const mw_arg del[2] = {kKindMovie, mw_arg_of(clip)};
        if (dmf(DMF_DCF_DEL_FILE, del) < 0 && iso_edit_exists(clip)) ff_remove(clip);
      }
      if ((r == 0 || r == EDT_RECOVER_NOTHING) && m.idx_name[0] != 0 && iso_edit_exists(m.idx_name))
        ff_remove(m.idx_name);
    }
  }
  if (ictx != nullptr) mw_index_context_release(ictx);
  mw_mpl_rel(MW_POOL_GENERAL, cb);
  mw_mpl_rel(MW_POOL_GENERAL, mb);
  return r;
}
