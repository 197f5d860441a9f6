// The AVCHD clip divide (see avchdedit.h): the entry-point search in the
// clip information, the split of the clip at the entry point's packet, the
// new stream head of the second part, the padding of both parts to whole
// 32-packet units and their clip information, under the editors' intent
// record.
#include <cstring>
#include <initializer_list>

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
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_space.h"
#include "src/mwcore/wstr.h"

avchdedit_state_t avchdedit_state;

namespace {

constexpr uint32_t kUnit = TS_SOURCE_PACKET;
constexpr uint32_t kHeadMin = 4 * kUnit;  // PAT, PMT, SIT and PCR
constexpr uint32_t kScanPackets = 8192;   // packets searched for the tables behind an entry point

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

}  // namespace

// ---- the clip information in memory ---------------------------------------------

int avchd_clpi_load(const char16_t* name, avchd_clpi_t* c) {
  *c = avchd_clpi_t{};
  const STREAM_DESC* s = avchdedit_state.s;
  STREAM_CONTEXT* h = stream_context_get();
  if (s == nullptr || h == nullptr) {
    if (h != nullptr) stream_context_release(h);
    return -1;
  }
  int r = -1;
  if (s->open(h, name, u"r") == 0) {
    const uint64_t len = s->length(h);
    void* blk = nullptr;
    if (len >= CLPI_HEADER_SIZE && len < (16u << 20) &&
        mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, static_cast<uint32_t>(len)) == 0) {
      c->data = static_cast<uint8_t*>(blk);
      c->len = static_cast<uint32_t>(len);
      if (s->read(h, c->len, c->data) == static_cast<int>(c->len) && clpi_parse(c->data, c->len, &c->info) == 0) r = 0;
    }
    s->close(h);
  }
  stream_context_release(h);
  if (r == 0) {
    for (uint32_t i = 0; i < c->info.n_ep; ++i)
      if (c->info.ep[i].pid == CLPI_STREAM_PID_VIDEO) c->ep = &c->info.ep[i];
  } else {
    avchd_clpi_free(c);
  }
  return r;
}

void avchd_clpi_free(avchd_clpi_t* c) {
  if (c->data != nullptr) mw_mpl_rel(MW_POOL_GENERAL, c->data);
  *c = avchd_clpi_t{};
}

uint32_t avchd_clpi_fine_word(const avchd_clpi_t& c, uint32_t i) { return load_be32(c.data + c.ep->fine_at + 4 * i); }

// Every entry's full PTS (the map's precision) and SPN, walking the coarse
// entries with their fine ones.
int avchd_clpi_entries(const avchd_clpi_t& c, avchd_entry_t* out) {
  const clpi_ep_stream_t* e = c.ep;
  if (e == nullptr || e->coarse == 0 || e->fine == 0) return -1;
  uint32_t prev = 0, k = 0;
  for (uint32_t i = 0; i < e->fine; ++i) {
    while (k + 1 < e->coarse && (load_be32(c.data + e->coarse_at + 8 * (k + 1)) >> 14) <= i) ++k;
    const uint32_t cw = load_be32(c.data + e->coarse_at + 8 * k);
    const uint32_t cspn = load_be32(c.data + e->coarse_at + 8 * k + 4);
    if ((cw >> 14) > i) return -1;  // a fine entry before the first coarse one
    const uint32_t fw = avchd_clpi_fine_word(c, i);
    uint32_t spn = (cspn & ~0x1ffffu) | (fw & 0x1ffffu);
    if (spn < prev) {
      spn += 0x20000u;
      while (spn < prev) {
        printk("pts cross two range so pktcnt need adjust one more");
        spn += 0x20000u;
      }
    }
    prev = spn;
    out[i].spn = spn;
    out[i].pts = (static_cast<uint64_t>(cw & 0x3ffeu) << 19) | (static_cast<uint64_t>(fw >> 17 & 0x7ffu) << 9);
    out[i].word = fw;
    out[i].coarse = k;
  }
  return 0;
}

// The time t (from the clip's start) as a PTS of the clip: reduced by each
// earlier time-base sequence's length until it falls in one.
uint64_t avchd_clpi_abs_time(const clpi_info_t& in, uint32_t t) {
  uint64_t rest = t;
  for (uint32_t i = 0; i < in.n_seq; ++i) {
    const uint64_t len = in.seq[i].end > in.seq[i].start ? 2ull * (in.seq[i].end - in.seq[i].start) : 0;
    if (rest < len || i + 1 == in.n_seq) return rest + 2ull * in.seq[i].start;
    rest -= len;
  }
  return rest;
}

int avchd_ep_search(const uint8_t* clpi, uint32_t len, uint32_t t, uint32_t* fine, uint32_t* spn, uint32_t* pts) {
  avchd_clpi_t c{};
  c.data = const_cast<uint8_t*>(clpi);
  c.len = len;
  if (clpi_parse(clpi, len, &c.info) != 0) return -1;
  for (uint32_t i = 0; i < c.info.n_ep; ++i)
    if (c.info.ep[i].pid == CLPI_STREAM_PID_VIDEO) c.ep = &c.info.ep[i];
  if (c.ep == nullptr || c.ep->fine == 0) return -1;
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, c.ep->fine * sizeof(avchd_entry_t)) != 0) return -1;
  auto* e = static_cast<avchd_entry_t*>(blk);
  int r = -1;
  if (avchd_clpi_entries(c, e) == 0) {
    const uint64_t at = avchd_clpi_abs_time(c.info, t);
    for (uint32_t i = 0; i < c.ep->fine && e[i].pts <= at; ++i) {
      *fine = i;
      *spn = e[i].spn;
      *pts = static_cast<uint32_t>(e[i].pts);
      r = 0;
    }
  }
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  return r;
}

// ---- the clip's packets ----------------------------------------------------------

int avchd_read_packet(FF_FILE* f, uint32_t n, uint8_t* p) {
  if (ff_fseek(f, static_cast<int64_t>(n) * kUnit, 0) != 0) return -1;
  return ff_fread(p, 1, kUnit, f) == kUnit ? 0 : -1;
}

namespace {

// What follows the entry point: the PTS of its first video PES, the
// continuity counters of the next PAT, PMT and SIT, and the clock of the
// next PCR with its arrival time stamp.
struct Behind {
  uint32_t pts = 0;
  bool pes = false;
  int cc[3] = {-1, -1, -1};  // PAT, PMT, SIT
  bool pcr = false;
  uint64_t pcr_clock = 0;
  uint32_t pcr_ats = 0;
  uint32_t ats = 0;  // of the entry point's packet
};

uint32_t pes_pts(const uint8_t* p, uint32_t at) {
  // 00 00 01, a stream id of 0xBC or more, PTS_DTS_flags 10 or 11.
  if (at + 14 > TS_PACKET || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1 || p[at + 3] < 0xbc) return 0;
  if ((p[at + 7] & 0x80) == 0) return 0;
  const uint8_t* q = p + at + 9;
  const uint64_t v = (uint64_t(q[0] >> 1 & 7) << 30) | (uint64_t(q[1]) << 22) | (uint64_t(q[2] >> 1) << 15) |
                     (uint64_t(q[3]) << 7) | (q[4] >> 1);
  return static_cast<uint32_t>(v);
}

// Whether an SEI NAL unit's payload (behind its header byte, emulation
// prevention bytes included) holds a recovery point message.
bool sei_has_recovery_point(const uint8_t* p, uint32_t n) {
  uint32_t i = 0;
  while (i < n && p[i] != 0x80) {
    uint32_t type = 0, size = 0;
    while (i < n && p[i] == 0xff) type += 255, ++i;
    if (i >= n) return false;
    type += p[i++];
    while (i < n && p[i] == 0xff) size += 255, ++i;
    if (i >= n) return false;
    size += p[i++];
    if (type == 6) return true;
    i += size;
  }
  return false;
}

// Whether a decoder can begin at the picture whose PES begins at packet P:
// an IDR picture, or an I picture behind a recovery point (an SEI message
// of payload type 6 before its first slice: the encoder's word that every
// picture shown from it on decodes without the pictures before it, as
// x264 marks the key frames of its open GOPs). From the first slice NAL
// unit of its first video packets (nal_unit_type 5 or 1); a picture whose
// slice is not found in them counts as one.
bool picture_starts_clip(const char16_t* path, uint32_t P, uint32_t total) {
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return true;
  uint8_t sp[kUnit], es[8 * TS_PACKET];
  uint32_t n = 0, got = 0;
  bool first = true;
  for (uint32_t k = P; k < total && k < P + 64 && n < 8; ++k) {
    if (avchd_read_packet(f, k, sp) != 0) break;
    const uint8_t* p = sp + 4;
    if (p[0] != 0x47 || ((p[1] & 0x1fu) << 8 | p[2]) != TS_PID_VIDEO || (p[3] & 0x10) == 0) continue;
    if (!first && (p[1] & 0x40)) break;  // the next picture
    uint32_t at = p[3] & 0x20 ? 5u + p[4] : 4u;
    if (first) at += at + 8 < TS_PACKET ? 9u + p[at + 8] : static_cast<uint32_t>(TS_PACKET);  // the PES header
    first = false;
    for (; at < TS_PACKET; ++at) es[got++] = p[at];
    ++n;
  }
  ff_fclose(f);
  bool recovery = false;
  for (uint32_t i = 0; i + 4 < got; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      const uint32_t type = es[i + 3] & 0x1fu;
      if (type == 6 && sei_has_recovery_point(es + i + 4, got - i - 4)) recovery = true;
      if (type == 5) return true;
      if (type == 1) return recovery;
    }
  return true;
}

// The GOP order check on the pictures from the entry point at packet P on:
// the I picture, then the first two pictures behind it in the file, their
// types from the access unit delimiter that heads each picture's PES
// (primary_pic_type 0 I, 1 P, 2 B). A P and then a B picture: 1, the
// pictures between the I and its P follow the P (closed); with fewer than
// four pictures between anchors, a B first: 0, they are shown before the
// I picture (open). -1 when the pictures are not found.
int gop_order(const char16_t* path, uint32_t P, uint32_t total, uint32_t M) {
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  int r = -1, n = -1;
  bool p_first = false;
  for (uint32_t k = P; k < total && k < P + kScanPackets && r < 0; ++k) {
    if (avchd_read_packet(f, k, sp) != 0) break;
    const uint8_t* p = sp + 4;
    if (p[0] != 0x47 || ((p[1] & 0x1fu) << 8 | p[2]) != TS_PID_VIDEO || (p[1] & 0x40) == 0 || (p[3] & 0x10) == 0)
      continue;
    const uint32_t at = p[3] & 0x20 ? 5u + p[4] : 4u;
    if (at + 9 > TS_PACKET) continue;
    uint32_t es = at + 9u + p[at + 8];
    while (es + 4 < TS_PACKET && p[es] == 0 && !(p[es + 1] == 0 && p[es + 2] == 1)) ++es;
    if (es + 4 >= TS_PACKET || p[es + 1] != 0 || p[es + 2] != 1 || (p[es + 3] & 0x1fu) != 9) continue;
    const uint32_t type = p[es + 4] >> 5;  // 0 I, 1 P, 2 B
    if (++n == 0 || type == 0) continue;   // the entry point's own picture; I pictures never decide
    if (n == 1) {
      p_first = type == 1;
    } else if (n == 2 && type == 2) {
      if (p_first)
        r = 1;
      else if (M < 4)
        r = 0;
    } else {
      r = 0;
    }
  }
  ff_fclose(f);
  return r;
}

int behind(const char16_t* path, uint32_t P, uint32_t total, Behind* b) {
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  int r = 0;
  for (uint32_t n = P; n < total && n < P + kScanPackets; ++n) {
    if (avchd_read_packet(f, n, sp) != 0) {
      r = -1;
      break;
    }
    const uint8_t* p = sp + 4;
    const uint32_t ats = load_be32(sp) & 0x3fffffffu;
    if (n == P) b->ats = ats;
    if (p[0] != 0x47) {
      printk("Not SYNC byte!");
      continue;
    }
    const uint32_t pid = (p[1] & 0x1fu) << 8 | p[2];
    const uint32_t afc = p[3] >> 4 & 3;
    const uint32_t at = afc & 2 ? 5u + p[4] : 4u;
    if (pid == TS_PID_VIDEO && !b->pes && (p[1] & 0x40) && (afc & 1)) {
      b->pts = pes_pts(p, at);
      b->pes = true;
    }
    const int k = pid == TS_PID_PAT ? 0 : pid == TS_PID_PMT ? 1 : pid == TS_PID_SIT ? 2 : -1;
    if (k >= 0 && b->cc[k] < 0) b->cc[k] = p[3] & 0xf;
    if (pid == TS_PID_PCR && !b->pcr && (afc & 2) && p[4] >= 7 && (p[5] & 0x10)) {
      const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                            (uint64_t(p[9]) << 1) | (p[10] >> 7);
      b->pcr_clock = base * 300 + ((uint32_t(p[10] & 1) << 8) | p[11]);
      b->pcr_ats = ats;
      b->pcr = true;
    }
    if (b->pes && b->pcr && b->cc[0] >= 0 && b->cc[1] >= 0 && b->cc[2] >= 0) break;
  }
  ff_fclose(f);
  return r == 0 && b->pes ? 0 : -1;
}

}  // namespace

int avchd_open_gop(const char16_t* path, const avchd_clpi_t& c, const avchd_entry_t* e) {
  const uint32_t total = iso_edit_file_size(path) / kUnit;
  if (c.info.M < 2 || c.ep == nullptr || c.ep->fine < 2 || e[1].spn >= total) return 0;
  return gop_order(path, e[1].spn, total, c.info.M) == 0 ? 1 : 0;
}

int avchd_entry_pts(const char16_t* path, uint32_t P, uint32_t total, uint32_t* pts) {
  Behind b;
  if (behind(path, P, total, &b) != 0) return -1;
  *pts = b.pts;
  return 0;
}

namespace {

// The packet period (27 MHz ticks of one 188-byte packet) at a rate.
uint32_t period(uint32_t rate_bps) { return rate_bps != 0 ? static_cast<uint32_t>(40608000000ull / rate_bps) : 2256; }

// A null packet with its arrival time stamp.
void null_packet(uint8_t* sp, uint32_t ats) {
  store_be32(sp, ats & 0x3fffffffu);
  sp[4] = 0x47, sp[5] = 0x1f, sp[6] = 0xff, sp[7] = 0x10;
  std::memset(sp + 8, 0xff, TS_STUFF);
}

}  // namespace

int avchd_pad_end(const char16_t* path, uint32_t* pktcnt, uint32_t rate_bps) {
  if (*pktcnt % 32 == 0) return 0;
  FF_FILE* f = ff_fopen(path, "r");
  uint8_t sp[kUnit];
  if (f == nullptr) return -1;
  const int rr = *pktcnt > 0 ? avchd_read_packet(f, *pktcnt - 1, sp) : -1;
  ff_fclose(f);
  if (rr != 0) return -1;
  uint32_t ats = load_be32(sp) & 0x3fffffffu;
  const uint32_t T = period(rate_bps);
  const uint32_t n = 32 - *pktcnt % 32;
  f = ff_fopen(path, "a");
  if (f == nullptr) return -1;
  int r = 0;
  for (uint32_t i = 0; i < n && r == 0; ++i) {
    ats += T;
    null_packet(sp, ats);
    if (ff_fwrite(sp, 1, kUnit, f) != kUnit) r = -1;
  }
  if (ff_fclose(f) != 0) r = -1;
  if (r == 0) *pktcnt += n;
  return r;
}

// ---- the sound frame the cut goes through ---------------------------------------

namespace {

constexpr uint32_t kSoundScan = 2048;  // packets searched on each side of the entry point

// PIDs a packet of the sound frame cut at the entry point has while it is
// out of the way: the null PID, or one of its halves written.
bool hidden_pid(uint32_t pid) { return pid == TS_PID_NULL || pid == 0x1f00 || pid == 0x11ff; }

uint32_t pid_of(const uint8_t* sp) { return (sp[5] & 0x1fu) << 8 | sp[6]; }

}  // namespace

int avchd_sound_span(const char16_t* path, uint32_t P, uint32_t total, uint32_t* u, uint32_t* v) {
  *u = *v = 0;
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  int r = 0;
  // The first sound packet behind the entry point: a continuation means
  // the frame begun before it goes on behind it.
  uint32_t n = P;
  bool cont = false;
  for (; n < total && n < P + kSoundScan; ++n) {
    if (avchd_read_packet(f, n, sp) != 0) r = -1;
    if (r != 0 || (sp[4] == 0x47 && pid_of(sp) == TS_PID_AUDIO)) break;
  }
  if (r == 0 && n < total && n < P + kSoundScan) cont = (sp[5] & 0x40) == 0;
  uint32_t end = n;
  for (; r == 0 && cont && end < total && end < P + kSoundScan; ++end) {
    if (avchd_read_packet(f, end, sp) != 0) r = -1;
    if (r == 0 && pid_of(sp) == TS_PID_AUDIO && (sp[5] & 0x40)) break;
  }
  uint32_t start = P;
  bool seen = false;
  for (; r == 0 && cont && start > 0 && start + kSoundScan > P;) {
    --start;
    if (avchd_read_packet(f, start, sp) != 0) r = -1;
    if (r == 0 && pid_of(sp) == TS_PID_AUDIO && (sp[5] & 0x40)) {
      seen = true;
      break;
    }
  }
  // Only a span of plain sound packets (no flags beside the start, no PID
  // of the hidden ones) is taken.
  bool plain = seen && end < total && end < P + kSoundScan;
  for (uint32_t i = start; r == 0 && plain && i < end; ++i) {
    if (avchd_read_packet(f, i, sp) != 0) r = -1;
    const uint32_t pid = pid_of(sp);
    if (r != 0 || hidden_pid(pid) || (pid == TS_PID_AUDIO && (sp[5] & 0xa0) != 0)) plain = false;
  }
  ff_fclose(f);
  if (r == 0 && plain) *u = start, *v = end;
  return r;
}

int avchd_sound_hide(const char16_t* path, uint32_t u, uint32_t v, bool hide) {
  if (u >= v) return 0;
  FF_FILE* f = ff_fopen(path, "r+");
  if (f == nullptr) return -1;
  uint8_t sp[kUnit];
  int r = 0;
  for (uint32_t n = u; n < v && r == 0; ++n) {
    if (avchd_read_packet(f, n, sp) != 0) {
      r = -1;
      break;
    }
    const uint32_t pid = pid_of(sp);
    const bool take = hide ? pid == TS_PID_AUDIO : hidden_pid(pid);
    if (!take) continue;
    const uint8_t b[2] = {static_cast<uint8_t>(hide ? 0x1f : (n == u ? 0x40 : 0) | TS_PID_AUDIO >> 8),
                          static_cast<uint8_t>(hide ? 0xff : TS_PID_AUDIO & 0xff)};
    if (ff_fseek(f, static_cast<int64_t>(n) * kUnit + 5, 0) != 0 || ff_fwrite(b, 1, 2, f) != 2) r = -1;
  }
  if (ff_fclose(f) != 0) r = -1;
  return r;
}

// ---- the settling of a divide ---------------------------------------------------

namespace {

bool there(const char16_t* p) { return p != nullptr && p[0] != 0 && iso_edit_exists(p); }

// n bytes of a file from one place to another. 0 / -1.
int copy_bytes(const char16_t* path, uint32_t from, uint32_t to, uint32_t n) {
  FF_FILE* f = ff_fopen(path, "r+");
  if (f == nullptr) return -1;
  uint8_t b[512];
  int r = 0;
  for (uint32_t done = 0; done < n && r == 0;) {
    const uint32_t k = n - done < sizeof b ? n - done : static_cast<uint32_t>(sizeof b);
    if (ff_fseek(f, from + done, 0) != 0 || ff_fread(b, 1, k, f) != k || ff_fseek(f, to + done, 0) != 0 ||
        ff_fwrite(b, 1, k, f) != k)
      r = -1;
    done += k;
  }
  if (ff_fclose(f) != 0) r = -1;
  return r;
}
int remove_if(const char16_t* p) { return there(p) && ff_remove(p) != 0 ? -1 : 0; }

}  // namespace

namespace {

constexpr uint32_t kLater = 1u << 31;  // the record's later segments follow B

// The parts take their final names: A (S cut at the entry point) stays
// under S's name and its clip information replaces S's, B takes the new
// names. Each step is a move of the file API (whole or undone after a
// cut) and is skipped once done.
int take_final_names(const iso_edit_intent_t& in) {
  const char16_t *s = in.path[0], *a = in.path[1], *b = in.path[2];
  const char16_t *s_clpi = in.path[3], *a_clpi = in.path[4], *b_clpi = in.path[5];
  const char16_t *nb = in.path[6], *nbc = in.path[7];
  if (!there(s) && there(a) && ff_move(a, s) != 0) return -1;
  if (there(a_clpi) && (remove_if(s_clpi) != 0 || ff_move(a_clpi, s_clpi) != 0)) return -1;
  if (there(b) && ff_move(b, nb) != 0) return -1;
  if (there(b_clpi) && ff_move(b_clpi, nbc) != 0) return -1;
  // The movie's later segments follow B.
  if ((in.w[6] & kLater) == 0) return 0;
  const char16_t* ext = wstr_rchr(s_clpi, u'.');
  return ext != nullptr ? avchd_later_roll(s, nb, ext, in.w[7], in.w[6] & 0xffu, in.w[6] >> 16 & 0xffu) : -1;
}

}  // namespace

// Paths source S, part A, part B, the clip information of S, A and B, and
// B's final names with its clip information's ("" when the parts keep
// their temporary names); words x (the entry point's byte), zB (B's size
// right after its split), k (B's front clusters), the size of S, the
// span [u, v) of packets of the sound frame the cut goes through, and
// with final names the movie's later segments that follow B (kLater, the
// segments << 16, S's index; the segment digits' position). The
// scratch tail T is named after S. Until the commit: the span hidden as
// null packets, S cut at x, B split off there and given k front clusters
// for its new head, both parts padded at their ends, their clip
// information written. The commit then gives the parts their final names
// (or moves S to A's name) and removes S's clip information.
int avchd_divide_recover(const iso_edit_intent_t& in) {
  const char16_t *s = in.path[0], *a = in.path[1], *b = in.path[2];
  const uint32_t K = in.K, x = in.w[0], zb = in.w[1], k = in.w[2], Z = in.w[3], u = in.w[4], v = in.w[5];
  char16_t t[EDT_PATH_UNITS];
  if (K == 0 || iso_edit_garbage_name(s, u'T', t) != 0) return -1;
  if (remove_if(t) != 0) return -1;
  if (in.phase == 1) {
    if (in.path[6] != nullptr && in.path[6][0] != 0) return take_final_names(in);
    if (there(s) && ff_move(s, a) != 0) return -1;
    return remove_if(in.path[3]);
  }
  if (remove_if(in.path[4]) != 0 || remove_if(in.path[5]) != 0) return -1;
  if (there(b)) {
    // The padding of both parts off (split off and removed), B's front
    // clusters off, B joined back.
    if (iso_edit_file_size(s) > x && (ff_divide(s, t, x) != 0 || ff_remove(t) != 0)) return -1;
    const uint32_t zk = zb + k * K;
    if (iso_edit_file_size(b) > zk && (ff_divide(b, t, zk) != 0 || ff_remove(t) != 0)) return -1;
    const uint32_t sb = iso_edit_file_size(b);
    if (sb > zb) {
      const uint32_t n = (sb - zb) / K;
      if (ff_cdelete(b, 0, n) != static_cast<int>(n)) return -1;
    }
    if (ff_combine(s, b) != 0) return -1;
  }
  // The two copies of the split cluster: S's holds the bytes before x (A's
  // padding went over the rest), B's the bytes from x on (its head went
  // over those before). B's are put into S's, then B's copy is dropped;
  // then the sound frame is shown again.
  const uint32_t joined = (x / K + 1) * K;
  if (there(s) && x % K && iso_edit_file_size(s) == joined + zb) {
    if (copy_bytes(s, joined + x % K, x, (zb < K ? zb : K) - x % K) != 0 ||
        ff_cdelete(s, iso_edit_split_twin(x, zb, K, ISO_EDIT_TWIN_SOURCE), 1) != 1)
      return -1;
  }
  if (there(s) && iso_edit_file_size(s) == Z && avchd_sound_hide(s, u, v, false) != 0) return -1;
  return 0;
}

// ---- the parts' clip information ---------------------------------------------

// The movie values of a clip as its clip information gives them, for the
// packet and clip-information writers.
void avchd_clpi_movie(const avchd_clpi_t& c, fmt_movie_t* m) {
  const clpi_info_t& in = c.info;
  *m = fmt_movie_t{};
  m->kind = FMT_KIND_MOVIE;
  m->video_present = 1;
  m->width = m->disp_w = in.width;
  m->height = m->disp_h = in.height;
  m->mode = static_cast<uint8_t>(in.mode ? in.mode : 1);
  m->clock = in.rate;
  m->frame_tick = in.scale;
  m->aspect_x = in.aspect_x;
  m->aspect_y = in.aspect_y;
  m->M = in.M;
  m->N = in.N;
  m->gop_type = static_cast<uint8_t>(in.gop_type);
  m->idr_interval = in.idr_interval;
  m->bitrate = in.bitrate;
  m->first_sample_size = in.first_size;
  m->vcount = in.vcfno;
  m->acount = in.acfno;
  m->audio_type = in.audio_tag;
  m->audio_channels = in.channels;
  m->audio_rate = in.sample_rate;
}

namespace {

// The ExtensionData's two media-manager words of a clip information.
void media_values(const avchd_clpi_t& c, clpi_src_t* src) {
  const uint32_t at = c.info.ext_at + 68;
  if (c.info.ext_at != 0 && at + 4 <= c.len) {
    src->media_value_a = load_be16(c.data + at);
    src->media_value_b = load_be16(c.data + at + 2);
  }
}

// Writes a part's clip information and reads it back. 0 / -1.
int write_clpi(fmt_movie_t* m, const clpi_src_t* src, const char16_t* name, uint32_t packets) {
  STREAM_CONTEXT* h = stream_context_get();
  if (h == nullptr) return -1;
  int r = clpi_write(m, src, avchdedit_state.s, h, name);
  stream_context_release(h);
  if (r != 0) return -1;
  avchd_clpi_t back{};
  r = avchd_clpi_load(name, &back) == 0 && back.info.packets == packets && back.ep != nullptr &&
              back.ep->fine == src->fine && back.ep->coarse == src->coarse
          ? 0
          : -1;
  avchd_clpi_free(&back);
  return r;
}

// Part A's tables: S's first coarse and fine entries up to the entry point
// g, as they stand.
uint32_t tables_a(const avchd_clpi_t& c, const avchd_entry_t* e, uint32_t g, uint8_t* ep) {
  const uint32_t coarse = e[g - 1].coarse + 1;
  std::memcpy(ep, c.data + c.ep->coarse_at, 8 * coarse);
  std::memcpy(ep + CLPI_EP_FINE_AT, c.data + c.ep->fine_at, 4 * g);
  return coarse;
}

// Part B's tables: the entries from g on, their SPNs moved by the split
// and the head, a coarse entry wherever the coarse PTS or the SPN's upper
// part changes.
uint32_t tables_b(const avchd_clpi_t& c, const avchd_entry_t* e, uint32_t g, uint32_t P, uint32_t H, uint8_t* ep) {
  uint32_t coarse = 0, last_pts = 0xffffffffu, last_spn = 0xffffffffu;
  for (uint32_t i = g; i < c.ep->fine; ++i) {
    const uint32_t spn = e[i].spn - P + H;
    const uint32_t cp = static_cast<uint32_t>(e[i].pts >> 19) & 0x3fffu;
    if (cp != last_pts || (spn & ~0x1ffffu) != last_spn) {
      store_be32(ep + 8 * coarse, (i - g) << 14 | cp);
      store_be32(ep + 8 * coarse + 4, spn);
      last_pts = cp;
      last_spn = spn & ~0x1ffffu;
      ++coarse;
    }
    store_be32(ep + CLPI_EP_FINE_AT + 4 * (i - g), (e[i].word & ~0x1ffffu) | (spn & 0x1ffffu));
  }
  return coarse;
}

// ---- the new head ----------------------------------------------------------------

// The head of part B: H packets (PAT, PMT, SIT, PCR, nulls) over its first
// H x 192 bytes, the arrival time stamps counting up to the entry point's.
int write_head(const char16_t* b, const fmt_movie_t& mv, const Behind& bh, uint32_t H, uint32_t T) {
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, AVCHD_EDIT_HEAD_BUF) != 0) {
    printk("FMT_avchd_devide_edit: allocate temp_buf fail");
    mw_msgmgr_post(FMT_E_ALLOC, 0, 0);
    return -1;
  }
  fmt_movie_t m = mv;
  // A record of the packet writers of its own, on this buffer.
  static tsmux_ctx c;
  c = tsmux_ctx{};
  c.temp_buf = static_cast<uint8_t*>(blk);
  c.avchd = 1;
  c.pat_pes = &c.pid[0];
  c.pmt_pes = &c.pid[1];
  c.pcr_pes = &c.pid[2];
  c.sit_pes = &c.pid[3];
  c.pat_pes->kind = TS_KIND_PAT;
  c.pmt_pes->kind = TS_KIND_PMT;
  c.pcr_pes->kind = TS_KIND_PCR;
  c.sit_pes->kind = TS_KIND_SIT;
  // The tables continue into the ones behind the entry point.
  c.pat_pes->cc = static_cast<uint8_t>((bh.cc[0] < 0 ? 0 : bh.cc[0] - 1) & 0xf);
  c.pmt_pes->cc = static_cast<uint8_t>((bh.cc[1] < 0 ? 0 : bh.cc[1] - 1) & 0xf);
  c.sit_pes->cc = static_cast<uint8_t>((bh.cc[2] < 0 ? 0 : bh.cc[2] - 1) & 0xf);
  const uint32_t a0 = (bh.ats - H * T) & 0x3fffffffu;
  // The clock at a0: the next PCR's, back by the arrival time between.
  c.pcr = bh.pcr ? bh.pcr_clock - ((bh.pcr_ats - a0) & 0x3fffffffu) : a0;
  c.packet_period_int = T;
  FF_FILE* f = ff_fopen(b, "r+");
  int r = f == nullptr ? -1 : 0;
  using writer = int (*)(fmt_movie_t*, tsmux_ctx*);
  const writer w[4] = {tsmux_write_pat, avchd_write_pmt, tsmux_write_sit, tsmux_write_pcr};
  for (uint32_t i = 0; i < H && r == 0; ++i) {
    tsmux_put_ats(&c);
    if (i < 4)
      w[i](&m, &c);
    else
      tsmux_write_null(&c);
    c.pcr += T;
    if (c.wo + kUnit > AVCHD_EDIT_HEAD_BUF || i + 1 == H) {
      if (ff_fwrite(c.temp_buf, 1, c.wo, f) != c.wo) r = -1;
      c.wo = 0;
    }
  }
  if (f != nullptr && ff_fclose(f) != 0) r = -1;
  c.temp_buf = nullptr;
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  return r;
}

bool ends_ok(const char16_t* p) { return p != nullptr && p[0] != 0; }

// The divide's steps after the intent record: 0 when both parts and their
// clip information are whole.
struct Plan {
  const char16_t *s, *s_clpi, *a, *a_clpi, *b, *b_clpi;
  uint32_t x, K, k, H, P, g, total;
  bool open;  // the clip's GOPs are open
};

int cut_steps(const Plan& p, const avchd_clpi_t& c, const avchd_entry_t* e, const Behind& bh,
              avchd_divide_point_t* point) {
  char name[EDT_PATH_UNITS];
  text(p.s, name, sizeof name);
  if (ff_divide(p.s, p.b, p.x) != 0) {
    printk("divide error");
    return -1;
  }
  if (p.k != 0 && ff_cinsert(p.b, 0, p.k) != static_cast<int>(p.k)) {
    printk("edtmgr_avchd_divide(): cluster insert of %s failed", name);
    return -1;
  }
  fmt_movie_t m;
  avchd_clpi_movie(c, &m);
  const uint32_t rate = c.info.ts_rate_bps;
  const uint32_t T = period(rate);
  if (write_head(p.b, m, bh, p.H, T) != 0) return -1;
  uint32_t pk_a = p.P, pk_b = p.total - p.P + p.H;
  point->nulls = p.H - 4;
  if (avchd_pad_end(p.s, &pk_a, rate) != 0 || avchd_pad_end(p.b, &pk_b, rate) != 0) return -1;
  // The parts' clip information.
  const uint32_t fine_b = c.ep->fine - p.g;
  void* blk = nullptr;
  const uint32_t ep_bytes = CLPI_EP_FINE_AT + 4 * (p.g > fine_b ? p.g : fine_b);
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, ep_bytes) != 0) {
    printk("index allocate fail avchd");
    return -1;
  }
  printk("mov_out->idx=0x%x  size = %d", 0u, static_cast<int>(ep_bytes));
  auto* ep = static_cast<uint8_t*>(blk);
  const double vdelta = c.info.frame_dur;
  const double adur = tsmux_audio_frame_dur(&m);
  const uint32_t M = c.info.M, N = c.info.N;
  clpi_src_t src{};
  src.ep = ep;
  src.rec_word_a = c.info.rec_word_a;
  src.rec_word_b = c.info.rec_word_b;
  src.colour = c.info.colour;
  src.cc_flag = c.info.cc_flag;
  media_values(c, &src);
  // Part A.
  // In an open GOP the pictures shown before the entry point's I picture
  // follow it in the file: they are B's.
  const uint32_t lead = p.open && M > 1 ? M - 1 : 0;
  const uint32_t frames_a = p.g * N > lead ? p.g * N - lead : 0;
  m.vcount = frames_a;
  m.acount = m.audio_type ? static_cast<uint32_t>(frames_a * vdelta / adur + 1) : 0;
  src.coarse = tables_a(c, e, p.g, ep);
  src.fine = p.g;
  src.packets = pk_a;
  src.intime = c.info.start;
  src.outtime = static_cast<uint32_t>((bh.pts - (M + 1) * vdelta) / 2);
  int r = write_clpi(&m, &src, p.a_clpi, pk_a);
  // Part B.
  const uint32_t frames_b = c.info.vcfno > frames_a ? c.info.vcfno - frames_a : 0;
  m.vcount = frames_b;
  m.acount = m.audio_type ? static_cast<uint32_t>(frames_b * vdelta / adur + 1) : 0;
  src.coarse = tables_b(c, e, p.g, p.P, p.H, ep);
  src.fine = fine_b;
  src.packets = pk_b;
  src.intime = static_cast<uint32_t>((bh.pts - (M - 1) * vdelta) / 2);
  src.outtime = c.info.end;
  point->coarse = src.coarse;
  if (r == 0) r = write_clpi(&m, &src, p.b_clpi, pk_b);
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  // Both parts must be what their clip information says.
  if (r == 0 && (iso_edit_file_size(p.s) != pk_a * kUnit || iso_edit_file_size(p.b) != pk_b * kUnit)) r = -1;
  return r;
}

}  // namespace

uint32_t avchd_head_packets(uint32_t x, uint32_t K, uint32_t* k) {
  // The bytes before the entry point in its cluster, at least four
  // packets, a whole number of packets.
  uint32_t R = K != 0 ? x % K : 0, n = 0;
  if (R < kHeadMin) R += K, ++n;
  while (R % kUnit != 0 && n < 8) R += K, ++n;
  *k = n;
  return K != 0 && R % kUnit == 0 ? R / kUnit : 0;
}

int avchd_clip_divide(uint32_t t, const char16_t* s, const char16_t* s_clpi, const char16_t* a, const char16_t* a_clpi,
                      const char16_t* b, const char16_t* b_clpi, avchd_divide_point_t* point, const char16_t* b_name,
                      const char16_t* b_clpi_name, const avchd_later_t* later) {
  avchd_divide_point_t dummy{};
  if (point == nullptr) point = &dummy;
  *point = avchd_divide_point_t{};
  const bool final_names = b_name != nullptr || b_clpi_name != nullptr;
  if (!ends_ok(s) || !ends_ok(s_clpi) || !ends_ok(a) || !ends_ok(a_clpi) || !ends_ok(b) || !ends_ok(b_clpi) ||
      (final_names && (!ends_ok(b_name) || !ends_ok(b_clpi_name))) || avchdedit_state.s == nullptr)
    return -1;
  char name[EDT_PATH_UNITS];
  text(s, name, sizeof name);
  for (const char16_t* n : {a, a_clpi, b, b_clpi, final_names ? b_name : nullptr, final_names ? b_clpi_name : nullptr})
    if (n != nullptr && iso_edit_exists(n)) {
      printk("edtmgr_avchd_divide(): a part's name is taken (%s)", name);
      return -1;
    }
  const uint32_t K = iso_edit_cluster();
  const uint32_t Z = iso_edit_file_size(s);
  if (K == 0 || Z == 0 || Z % kUnit != 0) {
    printk("edtmgr_avchd_divide(): %s is not a clip of source packets", name);
    return -1;
  }
  avchd_clpi_t c{};
  if (avchd_clpi_load(s_clpi, &c) != 0) {
    printk("edtmgr_avchd_divide(): cannot read the clip information of %s", name);
    return -1;
  }
  int r = -1;
  void* blk = nullptr;
  const uint32_t total = Z / kUnit;
  if (c.ep == nullptr || c.ep->fine == 0 || c.info.cpi_at == 0) {
    printk("edtmgr_avchd_divide(): no EP map");
  } else if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, c.ep->fine * sizeof(avchd_entry_t)) == 0) {
    auto* e = static_cast<avchd_entry_t*>(blk);
    uint32_t g = 0;
    const uint64_t at = avchd_clpi_abs_time(c.info, t);
    bool found = false;
    if (avchd_clpi_entries(c, e) == 0)
      for (uint32_t i = 0; i < c.ep->fine && e[i].pts <= at; ++i) g = i, found = true;
    // An entry point of an I picture a decoder cannot begin at (neither
    // IDR nor behind a recovery point) is passed back to the one before it
    // (the part must begin with a picture that needs none before it).
    while (found && g > 0 && e[g].spn < total && !picture_starts_clip(s, e[g].spn, total)) --g;
    Behind bh;
    if (!found || e[g].spn >= total || (g > 0 && e[g - 1].spn >= e[g].spn)) {
      printk("edtmgr_avchd_divide(): no entry point at %d", static_cast<int>(t));
    } else if (g == 0) {
      r = -3;  // nothing before the first entry point
    } else if (behind(s, e[g].spn, total, &bh) != 0) {
      printk("edtmgr_avchd_divide(): no video PES at the entry point");
    } else {
      Plan p{s, s_clpi, a, a_clpi, b, b_clpi, 0, K, 0, 0, e[g].spn, g, total, avchd_open_gop(s, c, e) != 0};
      p.x = p.P * kUnit;
      p.H = avchd_head_packets(p.x, K, &p.k);
      point->pts = bh.pts;
      point->fine = g;
      point->coarse_index = e[g].coarse;
      point->ats = bh.ats;
      point->spn = p.P;
      const uint32_t zb = Z - (p.x - p.x % K);
      uint32_t u = 0, v = 0;
      avchd_sound_span(s, p.P, total, &u, &v);
      iso_edit_intent_t in{
          ISO_EDIT_OP_AVCHD_DIVIDE,
          0,
          K,
          {p.x, zb, p.k, Z, u, v, final_names && later != nullptr ? kLater | later->segs << 16 | later->h : 0,
           final_names && later != nullptr ? later->pos : 0},
          {s, a, b, s_clpi, a_clpi, b_clpi, final_names ? b_name : nullptr, final_names ? b_clpi_name : nullptr}};
      char16_t tail[EDT_PATH_UNITS];
      if (p.H == 0 || iso_edit_garbage_name(s, u'T', tail) != 0) {
        printk("edtmgr_avchd_divide(): no head for %s", name);
      } else if (iso_edit_exists(tail) && ff_remove(tail) != 0) {
        printk("edtmgr_avchd_divide(): cannot remove %s's leftover", name);
      } else {
        if (iso_edit_intent_begin(in) != 0) {
          printk("edtmgr_avchd_divide(): cannot keep the edit record of %s", name);
        } else {
          // The sound frame the cut goes through is hidden on both sides.
          int cr = avchd_sound_hide(s, u, v, true);
          if (cr == 0) cr = cut_steps(p, c, e, bh, point);
          r = iso_edit_intent_finish(in, cr, "edtmgr_avchd_divide(): the leftovers of %s stay",
                                     "edtmgr_avchd_divide(): cannot join %s back");
          if (cr != 0) r = -1;
        }
      }
    }
    mw_mpl_rel(MW_POOL_GENERAL, blk);
  }
  avchd_clpi_free(&c);
  return r;
}
