// The thumbnail pipe kind's helpers: its two message entries, the request
// handshake with the DeMux Manager, the segment table of a movie stored as
// several files and the choice of the segment holding a position, and the
// aspect fit of the motion thumbnails (see plyr_thumb.h).
#include <cstring>

#include "kernel.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_thumb.h"

// The transition's result goes back to the message's sender, unlike mw_plyr_thumb_demux, which
// reports 0 whatever its handler returns.
int mw_plyr_thumb_transit(uint32_t code, uint32_t param, uint32_t index) {
  return plyr_thumb_state_transit2(code, param, plyr_thumb_rec(int(index)));
}

// A message for an index without a record is dropped here, and the handler's own result is
// discarded, so the sender can't learn of a failure from the return value.
int mw_plyr_thumb_demux(uint32_t code, uint32_t param, uint32_t index) {
  plyr_thumb_t* p = plyr_thumb_rec(int(index));
  if (p == nullptr) return 0;
  plyr_thumb_demux_handler(code, param, p);
  return 0;
}

// The bit is taken before the serial is raised and given back straight after, so the serial moves
// only while no other holder of the bit is at work.
int plyr_thumb_req_new(plyr_thumb_t* p) {
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  ++p->req_serial;
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}

// The calling task blocks here after posting the sync message, until the done flag comes.
int plyr_thumb_req_sync(plyr_thumb_t* p) {
  plyr_dmgr_send(PLYR_DMX_SYNC, p->instance, 0);
  mw_flag_clear_wait(PLYR_FLG_DMGR_DONE);
  return 0;
}

// The segments of the movie at path: its own record first, then each
// further file of the split recording the database lists. The table never
// grows past its seg_max entries.
int plyr_thumb_seg_build(const char16_t* path, const FMT_DESC*, plyr_thumb_t* p) {
  // The table stays as it was and the result is still 0, so the return value doesn't tell whether
  // a table was built.
  if (path == nullptr || p->seg_movies == nullptr || p->seg_max <= 0) return 0;
  const int root = mw_get_root();
  const DMF_ID_PARAM id{uint32_t(root < 0 ? 0 : root), 2};
  const mw_arg cq[2] = {2, mw_arg_of(path)};
  int n = mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NUM, mw_arg_of(&id), mw_arg_of(cq));
  // A failed or empty lookup counts as a movie of one file; the second clamp keeps every index
  // below within the arrays.
  if (n < 1) n = 1;
  if (n > p->seg_max) n = p->seg_max;
  p->seg_entries = 1;
  p->seg_count = n;
  // Counted from 1: the current segment's data sits at index seg_cur - 1.
  p->seg_cur = 1;
  uint64_t v = 0;
  // v carries the end of one segment's video to the next pass as its start. If the first ends at
  // 900000 and the second lasts 450000, the starts are 0 and 900000, and a third would start at
  // 1350000.
  for (int g = 0; g < n; ++g) {
    fmt_movie_t* m = nullptr;
    if (g == 0) {
      QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&m), mw_arg_of(path));
    } else {
      char16_t name[65] = {};
      const mw_arg nq[5] = {2, mw_arg_of(path), mw_arg_of(name), 64, mw_arg(g)};
      if (mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NAME, mw_arg_of(&id), mw_arg_of(nq)) < 0) {
        // A missing name cuts the table to the segments found so far; g is at least 1 here, so the
        // first one stays.
        p->seg_count = g;
        break;
      }
      QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&m), mw_arg_of(name));
      p->seg_modes[g - 1] = 1;
    }
    p->seg_movies[g] = m;
    p->seg_vstart[g] = g == 0 ? 0 : v;
    uint32_t a = 1;
    if (g == 0 && m) {
      p->seg_movie = m;
      m->vdts_off = 0;
      m->adts_off = 0;
      m->seg_mode = n == 1 ? 0u : 1u;
      const uint32_t rate = m->audio_rate;
      a = rate == 0                 ? 1u
          : m->audio_type == 0x2000 ? 138240000u / rate
          : m->audio_type == 0x11   ? 183690000u / rate
                                    : 92160000u / rate;
    }
    p->seg_astart[g] = g == 0 ? 0 : p->seg_vstart[g] + a;
    // A segment without a record or pictures adds no time, so the next one gets the same start.
    if (m && m->vcount) {
      uint64_t t = 0;
      const mw_arg rq[3] = {mw_arg_of(m), mw_arg(m->vcount - 1), mw_arg_of(&t)};
      QMV_format_cmd(MW_FMT_FRAME_END_TIME, mw_arg_of(rq), 0);
      v = t + p->seg_vstart[g];
    }
  }
  // A single file has mode 0. In a longer table the last segment has 3 and those before it 1, so
  // three segments give 1, 1, 3.
  if (p->seg_count <= 1)
    p->seg_modes[0] = 0;
  else
    p->seg_modes[p->seg_count - 1] = 3;
  return 0;
}

// Returns 1 only when the segment changed; 0 means the current movie and its offsets still hold.
int plyr_thumb_seg_select(uint64_t position, plyr_thumb_t* p) {
  if (p->seg_count <= 1) return 0;
  int32_t k = p->seg_count;
  // Finds the first later segment whose start, plus 100, lies beyond the position, and takes the
  // one before it; without a match the last is kept. With starts 0 and 900000, position 900099
  // still picks segment 1 and 900100 picks segment 2.
  for (int32_t s = 1; s < p->seg_count; ++s)
    if (p->seg_vstart[s] + 100 > position) {
      k = s;
      break;
    }
  const int32_t prev = p->seg_cur;
  p->seg_cur = k;
  if (k == prev) return 0;
  p->seg_movie = p->seg_movies[k - 1];
  if (p->seg_movie) {
    // seg_build sets offsets and mode in the first record only, so a later segment must get its
    // own here before it is read.
    p->seg_movie->vdts_off = int64_t(p->seg_vstart[k - 1]);
    p->seg_movie->adts_off = int64_t(p->seg_astart[k - 1]);
    p->seg_movie->seg_mode = uint32_t(p->seg_modes[k - 1]);
  }
  return 1;
}

// F (the frame) and P (the picture) are height over width in 16.16 fixed point, so 4:3 is 0xc000
// and 16:9 is 0x9000. The result is the centred part of the picture that fills the frame, in
// picture pixels.
int plyr_thumb_fit_aspect(thumb_fit_t* r, uint32_t orientation) {
  if (r->width == 0 || r->height == 0) {
    r->out_w = r->out_h = r->out_x = r->out_y = 0;
    return 0;
  }
  const bool turned = (orientation & 0xf000) == 0x1000 || (orientation & 0xf000) == 0x2000;
  int32_t F = 0;
  switch (r->frame_ar) {
    case 0x101: F = 0x10000; break;
    case 0x403: F = turned ? 0x15555 : 0xc000; break;
    case 0x1009: F = turned ? 0x1c71c : 0x9000; break;
    default:
      if (r->custom_w == 0 || (turned && r->custom_h == 0))
        F = 0;
      else
        F = turned ? int32_t((uint32_t(r->custom_w) << 16) / r->custom_h)
                   : int32_t((uint32_t(r->custom_h) << 16) / r->custom_w);
      break;
  }
  int32_t P = 0;
  const uint32_t aa = r->pic_ar >> 8, bb = r->pic_ar & 0xff;
  switch (r->pic_ar) {
    case 0: P = F; break;
    case 0x101:
    case 0x203:
    case 0x302:
    case 0x304:
    case 0x403:
    case 0x910:
    case 0x1009: {
      // A zero denominator counts as 1 (the caller gave no ratio).
      const int32_t den = r->ratio_den ? r->ratio_den : 1;
      // The ratio corrects for stored pixels that aren't square. For 160x120 with code 0x1009 and
      // ratio 4/3: 120 * 9 << 16, / 3, / (160 * 16), * 4 gives 0x9000, which is 9/16.
      P = int32_t((int32_t((int32_t(r->height) * int32_t(bb)) << 16) / den) / (int32_t(r->width) * int32_t(aa)) *
                  r->ratio_num);
      break;
    }
    default: P = int32_t((uint32_t(r->height) << 16) / r->width); break;
  }
  // Without a frame aspect nothing is cut, as both ratios are then equal.
  if (r->frame_ar == 0) F = P;
  uint16_t ow = r->width, oh = r->height, ox = 0, oy = 0;
  // A picture taller than the frame loses rows, a wider one columns: 160x120 in a 16:9 frame keeps
  // 90 rows from row 15.
  if (P > F && P != 0) {
    oh = uint16_t(uint32_t(double(r->height) * F / P));
    oy = uint16_t((r->height - oh) / 2);
  } else if (P < F && F != 0) {
    ow = uint16_t(uint32_t(double(r->width) * P / F));
    ox = uint16_t((r->width - ow) / 2);
  }
  // Sizes are rounded up to even after the offsets were worked out, so the offsets belong to the
  // unrounded size.
  r->out_w = uint16_t((ow + 1) & ~1u);
  r->out_h = uint16_t((oh + 1) & ~1u);
  r->out_x = ox;
  r->out_y = oy;
  return 0;
}
