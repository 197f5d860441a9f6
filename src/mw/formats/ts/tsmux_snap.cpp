// The AVCHD muxer's instance record as the entry-point file keeps it: the
// values the recovery of an unfinished clip needs (packet count, clock,
// the entry-point tables' counts and places, the last entry points, the
// clip's in and out times, the packet period and the mux rate), in a fixed
// little-endian layout. No pointer is kept: the recovery takes its buffers
// from the run it is in.
//
// Layout (TS_CTX_SAVE bytes, the rest zero): 0 magic "TSC1", 4 pktcnt, 8
// clock (low, high), 16 fine_total, fine_buf, coarse_total, coarse_buf, 32
// coarse_start, fine_start, coarse_at, fine_at, 48 intime, outtime,
// start_time, packet period, 64 last coarse PTS and SPN, 72 the last two
// entry points' SPNs, 80 ep_flag, 84 the mux rate, 88 flags (bit 0 the
// tables went to the file, bit 1 captions, bit 2 the AVCHD variant), 92
// the video continuity counter.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/mw/formats/ts/tsmux_int.h"

namespace {

constexpr uint32_t kMagic = 0x31435354u;  // "TSC1"
constexpr uint32_t kHead = 0x800;         // the entry-point file's first table

}  // namespace

void tsmux_ctx_save(const tsmux_ctx* c, uint8_t* out) {
  std::memset(out, 0, TS_CTX_SAVE);
  const uint32_t flags = (c->ep_spilled ? 1u : 0u) | (c->caption ? 2u : 0u) | (c->avchd ? 4u : 0u);
  const uint32_t w[] = {kMagic,
                        c->pktcnt,
                        static_cast<uint32_t>(c->pcr),
                        static_cast<uint32_t>(c->pcr >> 32),
                        c->fine_total,
                        c->fine_buf,
                        c->coarse_total,
                        c->coarse_buf,
                        c->coarse_start,
                        c->fine_start,
                        c->coarse_at,
                        c->fine_at,
                        c->intime,
                        c->outtime,
                        c->start_time,
                        c->packet_period_int,
                        c->last_coarse_pts,
                        c->last_coarse_spn,
                        c->spn_last[0],
                        c->spn_last[1],
                        c->ep_flag,
                        c->p.mux_rate,
                        flags,
                        c->video_pes != nullptr ? c->video_pes->cc : c->par[0].cc};
  for (uint32_t i = 0; i < sizeof w / sizeof w[0]; ++i) store_le32(out + 4 * i, w[i]);
}

int tsmux_ctx_load(tsmux_ctx* c, const uint8_t* in, uint32_t n, uint32_t epf_size) {
  if (in == nullptr || n < TS_CTX_SAVE || load_le32(in) != kMagic) return -1;
  uint32_t w[24];
  for (uint32_t i = 0; i < 24; ++i) w[i] = load_le32(in + 4 * i);
  tsmux_ctx t{};
  t.pktcnt = w[1];
  t.pcr = static_cast<uint64_t>(w[3]) << 32 | w[2];
  t.fine_total = w[4], t.fine_buf = w[5], t.coarse_total = w[6], t.coarse_buf = w[7];
  t.coarse_start = w[8], t.fine_start = w[9], t.coarse_at = w[10], t.fine_at = w[11];
  t.intime = w[12], t.outtime = w[13], t.start_time = w[14], t.packet_period_int = w[15];
  t.last_coarse_pts = w[16], t.last_coarse_spn = w[17];
  t.spn_last[0] = w[18], t.spn_last[1] = w[19];
  t.ep_flag = w[20];
  t.p.mux_rate = w[21];
  t.ep_spilled = (w[22] & 1u) != 0;
  t.caption = (w[22] & 2u) != 0;
  t.avchd = (w[22] & 4u) != 0;
  t.par[0].cc = w[23] & 0xfu;
  // Every count and place must be one the muxer could have left: each
  // table inside the file, behind the head, the coarse one before the fine
  // one, the buffered part behind what went to the file, the entry points
  // in clip order and inside the packets written.
  const uint64_t coarse_end = uint64_t(t.coarse_start) + 8ull * t.coarse_total;
  const uint64_t fine_end = uint64_t(t.fine_start) + 4ull * t.fine_total;
  const bool ok = t.avchd && t.p.mux_rate != 0 && t.packet_period_int != 0 && t.coarse_buf <= TS_EP_MAX &&
                  t.fine_buf <= TS_EP_MAX && t.coarse_buf <= t.coarse_total && t.fine_buf <= t.fine_total &&
                  t.coarse_total <= t.fine_total && (t.fine_total == 0 || t.coarse_total != 0) &&
                  t.coarse_start >= kHead && coarse_end <= t.fine_start && fine_end <= epf_size &&
                  t.coarse_at >= t.coarse_start && t.fine_at >= t.fine_start &&
                  uint64_t(t.coarse_at) + 8ull * t.coarse_buf == coarse_end &&
                  uint64_t(t.fine_at) + 4ull * t.fine_buf == fine_end && t.spn_last[1] <= t.spn_last[0] &&
                  t.spn_last[0] < t.pktcnt && (t.ep_flag == 0 || t.ep_flag == 1);
  if (!ok) return -1;
  *c = t;
  return 0;
}
