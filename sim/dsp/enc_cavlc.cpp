// The encode unit's CAVLC path: header bytes into the video ring, pjpeg
// words into the pjpeg FIFO, and the results reports that free
// the FIFO and carry the ARM-side encoder's bit counts.
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"

namespace dsp {

bool EncUnit::put_cavlc(Dsp& d, const std::vector<uint8_t>& au, size_t slice_at, std::vector<uint8_t>& ring_bytes,
                        uint32_t& pj_start, uint32_t& pj_len) {
  pj_start = pj_len = 0;
  CavlcFrame f;
  if (form_.split(au, slice_at, f) < 0) {
    ++cavlc_cnt_.refused;
    return false;
  }
  const uint32_t len = uint32_t(f.pjpeg.size());
  const uint32_t room = (len + 31) / 32 * 32;
  // Never over words the ARM side has not reported as read.
  if (room > pj_size_ - pj_used_) return false;
  const uint32_t first = std::min(len, pj_size_ - pj_wp_);
  d.mem().write(pj_base_ + pj_wp_, f.pjpeg.data(), first);
  if (first < len) d.mem().write(pj_base_, f.pjpeg.data() + first, len - first);
  pj_start = pj_base_ + pj_wp_;
  pj_len = len;
  pj_wp_ = (pj_wp_ + room) % pj_size_;
  pj_used_ += room;
  pending_.push_back({len, {f.bits[0], f.bits[1], f.bits[2], f.bits[3]}, f.emulation, uint32_t(au.size()) * 8});
  ring_bytes = f.header;
  return true;
}

// CAVLC results report: num_of_cavlc_results, pjpg_rd_size; per result i
// the counts cavlcBits_A-D[i] and the total totCavlcBits[i]. The counts of
// a picture cover its slice data (the ARM side's emulation prevention
// bytes may add to them), the total is the access unit's bits.
void EncUnit::cmd_cavlc_report(Dsp& d, const Cmd& c) {
  (void)d;
  ++cavlc_cnt_.reports;
  const auto f = DSP_FIELDS(c, cavlc_results_report);
  uint32_t n = f.num_of_cavlc_results;
  const uint32_t size = f.pjpg_rd_size;
  if (n > 6) {
    ++cavlc_cnt_.over_six;
    n = 6;
  }
  const uint32_t freed = std::min((size + 31) / 32 * 32, pj_used_);
  pj_used_ -= freed;
  for (uint32_t i = 0; i < n; ++i) {
    if (pending_.empty()) {
      ++cavlc_cnt_.unexpected;
      break;
    }
    const PendingReport r = pending_.front();
    pending_.erase(pending_.begin());
    uint32_t sum = 0, want = 0;
    bool ok = f.totCavlcBits[i] == r.total;
    const uint32_t* counts[4] = {f.cavlcBits_A, f.cavlcBits_B, f.cavlcBits_C, f.cavlcBits_D};
    for (unsigned k = 0; k < 4; ++k) {
      const uint32_t got = counts[k][i];
      ok = ok && got >= r.bits[k];
      sum += got;
      want += r.bits[k];
    }
    if (!ok || sum - want > 8 * r.emulation) ++cavlc_cnt_.mismatches;
  }
}

}  // namespace dsp
