// The TS demuxer's parse: packet reads, the stream-header scan of the first
// video packets (SPS and PPS), the PMT and first-PTS walk, the last-PTS
// scan, the PES header readers, the GOP order check and the I-picture
// lookup.
#include <algorithm>
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/h264/h264_hdr.h"
#include "src/mw/formats/ts/tsdemux.h"
#include "src/mw/formats/ts/tsmux.h"

namespace {

bool starts_one_frame_in(tsdemux_movie_t* m);

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The 33-bit time stamp of 5 PES bytes, in 32 bits.
uint32_t pes_ts(const uint8_t* p) {
  return (uint32_t(p[0] >> 1) << 30) + ((be16(p + 1) >> 1) << 15) + (be16(p + 3) >> 1);
}

constexpr uint8_t kTypeI = 0x10, kTypeP = 0x30, kTypeB = 0x50;
// The most pictures the picture count reads back from the file's end for
// the last one shown: more than are ever coded behind the last anchor.
constexpr uint32_t kLastPictures = 16;

// A video packet that starts a PES: its PTS into *pts and, when type is
// given, its delimiter's picture-type byte (0 when the packet does not
// hold it) into *type; false otherwise.
bool video_pes_pts(const uint8_t* pkt, uint32_t* pts, uint8_t* type = nullptr) {
  const tsdemux_hdr_t h = tsdemux_header(pkt);
  if (!h.sync_ok || h.pid != TSDEMUX_PID_VIDEO || !h.pusi) return false;
  const uint32_t at = tsdemux_payload_at(pkt);
  if (at + 14 > TSDEMUX_PACKET) return false;
  const uint8_t* p = pkt + at;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xbc) return false;
  if ((p[7] >> 6) < 2) return false;
  *pts = pes_ts(p + 9);
  if (type != nullptr) {
    const uint32_t ty = at + 9u + p[8] + 5;
    *type = ty < TSDEMUX_PACKET ? pkt[ty] : 0;
  }
  return true;
}

// The PMT of one packet into the movie (the camcorder's TS form).
void read_pmt(tsdemux_movie_t* m, const uint8_t* pkt) {
  const uint8_t* P = pkt + 4;  // 184 payload bytes, P[0] the pointer field
  const uint32_t pil = P[12];
  const uint32_t first = 13 + pil;
  if (first + 5 > 184) return;
  if (P[first] != 0x1b) {
    printk("wait audio data ");
    return;
  }
  const uint32_t L = be16(P + first + 3) & 0x0fffu;
  const uint8_t* d = P + 18 + pil;
  // The TS form's registration descriptor (length 16 and more) carries the
  // GOP values; the AVCHD form's (length 8) only the format codes.
  if (L >= 14 && 18 + pil + 14 <= 184 && d[0] == 0x05 && d[1] >= 12) {
    // The muxer's code tables: video format and frame rate.
    uint32_t w = 0, ht = 0;
    bool interlaced = false;
    if (tsmux_video_size(d[8] >> 4, &w, &ht, &interlaced)) {
      m->width = w;
      m->height = ht;
      m->mode = interlaced ? 2 : 1;
    }
    m->rate = TSDEMUX_RATE;
    if (const uint32_t tick = tsmux_frame_tick(d[8] & 0xfu)) m->scale = tick;
    m->aspect = d[9] == 0x3f ? 16 : 4;
    m->M = d[10];
    m->N = d[11];
    m->gop_struct = d[12];
    m->idr_interval = d[13];
    const uint32_t extra = (L - 18) & 0xffu;
    if (L < 18 || extra == 0) {
      m->extra_len = m->extra_off = 0;
    } else if (m->extra_len == 0) {
      m->extra_len = L - 18;
      m->extra_off = m->pktcnt * TSDEMUX_PACKET + 40 + pil;
    }
  }
  uint32_t at = first + 5 + L;                                   // the audio entry
  const uint32_t section_end = 4 + (be16(P + 2) & 0x0fffu) - 4;  // the CRC's first byte
  if (at + 5 > 184 || at + 5 > section_end) {
    // Nothing behind the video: a stream without sound.
    m->audio_tag = 0;
    m->misc_count = 0;
    m->pmt_seen = 1;
    return;
  }
  const uint32_t type = P[at];
  const uint32_t AL = be16(P + at + 3) & 0x0fffu;
  switch (type) {
    case 0x81: {
      m->audio_tag = TSDEMUX_TAG_AC3;
      // The AC-3 audio descriptor behind the registration descriptor.
      const uint8_t* ad = P + at + 5;
      uint32_t k = 0;
      while (k + 2 <= AL && at + 5 + k + 2 <= 184 && ad[k] != 0x81) k += 2 + ad[k + 1];
      if (k + 5 <= AL && at + 5 + k + 5 <= 184) {
        static const uint32_t kRates[] = {48000, 44100, 32000};
        const uint32_t code = ad[k + 2] >> 5;
        if (code < 3) m->srate = kRates[code];
        m->channels = (ad[k + 4] >> 1) & 0xfu;
      }
      break;
    }
    case 0x0f: m->audio_tag = TSDEMUX_TAG_AAC; break;
    case 0x80: m->audio_tag = TSDEMUX_TAG_LPCM; break;
    default:
      m->audio_tag = 0;
      m->srate = 1;
      break;
  }
  if (m->pmt_seen) return;
  m->pmt_seen = 1;
  // Misc tracks: the entries behind the audio one.
  at += 5 + AL;
  uint32_t n = 0;
  while (at + 5 <= section_end && at + 5 <= 184) {
    const uint32_t t = P[at];
    const uint32_t EL = be16(P + at + 3) & 0x0fffu;
    if (n >= TSDEMUX_MISC_MAX) {
      printk("track's amount is run out of define");
      break;
    }
    tsdemux_track_t& tr = m->misc[n];
    tr.pid = be16(P + at + 1) & 0x1fffu;
    if (t != 0x90 && t != 0x91 && EL >= 10 && at + 15 <= 184) {
      tr.interval = be32(P + at + 7) / 300;
      tr.format_id = be32(P + at + 11);
    }
    ++n;
    at += 5 + EL;
  }
  m->misc_count = static_cast<uint8_t>(n);
}

// Audio properties from the first audio PES (AAC and LPCM).
void read_audio_pes(tsdemux_movie_t* m, const uint8_t* pkt, uint32_t at) {
  const uint8_t* p = pkt + at;
  if (at + 24 > TSDEMUX_PACKET || p[0] != 0 || p[1] != 0 || p[2] != 1) return;
  const uint32_t hdr = 9 + p[8];
  if (m->audio_tag == TSDEMUX_TAG_AAC) {
    if (at + hdr + 4 > TSDEMUX_PACKET || p[hdr] != 0xff || (p[hdr + 1] & 0xf0) != 0xf0) return;
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    const uint32_t sf = (p[hdr + 2] >> 2) & 0xfu;
    if (sf == 3 || sf == 4 || sf == 6 || sf == 7)
      m->srate = kRates[sf];
    else
      printk("uniidr_vnow sample rate");
    m->channels = (uint32_t(p[hdr + 2] & 1) << 2) | (p[hdr + 3] >> 6);
  } else if (m->audio_tag == TSDEMUX_TAG_LPCM) {
    if (at + hdr + 4 > TSDEMUX_PACKET) return;
    const uint32_t ca = p[hdr + 2] >> 4, sc = p[hdr + 2] & 0xfu;
    if (ca >= 1 && ca <= 3) m->channels = 2;
    if (ca >= 4 && ca <= 7) m->channels = 4;
    if (ca >= 8 && ca <= 9) m->channels = 6;
    if (ca >= 10 && ca <= 11) m->channels = 8;
    if (sc == 1) m->srate = 48000;
    if (sc == 4) m->srate = 96000;
    if (sc == 5) m->srate = 192000;
  }
}

}  // namespace

tsdemux_hdr_t tsdemux_header(const uint8_t* b) {
  tsdemux_hdr_t h;
  h.sync_ok = b[0] == 0x47;
  h.pid = (uint32_t(b[1]) << 8 | b[2]) & 0x1fffu;
  h.pusi = (b[1] >> 6) & 1u;
  h.afc = (b[3] >> 4) & 3u;
  return h;
}

uint32_t tsdemux_payload_at(const uint8_t* p) {
  const uint32_t afc = (p[3] >> 4) & 3u;
  if (afc == 1) return 4;
  if (afc == 3) {
    const uint32_t at = 5u + p[4];
    return at > TSDEMUX_PACKET ? TSDEMUX_PACKET : at;
  }
  return TSDEMUX_PACKET;
}

bool tsdemux_read_packet(tsdemux_movie_t* m, uint32_t n, uint8_t* out) {
  const uint64_t at = static_cast<uint64_t>(tsdemux_pos(m, n));
  if (at + TSDEMUX_PACKET > m->fsize) return false;
  if (m->src->seek(m->src_h, static_cast<int64_t>(at), 0) < 0) return false;
  return m->src->read(m->src_h, TSDEMUX_PACKET, out) == static_cast<int>(TSDEMUX_PACKET);
}

uint32_t tsdemux_frame_ticks(const tsdemux_movie_t* m) {
  return m->rate != 0 ? static_cast<uint32_t>(uint64_t(m->scale) * 90000 / m->rate) : 0;
}

uint32_t tsdemux_audio_ticks(const tsdemux_movie_t* m) {
  if (m->srate == 0) return 0;
  if (m->audio_tag == TSDEMUX_TAG_AAC) return 92160000u / m->srate;
  if (m->audio_tag == TSDEMUX_TAG_LPCM) return m->srate >= 240 ? 90000u / (m->srate / 240) : 0;
  return 138240000u / m->srate;
}

int tsdemux_header_scan(tsdemux_movie_t* m) {
  uint8_t gather[1000];
  uint32_t got = 0, taken = 0;
  uint8_t pkt[TSDEMUX_PACKET];
  m->pktcnt = 0;
  // The first video packets: their elementary-stream bytes hold the SPS
  // and PPS that open the stream.
  for (uint32_t n = 0; taken < 5 && tsdemux_read_packet(m, n, pkt); ++n) {
    ++m->pktcnt;
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      printk("Not SYNC byte!");
      m->error = 1;
      return 0;
    }
    if (h.pid != TSDEMUX_PID_VIDEO || (h.afc & 1u) == 0) continue;
    uint32_t at = tsdemux_payload_at(pkt);
    if (h.pusi && at + 9 <= TSDEMUX_PACKET && pkt[at] == 0 && pkt[at + 1] == 0 && pkt[at + 2] == 1)
      at += 9u + pkt[at + 8];
    if (at < TSDEMUX_PACKET) {
      const uint32_t n_copy = std::min<uint32_t>(TSDEMUX_PACKET - at, sizeof gather - got);
      std::memcpy(gather + got, pkt + at, n_copy);
      got += n_copy;
    }
    ++taken;
    if (h.afc == 3) break;
  }
  if (got == 0) return 0;
  h264_sps_t sps{};
  h264_pps_t pps{};
  h264_slice_info_t slice{};
  h264_parse_headers(gather, got, &sps, &pps, &slice);
  if (!sps.valid) return 0;
  m->mode = static_cast<uint8_t>(slice.field_pic_flag + 1);
  m->width = 16 * (sps.pic_width_in_mbs_minus1 + 1);
  if (pps.valid) m->entropy = pps.entropy_coding_mode_flag;
  const uint32_t crop = sps.frame_cropping_flag ? sps.frame_crop_bottom_offset : 0;
  m->height = slice.field_pic_flag == 0
                  ? 16 * (sps.pic_height_in_map_units_minus1 + 1) * (2 - sps.frame_mbs_only_flag) -
                        2 * crop * (2 - sps.frame_mbs_only_flag)
                  : 32 * (sps.pic_height_in_map_units_minus1 + 1) - 4 * crop;
  // A frame lasts two ticks of the SPS clock (a field one).
  if (sps.timing_info_present_flag && sps.time_scale != 0)
    m->scale = static_cast<uint32_t>(uint64_t(m->rate) * 2 * sps.num_units_in_tick / sps.time_scale);
  return 1;
}

int tsdemux_parse(tsdemux_ctx* c, tsdemux_movie_t* m) {
  (void)c;
  uint8_t pkt[TSDEMUX_PACKET];
  bool audio = false, video = false;
  uint32_t video_at = 0;
  m->pktcnt = 0;
  const bool one_in = starts_one_frame_in(m);
  for (uint32_t n = 0;; ++n) {
    if (!tsdemux_read_packet(m, n, pkt)) return 0;
    m->pktcnt = n;
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      m->error = 1;
      return 0;
    }
    if (h.pid == TSDEMUX_PID_AUDIO && h.pusi && (h.afc & 1u) && !m->apts_seen) {
      const uint32_t at = tsdemux_payload_at(pkt);
      const uint8_t* p = pkt + at;
      if (at + 14 <= TSDEMUX_PACKET && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[7] >> 6) >= 2) {
        m->first_apts = pes_ts(p + 9);
        m->apts_seen = 1;
      }
    }
    if (h.afc == 1 && h.pid == TSDEMUX_PID_PMT) {
      read_pmt(m, pkt);
    } else if ((h.afc & 1u) && h.pusi && h.pid == TSDEMUX_PID_AUDIO && !audio &&
               (m->audio_tag == TSDEMUX_TAG_AAC || m->audio_tag == TSDEMUX_TAG_LPCM)) {
      read_audio_pes(m, pkt, tsdemux_payload_at(pkt));
      audio = true;
    } else if (!video && m->pmt_seen) {
      uint32_t pts = 0;
      if (video_pes_pts(pkt, &pts)) {
        const double D = m->rate != 0 ? double(m->scale) * 90000.0 / m->rate : 0;
        const uint32_t k = one_in ? 1 : m->M;
        m->first_pts = pts;
        const double off = double(pts) - k * D - double(m->vdts_off);
        m->pts_off = static_cast<uint64_t>(static_cast<int64_t>(off));
        video = true;
        video_at = n;
      }
    }
    // The first audio time as well (the frame numbers of a resume count
    // from it), looked for a while behind the first picture.
    if (video && (audio || m->audio_tag == TSDEMUX_TAG_AC3 || m->audio_tag == 0) &&
        (m->apts_seen || m->audio_tag == 0 || n > video_at + 20000))
      break;
  }
  // The number of pictures: those shown from the first I picture to the
  // last one shown. The last anchor of the file is shown last; the B
  // pictures coded behind it are shown before it, so the latest PTS of the
  // pictures from the file's end back to that anchor ends the span.
  const double D = m->rate != 0 ? double(m->scale) * 90000.0 / m->rate : 0;
  m->vdelta = D;
  const uint32_t packets = m->fsize / tsdemux_unit(m);
  int32_t span = 0;  // the latest PTS less the first
  uint32_t seen = 0;
  for (uint32_t n = packets; n-- > video_at && seen < kLastPictures;) {
    uint32_t pts = 0;
    uint8_t type = 0;
    if (!tsdemux_read_packet(m, n, pkt) || !video_pes_pts(pkt, &pts, &type)) continue;
    span = seen++ == 0 ? static_cast<int32_t>(pts - m->first_pts)
                       : std::max(span, static_cast<int32_t>(pts - m->first_pts));
    if (type != kTypeB) break;
  }
  if (D > 0) m->vcfno = span > 0 ? static_cast<uint32_t>(span / D + 0.5) + 1 : 1;
  return 1;
}

uint32_t tsdemux_read_pes_header(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t kind) {
  (void)c;
  uint8_t b[9];
  if (m->src->read(m->src_h, 6, b) != 6) return 6;
  const uint32_t len = be16(b + 4);
  const uint32_t D = tsdemux_frame_ticks(m);
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] < 0xbc) return 6;
  if (m->src->read(m->src_h, 3, b) != 3) return 9;
  const uint32_t flags = b[1] >> 6, hdrlen = b[2];
  if (flags != 2 && flags != 3) return 9;
  uint8_t opt[255];
  if (m->src->read(m->src_h, hdrlen, opt) != static_cast<int>(hdrlen) || hdrlen < 5) return 9;
  const uint32_t pts = pes_ts(opt);
  uint32_t used = 9 + hdrlen;
  if (kind == 0) {
    // The audio frame's own header inside the PES payload: the ADTS header
    // of AAC, the 4-byte LPCM header.
    uint32_t extra = 0;
    if (m->audio_tag == TSDEMUX_TAG_AAC) {
      uint8_t adts[9];
      if (m->src->read(m->src_h, 7, adts) == 7) {
        extra = 7;
        if ((adts[1] & 1u) == 0 && m->src->read(m->src_h, 2, adts + 7) == 2) extra = 9;
      }
    } else if (m->audio_tag == TSDEMUX_TAG_LPCM) {
      uint8_t lh[4];
      if (m->src->read(m->src_h, 4, lh) == 4) extra = 4;
    }
    used += extra;
    const int32_t payload = int32_t(len) + 6 - int32_t(used);
    m->audio.payload = payload > 0 ? payload : 0;
    m->apts = m->abase + uint64_t(tsdemux_audio_ticks(m)) * m->ano + D / 2;
    return used;
  }
  m->vnext = m->vdts_off + uint64_t(D) * (m->vno + 1);
  m->vpts = m->vdts_off + (uint64_t(pts) - m->pts_off);
  return used;
}

uint32_t tsdemux_read_misc_pes_header(tsdemux_movie_t* m, tsdemux_track_t* t) {
  uint8_t b[9];
  if (m->src->read(m->src_h, 6, b) != 6) return 6;
  const uint32_t len = be16(b + 4);
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] < 0xbc) return 6;
  if (m->src->read(m->src_h, 3, b) != 3) return 9;
  const uint32_t flags = b[1] >> 6, hdrlen = b[2];
  if (flags != 2 && flags != 3) return 9;
  uint8_t opt[255];
  if (m->src->read(m->src_h, hdrlen, opt) != static_cast<int>(hdrlen)) return 9;
  const int32_t payload = int32_t(len) - 3 - int32_t(hdrlen);
  t->payload = payload > 0 ? payload : 0;
  if (flags == 3) printk("special misc dts!=pts, need to check");
  t->next_pts = t->base + uint64_t(t->interval) * (t->counter + 1);
  return 9 + hdrlen;
}

namespace {

// The picture types (the delimiter's byte: 0x10 I, 0x30 P, 0x50 B) of the
// first three pictures from the current packet on; the number found. The
// times and the stream position are as they were.
uint32_t first_picture_types(tsdemux_movie_t* m, uint8_t* types) {
  const uint64_t vpts = m->vpts, vnext = m->vnext;
  uint8_t pkt[TSDEMUX_PACKET];
  uint32_t seen = 0;
  for (uint32_t n = m->pktcnt; seen < 3 && tsdemux_read_packet(m, n, pkt); ++n) {
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok || h.pid != TSDEMUX_PID_VIDEO || !h.pusi || (h.afc & 1u) == 0) continue;
    const uint32_t at = tsdemux_payload_at(pkt);
    if (at + 9 > TSDEMUX_PACKET) continue;
    const uint32_t ty = at + 9u + pkt[at + 8] + 5;
    if (ty >= TSDEMUX_PACKET) continue;
    types[seen++] = pkt[ty];
  }
  m->vpts = vpts;
  m->vnext = vnext;
  return seen;
}

// Where the stream's first picture lies on the players' time axis: M
// frames in, or one frame in when its I picture is followed in the file by
// a B picture and then its anchor. This is the time base the camcorder's
// own movies (closed GOPs) play on with their sound; the GOP order flag of
// the feeders is another question (tsdemux_gop_check).
bool starts_one_frame_in(tsdemux_movie_t* m) {
  uint8_t types[3] = {};
  return first_picture_types(m, types) == 3 && types[1] != kTypeI && types[1] != kTypeP && types[2] == kTypeP;
}

}  // namespace

uint32_t tsdemux_gop_check(tsdemux_movie_t* m) {
  uint8_t types[3] = {};
  // I, then its anchor, then a B picture: the pictures of the GOP follow
  // the I picture in decode order (closed). B pictures right behind the I
  // picture are shown before it (an open GOP's leading pictures).
  return first_picture_types(m, types) == 3 && types[1] != kTypeI && types[1] != kTypeB && types[2] == kTypeB ? 1u : 0u;
}

uint32_t tsdemux_find_iframe(tsdemux_ctx* c, uint32_t pts) {
  if (c->idx == 0) return 0;
  while (c->idx > 1 && c->idx > c->win_start + 1 && c->ipts[(c->idx - 1) % TSDEMUX_ITABLE] > pts) {
    --c->idx;
    if (c->icount) --c->icount;
  }
  return c->ipkt[(c->idx - 1) % TSDEMUX_ITABLE];
}
