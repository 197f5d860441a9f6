// The AVI demuxer's header walk, private record, index memory and index
// windows (positions, sizes, frame types and B levels, presentation times).
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/avidemux_int.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/h264/h264_hdr.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t cc(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// The walk's reader: sticky failure, the piece's seek line on a failed seek.
struct R {
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  avidemux_movie_t* m;
  bool failed = false;
  uint32_t be() { return failed ? 0 : get_be32(s, h); }
  uint32_t le() { return failed ? 0 : get_le32(s, h); }
  uint32_t le16() { return failed ? 0 : get_le16(s, h); }
  uint32_t be16() { return failed ? 0 : get_be16(s, h); }
  uint32_t u8() { return failed ? 0 : get_byte(s, h); }
  bool skip(int64_t n, const char* line) {
    if (failed) return false;
    if (n == 0) return true;
    const int r = s->seek(h, n, 1);
    if (r < 0) {
      printk(line, r);
      m->error = 1;
      failed = true;
      return false;
    }
    return true;
  }
  bool seek_abs(uint64_t at, const char* line) {
    if (failed) return false;
    const int r = s->seek(h, static_cast<int64_t>(at), 0);
    if (r < 0) {
      printk(line, r);
      m->error = 1;
      failed = true;
      return false;
    }
    return true;
  }
  uint64_t pos() { return s->position(h); }
};

struct Walk {
  bool avih = false, video = false, audio = false, pps = false, priv = false, done = false, bad = false;
  uint32_t streams = 0;  // stream lists met
  // The audio format record's sample rate, block size and samples a block.
  uint32_t a_rate = 0, a_align = 0, a_spb = 0;
  uint64_t movi_end = 0;  // the end of the movi list
};

// The private record, read from behind its magic; R the bytes from the
// magic to the end of the enclosing chunk.
bool parse_priv(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r, uint32_t rem) {
  m->aspect_x = static_cast<uint16_t>(r.be16());
  m->aspect_y = static_cast<uint16_t>(r.be16());
  m->mode = static_cast<uint8_t>(r.u8());
  m->M = static_cast<uint8_t>(r.u8());
  m->N = static_cast<uint8_t>(r.u8());
  m->gop_struct = static_cast<uint8_t>(r.u8());
  m->idr_interval = r.be();
  m->scale = r.be();
  m->rate = r.be();
  m->vbitrate = r.be();
  m->tbitrate = r.be();
  m->colour = static_cast<uint8_t>(r.be());
  printk("Color space: %d", static_cast<int>(m->colour));
  r.be();  // "kfrm"
  const uint32_t K = r.be();
  lc->K = static_cast<int32_t>(K);
  lc->key_pos = static_cast<uint32_t>(r.pos());
  // Refused: no key frame (the skips below need one), more key frames than
  // frames (K sizes the key-list memory), a list longer than its chunk,
  // and values that would divide by zero.
  // With an extension RIFF the main header counts the first RIFF only.
  if (m->vcount > lc->total_frames) lc->total_frames = m->vcount;
  const uint64_t need = 48ull + 4ull * K + 4ull * lc->total_frames;
  if (K == 0 || K > lc->total_frames || need > rem || m->M == 0 || m->N == 0 || m->rate == 0 || m->scale == 0) {
    printk("fmt_avidemux_parse_priv(): record refused (K %u, frames %u, M %u, N %u)", static_cast<unsigned>(K),
           static_cast<unsigned>(lc->total_frames), static_cast<unsigned>(m->M), static_cast<unsigned>(m->N));
    return false;
  }
  const char* line = "fmt_avidemux_parse_priv() p_source->seek fail %d";
  const uint32_t kf0 = r.be();
  const uint32_t kf1 = K > 1 ? r.be() : kf0;
  if (K > 1) r.skip(4ll * K - 12, line);
  const uint32_t last = K > 1 ? r.be() : kf0;
  lc->last_key = m->last_key = last;
  r.be();  // "pts "
  lc->cts_pos = static_cast<uint32_t>(r.pos());
  const int32_t c0 = static_cast<int32_t>(r.be());
  const uint64_t rest = rem >= 4ull * K + 52 ? rem - 4ull * K - 52 : 0;
  if (rest > 0) r.skip(static_cast<int64_t>(rest), line);
  if (r.failed) return false;
  const double d = m->scale * 1.0 * m->time_scale / m->rate;
  if (d <= 0 || d > 900000 || (K > 1 && kf1 <= kf0)) {
    printk("fmt_avidemux_parse_priv(): record refused (frame duration, key frames)");
    return false;
  }
  const uint32_t D = K == 1 ? lc->total_frames : kf1 - kf0;
  int32_t L = 0;
  if (D % m->M == 0) {
    m->gop_align = 0;
    L = static_cast<int32_t>((m->M - 1) * d);
  } else {
    m->gop_align = 1;
  }
  const int64_t diff = static_cast<int64_t>(c0) - L;
  if (!(diff > 0 && diff < d / 2)) lc->cts_base = static_cast<int32_t>(diff);
  if (static_cast<uint32_t>(lc->total_frames - last) >= static_cast<uint32_t>(m->N) * m->idr_interval) {
    printk("The last GOP's frame number exceeds N * idr_interval, invalid");
    return false;
  }
  return true;
}

void parse_strl_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r, uint32_t list_size, uint32_t strh_size,
                  Walk& w) {
  const char* line = "fmt_avidemux_parse_strl_v() p_source->seek fail %d";
  w.video = true;
  r.skip(12, line);  // handler, flags, priority (the type was read)
  r.skip(4, line);   // initial frames
  m->scale = r.le();
  m->rate = r.le();
  r.skip(4, line);
  m->vcount = r.le();
  const double ms = m->rate ? m->vcount * (m->scale * 1000.0 / m->rate) : 0;
  m->duration_ms = ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0xffffffffu;
  lc->v_bufsize = r.le();
  r.skip(static_cast<int64_t>(strh_size) - 44, line);
  const uint32_t rect = r.le();
  m->strh_w = static_cast<uint16_t>(rect);
  m->strh_h = static_cast<uint16_t>(rect >> 16);
  int64_t left = static_cast<int64_t>(list_size) - strh_size - 12;
  // A stream list holds a handful of chunks: more are not walked.
  for (int children = 0; left > 8 && !r.failed && children < 32; ++children) {
    const uint32_t id = r.be(), size = r.le();
    left -= 8;
    if (id == cc("indx")) {
      r.skip(24, line);
      lc->v_idx_pos = r.le();
      r.skip(static_cast<int64_t>(size) - 28, line);
    } else if (id == cc("strf")) {
      r.skip(4, line);
      m->strf_w = static_cast<uint16_t>(r.le());
      m->strf_h = static_cast<uint16_t>(r.le());
      r.skip(4, line);
      m->fourcc = r.be();
      r.skip(static_cast<int64_t>(size) - 20, line);
    } else {
      r.skip(size, line);
    }
    left -= size;
  }
  if (left > 0) r.skip(left, line);
}

void parse_strl_a(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r, uint32_t list_size, uint32_t strh_size,
                  Walk& w) {
  const char* line = "fmt_avidemux_parse_strl_a() p_source->seek fail %d";
  w.audio = true;
  r.skip(16, line);
  m->spc = static_cast<uint16_t>(r.le());
  m->audio_rate = r.le();
  r.skip(4, line);
  const uint32_t length = r.le();
  m->acount = length;
  lc->a_bufsize = r.le();
  r.skip(static_cast<int64_t>(strh_size) - 40, line);
  int64_t left = static_cast<int64_t>(list_size) - strh_size - 12;
  // A stream list holds a handful of chunks: more are not walked.
  for (int children = 0; left > 8 && !r.failed && children < 32; ++children) {
    const uint32_t id = r.be(), size = r.le();
    left -= 8;
    if (id == cc("indx")) {
      r.skip(24, line);
      lc->a_idx_pos = r.le();
      r.skip(static_cast<int64_t>(size) - 28, line);
    } else if (id == cc("strf")) {
      m->audio_tag = r.le16();
      m->audio_ch = r.le16();
      w.a_rate = r.le();
      m->audio_bitrate = r.le() * 8;
      w.a_align = r.le16();
      m->audio_bits = static_cast<uint8_t>(r.le16());
      int64_t rest = static_cast<int64_t>(size) - 16;
      if (rest >= 4) {  // the extension: its size, then the samples a block (IMA ADPCM)
        r.le16();
        w.a_spb = r.le16();
        rest -= 4;
      }
      r.skip(rest, line);
    } else {
      r.skip(size, line);
    }
    left -= size;
  }
  if (left > 0) r.skip(left, line);
  if (m->audio_tag == 1) {
    // PCM: refused without channels or with fewer than 8 bits a sample.
    if (m->audio_ch == 0 || m->audio_bits < 8) {
      w.bad = true;
      return;
    }
    if (lc->a_bufsize == 0) {
      printk("fmt_avidemux_parse_strl_a() sug buf size is zero!");
      m->spc = 1024;
    } else {
      m->spc = static_cast<uint16_t>((lc->a_bufsize / (m->audio_bits / 8)) / m->audio_ch);
    }
    m->acount = m->spc ? length / m->spc : 0;
  }
}

void parse_strl_m(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r, uint32_t list_size, uint32_t strh_size,
                  Walk& w) {
  const char* line = "fmt_avidemux_parse_strl_m() p_source->seek fail %d";
  const uint32_t n = m->misc_count;
  if (n >= AVIDEMUX_MISC_MAX) {
    // The record has room for two data streams: a file with more is refused.
    printk("fmt_avidemux_parse_strl_m(): more than %d data streams", static_cast<int>(AVIDEMUX_MISC_MAX));
    w.bad = true;
    r.skip(static_cast<int64_t>(list_size) - 16, line);
    return;
  }
  m->misc_fourcc[n] = r.be();
  r.skip(12, line);
  m->misc_scale[n] = r.le();
  r.skip(8, line);
  m->misc_samples[n] = r.le();
  r.skip(20, line);
  if (m->misc_scale[n] == 0) w.bad = true;
  int64_t left = static_cast<int64_t>(list_size) - strh_size - 12;
  // A stream list holds a handful of chunks: more are not walked.
  for (int children = 0; left > 8 && !r.failed && children < 32; ++children) {
    const uint32_t id = r.be(), size = r.le();
    left -= 8;
    if (id == cc("indx")) {
      r.skip(24, line);
      lc->m_idx_pos[n] = r.le();
      r.skip(static_cast<int64_t>(size) - 28, line);
    } else {
      r.skip(size, line);
    }
    left -= size;
  }
  if (left > 0) r.skip(left, line);
  if (!r.failed) m->misc_count = static_cast<uint8_t>(n + 1);
}

bool parse_sps_pps(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r) {
  if (m->fourcc == cc("MJPG")) {
    m->entropy = 1;
    return true;
  }
  uint8_t buf[136] = {};
  const uint32_t n = lc->first_size < sizeof buf ? lc->first_size : sizeof buf;
  const int got = r.s->read(r.h, n, buf);
  if (got < 0 || static_cast<uint32_t>(got) != n) {
    printk("fmt_avidemux_parse_sps_pps() p_source->read fail %d", got);
    m->error = 1;
    r.failed = true;
    return false;
  }
  h264_sps_t sps{};
  h264_pps_t pps{};
  h264_slice_info_t slice{};
  h264_parse_headers(buf, n, &sps, &pps, &slice);
  m->entropy = pps.entropy_coding_mode_flag;
  // Parameter sets that do not parse make the stream unplayable: refused
  // (never handed to the CAVLC path on a guess).
  return sps.valid == 1 && pps.valid == 1;
}

// A file with only the legacy index (idx1 behind the movi list): its
// entries are counted (the video frames, their key frames and the audio
// chunks of the streams found), and what the private record would give is
// derived from them: one picture a frame, the key-frame distance as the
// GOP (no B pictures assumed: the file tells no decoding order), the key
// frames of the index. Sound in a coding other than PCM and IMA ADPCM is
// left out (the camcorder decodes neither). True when the index serves.
bool legacy_index(avidemux_local_ctx_t* lc, avidemux_movie_t* m, R& r, Walk& w) {
  const char* line = "fmt_avidemux_parse() p_source->seek failed %d";
  const uint64_t at = w.movi_end + (w.movi_end & 1);
  if (!r.seek_abs(at, line)) return false;
  if (r.be() != cc("idx1")) return false;
  const uint32_t size = r.le();
  const uint32_t n = size / 16;
  if (r.failed || n == 0) return false;
  const uint64_t pos = r.pos();
  if (w.audio && m->audio_tag != 1 && m->audio_tag != 0x11) {
    printk("AVI demuxer: sound format 0x%x is not played", static_cast<unsigned>(m->audio_tag));
    w.audio = false;
  }
  uint32_t V = 0, A = 0, K = 0, last = 0, gap = 0, base = 0;
  uint8_t e[16 * 64];
  for (uint32_t i = 0; i < n;) {
    const uint32_t piece = n - i < 64 ? n - i : 64;
    const int got = r.s->read(r.h, 16 * piece, e);
    if (got != static_cast<int>(16 * piece)) {
      printk("fmt_avidemux_parse() p_source->read fail %d", got);
      m->error = 1;
      r.failed = true;
      return false;
    }
    for (uint32_t j = 0; j < piece; ++j, ++i) {
      const uint8_t* x = e + 16 * j;
      if (i == 0) base = load_le32(x + 8) >= m->movi_pos ? 0 : m->movi_pos;
      if (load_le32(x + 12) == 0 || x[0] < '0' || x[0] > '9' || x[1] < '0' || x[1] > '9') continue;
      const uint32_t number = static_cast<uint32_t>((x[0] - '0') * 10 + (x[1] - '0'));
      if (number == lc->v_stream && x[2] == 'd') {
        ++V;
        if ((load_le32(x + 4) & 0x10u) != 0 || V == 1) {
          ++K;
          if (V - last > gap) gap = V - last;
          last = V;
        }
      } else if (w.audio && number == lc->a_stream && x[2] == 'w') {
        ++A;
      }
    }
  }
  if (V == 0 || K == 0) return false;
  if (V + 1 - last > gap) gap = V + 1 - last;
  lc->legacy = 1;
  lc->idx1_pos = static_cast<uint32_t>(pos);
  lc->idx1_count = n;
  lc->idx1_base = base;
  lc->legacy_v = V;
  lc->legacy_a = A;
  // The tables in the index memory: a 32-byte head and 8-byte entries for
  // the video, the same for the audio, then the key-frame list.
  lc->v_idx_pos = 0;
  lc->a_idx_pos = 32 + 8 * V;
  lc->key_pos = 64 + 8 * V + 8 * A;
  lc->K = static_cast<int32_t>(K);
  lc->total_frames = m->vcount = V;
  lc->last_key = m->last_key = last;
  lc->cts_base = 0;
  m->mode = 1;
  m->M = 1;
  m->N = static_cast<uint8_t>(gap < 255 ? gap : 255);
  m->idr_interval = (gap + m->N - 1) / m->N;
  m->gop_struct = 0;
  m->gop_align = 0;
  const uint32_t pw = m->strf_w != 0 ? m->strf_w : m->strh_w, ph = m->strf_h != 0 ? m->strf_h : m->strh_h;
  uint32_t a = pw, b = ph;
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  if (a != 0 && pw / a <= 0xffff && ph / a <= 0xffff) {
    m->aspect_x = static_cast<uint16_t>(pw / a);
    m->aspect_y = static_cast<uint16_t>(ph / a);
  }
  if (w.audio) {
    // The format record's rate (the stream header gives the block rate of
    // coded sound) and samples a chunk.
    if (w.a_rate != 0) m->audio_rate = w.a_rate;
    if (m->audio_tag == 0x11) {
      uint32_t spb = w.a_spb;
      if (spb == 0 && m->audio_ch != 0 && w.a_align > 4 * m->audio_ch)
        spb = (w.a_align - 4 * m->audio_ch) * 2 / m->audio_ch + 1;
      if (spb != 0 && spb <= 0xffff) m->spc = static_cast<uint16_t>(spb);
    }
    m->acount = A;
  }
  m->misc_count = 0;
  return true;
}

// How many of the first n entries of the standard index at idx_pos name
// chunks that lie wholly within the file's flen bytes (the entries are in
// file order, so the answer is found by halving).
uint32_t entries_within(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t idx_pos, uint32_t n, uint32_t movi_pos,
                        uint64_t flen) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    uint8_t e[8] = {};
    const uint64_t at = static_cast<uint64_t>(idx_pos) + 32 + 8ull * mid;
    const bool read = at + 8 <= flen && s->seek(h, static_cast<int64_t>(at), 0) >= 0 && s->read(h, 8, e) == 8;
    const uint64_t end = static_cast<uint64_t>(movi_pos) + load_le32(e) + (load_le32(e + 4) & 0x7fffffffu);
    if (read && end <= flen)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// A file cut short (a copy broken off, a card pulled while a computer
// wrote it) keeps the full counts in its headers, while its index, ahead
// of the frames, names chunks past its end: the movie is the frames and
// sound chunks the file still holds, and its duration theirs. False when
// not one frame is left.
bool fit_to_file(avidemux_local_ctx_t* lc, avidemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint64_t flen,
                 bool audio) {
  if (lc->legacy || lc->v_idx_pos == 0) return true;
  const uint32_t v = entries_within(s, h, lc->v_idx_pos, m->vcount, m->movi_pos, flen);
  if (v < m->vcount) {
    printk("AVI demuxer: the file ends after %u of its %u frames", static_cast<unsigned>(v),
           static_cast<unsigned>(m->vcount));
    m->vcount = v;
    const double ms = v * (m->scale * 1000.0 / m->rate);
    m->duration_ms = ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0xffffffffu;
  }
  if (audio && lc->a_idx_pos != 0) m->acount = entries_within(s, h, lc->a_idx_pos, m->acount, m->movi_pos, flen);
  return v > 0;
}

}  // namespace

int fmt_avidemux_parse(avidemux_local_ctx_t* lc, avidemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                       uint32_t udta_tag) {
  R r{s, h, m};
  Walk w;
  m->misc_count = 0;
  m->time_scale = 0;
  // A walk for another maker-data tag must not report the last one's entry.
  m->udta_size = 0;
  m->udta_pos = 0;
  lc->legacy = 0;
  lc->v_idx_pos = lc->a_idx_pos = 0;
  lc->v_stream = lc->a_stream = 0;
  const char* line = "fmt_avidemux_parse() p_source->seek failed %d";
  if (m->start_offset != 0) r.seek_abs(m->start_offset, line);
  const uint64_t flen = s->length(h);
  for (int guard = 0; !w.done && !w.bad && !r.failed && guard < 100000; ++guard) {
    const uint32_t id = r.be(), size = r.le();
    if (r.failed) break;
    if (size == 0) {
      w.bad = true;
      break;
    }
    if (id == cc("RIFF")) {
      lc->riff_size = size + 8;
      r.be();
    } else if (id == cc("LIST")) {
      const uint32_t type = r.be();
      if (type == cc("hdrl")) {
        const uint32_t cid = r.be(), csize = r.le();
        if (cid == cc("avih")) {
          r.skip(16, line);
          lc->total_frames = r.le();
          r.skip(12, line);
          r.skip(static_cast<int64_t>(csize) - 32, line);
          w.avih = true;
        } else {
          r.skip(csize, line);
        }
      } else if (type == cc("INFO")) {
        lc->info_size = size + 8;
        int64_t left = static_cast<int64_t>(size) - 4;
        // INFO holds a date, a time and a few maker entries: more are not walked.
        for (int entries = 0; left > 0 && !r.failed && entries < 64; ++entries) {
          const uint32_t eid = r.be(), esize = r.le();
          const uint32_t padded = esize + (esize & 1);
          if (left < static_cast<int64_t>(padded) + 8) {
            printk("fmt_avidemux_parse() boxsz<(size+8)");
            m->error = 1;
            w.bad = true;
            break;
          }
          if (eid == cc("ICRD")) {
            // The date field holds 40 bytes; a longer entry is cut there.
            const uint32_t keep = esize < AVIDEMUX_DATE_MAX ? esize : AVIDEMUX_DATE_MAX;
            std::memset(m->date, 0, sizeof m->date);
            if (keep > 0 && s->read(h, keep, m->date) != static_cast<int>(keep)) {
              m->error = 1;
              r.failed = true;
              break;
            }
            m->date_len = static_cast<uint8_t>(keep);
            r.skip(padded - keep, line);
          } else if (eid == udta_tag) {
            m->udta_size = esize;
            m->udta_pos = static_cast<uint32_t>(r.pos());
            r.skip(padded, line);
          } else {
            r.skip(padded, line);
          }
          left -= padded + 8;
        }
      } else if (type == cc("odml")) {
        r.skip(static_cast<int64_t>(size) - 4, line);
      } else if (type == cc("strl")) {
        const uint32_t hid = r.be(), hsize = r.le();
        if (hid != cc("strh")) {
          r.skip(static_cast<int64_t>(size) - 12 - hsize, line);
          r.skip(hsize, line);
        } else {
          const uint32_t st = r.be();
          const uint8_t number = static_cast<uint8_t>(w.streams++);
          if (st == cc("vids")) lc->v_stream = number;
          if (st == cc("auds")) lc->a_stream = number;
          if (st == cc("vids"))
            parse_strl_v(lc, m, r, size, hsize, w);
          else if (st == cc("auds"))
            parse_strl_a(lc, m, r, size, hsize, w);
          else if (st == cc("dats"))
            parse_strl_m(lc, m, r, size, hsize, w);
          else
            r.skip(static_cast<int64_t>(size) - 16, line);
        }
      } else if (type == cc("movi")) {
        m->movi_pos = static_cast<uint32_t>(r.pos() - 4);
        m->index_bytes = 0;
        w.movi_end = static_cast<uint64_t>(m->movi_pos) + size;
        for (int g = 0; g < 64 && !r.failed; ++g) {
          const uint32_t cid = r.be(), csize = r.le();
          if (r.failed) break;
          if ((cid == cc("00dc") || cid == cc("00db")) && csize > 0) {
            lc->first_pos = static_cast<uint32_t>(r.pos());
            lc->first_size = csize;
            w.pps = parse_sps_pps(lc, m, r);
            if (!w.priv && lc->a_idx_pos != 0 && m->fourcc != cc("MJPG")) {
              const uint64_t at = static_cast<uint64_t>(lc->a_idx_pos) + 8ull * m->acount + 32;
              if (r.seek_abs(at, line) && flen > at) {
                r.be();
                const uint32_t sz = r.le();
                if (r.be() == cc("TSRA")) {
                  m->time_scale = 90000;
                  w.priv = parse_priv(lc, m, r, sz);
                  lc->priv_in_junk = 0;
                }
              }
            }
            w.done = true;
            break;
          }
          if ((cid & 0xfffffff0u) == (cc("ix00") & 0xfffffff0u) && csize > 0) {
            m->index_bytes += csize + 8;
            r.skip(csize, line);
            continue;
          }
          if (lc->v_idx_pos == 0) {
            // Without a super index (a file of another maker): sound, text
            // and padding chunks, and the lists grouping chunks, may come
            // before the first picture.
            const uint32_t two = cid & 0xffffu;
            if (cid == cc("LIST")) {
              r.be();
              continue;
            }
            if (cid == cc("JUNK") || two == ('w' << 8 | 'b') || two == ('t' << 8 | 'x') || two == ('p' << 8 | 'c')) {
              r.skip(static_cast<int64_t>(csize) + (csize & 1), line);
              continue;
            }
          }
          printk("fmt_avidemux_parse() met unknown tag 0x%x", static_cast<unsigned>(cid));
          m->error = 1;
          w.bad = true;
          break;
        }
        if (!w.done) w.bad = true;
      }
    } else if (id == cc("JUNK")) {
      int64_t left = size;
      for (int g = 0; g < 16 && left >= 16 && !r.failed; ++g) {
        const uint64_t at = r.pos();
        if (r.be() != ((0xa9u << 24) | ('t' << 16) | ('h' << 8) | 'm')) {
          r.seek_abs(at, line);
          break;
        }
        const uint32_t bsize = r.le();
        m->thm_pos = static_cast<uint32_t>(r.pos());
        m->thm_size = bsize + 8;
        if (s->read(h, 8, m->thm_head) != 8) {
          m->error = 1;
          r.failed = true;
          break;
        }
        m->thm_word = r.le();
        r.skip(static_cast<int64_t>(bsize) - 12, line);
        left -= static_cast<int64_t>(bsize) + 8;
      }
      if (!r.failed && left >= 4) {
        if (r.be() == cc("TSRA")) {
          m->time_scale = 90000;
          const uint64_t start = r.pos();
          w.priv = parse_priv(lc, m, r, static_cast<uint32_t>(left));
          lc->priv_in_junk = 1;
          // On to the end of the chunk, whatever the record held.
          if (!r.failed) r.seek_abs(start - 4 + static_cast<uint64_t>(left), line);
        } else {
          r.skip(left - 4, line);
        }
      }
    } else if (id == cc("00dc")) {
      printk("fmt_avidemux_parse(): Incomplete clip");
      w.done = true;
    } else {
      r.skip(size + (size & 1), line);
    }
    if (!r.failed && s->eos(h)) w.done = true;
  }
  if (r.failed) {
    m->valid = 0;
    return 0;
  }
  if (!w.bad && w.avih && w.video && w.pps && !w.priv && lc->v_idx_pos == 0 && w.movi_end != 0) {
    if (legacy_index(lc, m, r, w)) w.priv = true;
    if (r.failed) {
      m->valid = 0;
      return 0;
    }
  }
  // Frame and chunk durations a camcorder's file has (at most ten seconds
  // a frame or chunk, a data sample a minute): the window sizes and times
  // are computed from them.
  const double vd = m->rate ? m->scale * 90000.0 / m->rate : 0;
  const double ad = m->audio_rate ? m->spc * 90000.0 / m->audio_rate : 0;
  bool sane = vd > 0 && vd <= 900000 && (!w.audio || (ad > 0 && ad <= 900000));
  for (uint32_t i = 0; i < m->misc_count; ++i) sane = sane && m->misc_scale[i] <= 90000u * 60;
  const bool valid = !w.bad && w.avih && w.video && w.pps && (w.priv || m->fourcc == cc("MJPG")) && m->rate != 0 &&
                     m->scale != 0 && (!w.audio || (m->audio_rate != 0 && m->spc != 0)) && sane &&
                     fit_to_file(lc, m, s, h, flen, w.audio);
  int result = 0;
  if (valid) {
    m->parsed = m->valid = 1;
    lc->parsed = 1;
    m->fsize = lc->fsize = static_cast<uint32_t>(flen);
    if (!w.audio) {
      m->audio_rate = 1;
      m->audio_tag = 0;
      m->spc = 1;
      m->acount = 0;
    }
  } else {
    char name[64];
    uint32_t i = 0;
    for (; i + 1 < sizeof name && m->name[i] != 0; ++i) name[i] = static_cast<char>(m->name[i]);
    name[i] = 0;
    printk("AVI demuxer: %s is not valid", name);
    m->audio_rate = 1;
    m->spc = 1;
    m->valid = 0;
    m->parsed = 1;
    result = -1;
  }
  m->vdelta = m->rate ? m->scale * 1.0 * 90000 / m->rate : 0;
  m->adelta = m->audio_rate ? m->spc * 1.0 * 90000 / m->audio_rate : 0;
  if (s->status != nullptr && s->status(h) != 0 && m->parsed && !m->valid) m->parsed = 0;
  return result;
}

// ---- index memory --------------------------------------------------------------

// Window sizes are capped (a file whose durations ask for more than 4 Mi
// entries gets no index memory: its allocation fails).
constexpr double kMaxEntries = 4194304.0;

uint32_t avidemux_a_entries(const avidemux_movie_t* m) {
  if (m->audio_tag == 0 || m->adelta <= 0) return 0;
  double n = static_cast<double>(static_cast<uint64_t>(m->vdelta)) / m->adelta * 16384 + 512;
  if (n > kMaxEntries) n = kMaxEntries;
  return ((static_cast<uint32_t>(n) >> 10) + 1) * 1024;
}
uint32_t avidemux_m_entries(const avidemux_movie_t* m, uint32_t i) {
  const uint32_t sc = m->misc_scale[i] ? m->misc_scale[i] : 1;
  uint64_t n = static_cast<uint64_t>(m->vdelta) * 16384u / sc;
  if (n > static_cast<uint64_t>(kMaxEntries)) n = static_cast<uint64_t>(kMaxEntries);
  return ((static_cast<uint32_t>(n) >> 10) + 1) * 1024;
}
uint32_t avidemux_key_bytes(const avidemux_local_ctx_t* lc) {
  return ((static_cast<uint32_t>(lc->K) >> 10) + 1) * 4096;
}
uint32_t avidemux_legacy_bytes(const avidemux_local_ctx_t* lc) {
  if (!lc->legacy) return 0;
  const uint64_t n = 64ull + 8ull * lc->legacy_v + 8ull * lc->legacy_a + 4ull * static_cast<uint32_t>(lc->K);
  return n > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>((n + 3) & ~3ull);
}
uint32_t avidemux_index_size(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m) {
  uint64_t n = 8ull * avidemux_a_entries(m) + 0x40000 + avidemux_key_bytes(lc) + avidemux_legacy_bytes(lc);
  for (uint32_t i = 0; i < m->misc_count; ++i) n += 8ull * avidemux_m_entries(m, i);
  return n > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(n);
}

namespace {

// The parts of the index memory (avidemux_index_t): audio sizes and
// positions, video info words and positions, the key-frame list, the
// presentation times, each data stream's sizes and positions.
struct avidemux_index_t {
  uint8_t *a_size, *a_pos, *v_info, *v_pos, *keys, *pts, *m_size[AVIDEMUX_MISC_MAX], *m_pos[AVIDEMUX_MISC_MAX];
};
avidemux_index_t parts(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m) {
  avidemux_index_t p{};
  const uint32_t A = avidemux_a_entries(m), W = AVIDEMUX_WIN;
  uint8_t* b = m->index;
  p.a_size = b;
  p.a_pos = b + 4 * A;
  p.v_info = b + 8 * A;
  p.v_pos = p.v_info + 4 * W;
  p.keys = p.v_pos + 4 * W;
  p.pts = p.keys + (lc != nullptr ? avidemux_key_bytes(lc) : 0);
  uint8_t* at = p.pts + 8 * W;
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    const uint32_t S = avidemux_m_entries(m, i);
    p.m_size[i] = at;
    p.m_pos[i] = at + 4 * S;
    at += 8 * S;
  }
  return p;
}

uint32_t word(const uint8_t* p, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}
void set_word(uint8_t* p, uint32_t i, uint32_t v) { std::memcpy(p + 4 * i, &v, 4); }

// size bytes of the index at pos into buf: from the file through the index
// stream, or from the tables built from a legacy index. The bytes read.
int index_read(avidemux_movie_t* m, uint32_t size, uint32_t pos, void* buf) {
  if (m->legacy_tab == nullptr) return fmt_demux_load_index(m->idx, m->idx_h, size, pos, buf);
  if (pos > m->legacy_size) return -1;
  const uint32_t n = size < m->legacy_size - pos ? size : m->legacy_size - pos;
  std::memcpy(buf, m->legacy_tab + pos, n);
  return static_cast<int>(n);
}

uint32_t key_at(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m, int32_t k) {
  if (k < 0) return 0;
  if (k >= lc->K) return lc->total_frames + 1;
  const uint32_t P = avidemux_key_bytes(lc);
  if (4u * static_cast<uint32_t>(k) + 4 > P) return lc->total_frames + 1;
  return load_be32(parts(lc, m).keys + 4 * k);
}

// Frame classification: the info word's type and B level.
uint32_t classify(const avidemux_movie_t* m, uint32_t c, bool lead) {
  const uint32_t M = m->M ? m->M : 1, N = m->N ? m->N : 1;
  const uint32_t L = m->gop_struct == 0 ? 1u : static_cast<uint32_t>((m->gop_struct >> 5) - 1);
  const uint32_t x = lead ? c + (M - 1) : c;
  const uint32_t r = x % M;
  uint32_t type = 0, level = 0;
  if (c == 0) {
    type = AVIDEMUX_IDR;
  } else if (x < M) {
    if (L == 1) {
      type = AVIDEMUX_P, level = 1;
    } else {
      type = x > L ? AVIDEMUX_B : AVIDEMUX_P;
      level = r == 1 ? 1 : (L == 2 || r == 2 || r == 5) ? 2 : 3;
    }
  } else if (x % N == 0) {
    type = AVIDEMUX_I;
  } else if (x % M == 0) {
    type = AVIDEMUX_P;
  } else {
    type = AVIDEMUX_B;
    level = (L == 1 || r == 1) ? 1 : (L == 2 || r == 2 || r == 5) ? 2 : 3;
  }
  return type << 29 | level << 26;
}

// Reads n 8-byte entries of an index from `at` into the scratch area and
// converts them into positions and sizes. False after a read failure.
bool load_entries(avidemux_movie_t* m, uint32_t at, uint32_t n, uint8_t* scratch, uint8_t* pos_out, uint8_t* size_out,
                  uint32_t z, const char* what) {
  uint32_t prev = 0;
  for (uint32_t done = 0; done < n;) {
    const uint32_t piece = n - done < AVIDEMUX_WIN ? n - done : AVIDEMUX_WIN;
    const int r = index_read(m, 8 * piece, at + 8 * done, scratch);
    if (r < 0 || static_cast<uint32_t>(r) != 8 * piece) {
      printk("fmt_avidemux_load_v() p_idx->read fail %d", r);
      m->error = 1;
      return false;
    }
    for (uint32_t j = 0; j < piece; ++j) {
      const uint32_t i = done + j;
      const uint32_t pos = m->movi_pos + load_le32(scratch + 8 * j);
      const uint32_t size = load_le32(scratch + 8 * j + 4) & 0x7fffffffu;
      if (i == 0 && pos > z) {
        printk("AVIDEMUX detect %s offset error when load index. %c_off(%d) %x > file size %x", what, what[0],
               static_cast<int>(i), static_cast<unsigned>(pos), static_cast<unsigned>(z));
        m->error = 1;
      } else if (i > 0 && (pos > z || pos <= prev)) {
        printk("AVIDEMUX detect %s offset error when load index. %c_off(%d) %x > %c_off(%d) %x or > file size %x ",
               what, what[0], static_cast<int>(i), static_cast<unsigned>(pos), what[0], static_cast<int>(i - 1),
               static_cast<unsigned>(prev), static_cast<unsigned>(z));
        m->error = 1;
      }
      if (size == 0 || size > z || static_cast<uint64_t>(pos) + size > z) {
        printk("AVIDEMUX detect %s size error when load index. %c_size(%d) %x > file size %x", what, what[0],
               static_cast<int>(i), static_cast<unsigned>(size), static_cast<unsigned>(z));
        m->error = 1;
      }
      prev = pos;
      set_word(pos_out, i, pos);
      set_word(size_out, i, size);
    }
    done += piece;
  }
  return true;
}

}  // namespace

void avidemux_bracket(const avidemux_local_ctx_t* lc, const avidemux_movie_t* m, int32_t k, uint32_t* s, uint32_t* e) {
  if (k > lc->K) {
    *s = *e = lc->total_frames + 1;
    return;
  }
  *s = key_at(lc, m, k - 1);
  *e = key_at(lc, m, k);
}

bool avidemux_v_in_window(const avidemux_movie_t* m, uint32_t v) {
  return static_cast<uint32_t>(v - static_cast<uint32_t>(m->off_v)) < AVIDEMUX_WIN;
}
uint32_t avidemux_v_info(const avidemux_movie_t* m, uint32_t v) {
  return word(parts(m->lc, m).v_info, v - static_cast<uint32_t>(m->off_v));
}
uint32_t avidemux_v_pos(const avidemux_movie_t* m, uint32_t v) {
  return word(parts(m->lc, m).v_pos, v - static_cast<uint32_t>(m->off_v));
}
uint64_t avidemux_v_pts(const avidemux_movie_t* m, uint32_t v) {
  const uint8_t* p = parts(m->lc, m).pts + 8 * (v - static_cast<uint32_t>(m->off_v));
  return static_cast<uint64_t>(load_be32(p)) << 32 | load_be32(p + 4);
}

void fmt_avidemux_match_k_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m, int reload_keys) {
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  int32_t k = static_cast<int32_t>(m->vno / (G ? G : 1)) + 1;
  if (reload_keys) {
    const uint32_t P = avidemux_key_bytes(lc);
    uint8_t* keys = parts(lc, m).keys;
    std::memset(keys, 0, P);
    const uint32_t want = 4u * static_cast<uint32_t>(lc->K);
    int r = 0;
    if (m->legacy_tab != nullptr) {
      r = index_read(m, want < P ? want : P, lc->key_pos, keys);
    } else {
      r = m->idx->seek(m->idx_h, lc->key_pos, 0);
      if (r < 0) {
        printk("fmt_avidemux_match_k_v() p_idx->seek fail %d", r);
        m->error = 1;
        return;
      }
      r = m->idx->read(m->idx_h, want < P ? want : P, keys);
    }
    if (r < 0) {
      printk("fmt_avidemux_match_k_v() p_idx->read fail %d", r);
      m->error = 1;
      return;
    }
  }
  if (k > lc->K + 1) k = lc->K + 1;
  for (int32_t guard = 0; guard <= 2 * lc->K + 4; ++guard) {
    uint32_t s = 0, e = 0;
    avidemux_bracket(lc, m, k, &s, &e);
    if (e < m->vno + 1)
      ++k;
    else if (s >= m->vno + 1 && k > 0)
      --k;
    else
      break;
  }
  m->k = k;
}

int fmt_avidemux_load_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m, int reload_keys) {
  fmt_avidemux_match_k_v(lc, m, reload_keys);
  if (m->error) return -1;
  uint32_t s = 0, e = 0;
  avidemux_bracket(lc, m, m->k, &s, &e);
  m->off_v = s >= 2 ? static_cast<int32_t>(s - 1) : 0;
  const uint32_t total = m->vcount;
  const uint32_t off_v = static_cast<uint32_t>(m->off_v);
  const uint32_t n = off_v < total ? (total - off_v < AVIDEMUX_WIN ? total - off_v : AVIDEMUX_WIN) : 0;
  const avidemux_index_t p = parts(lc, m);
  // The file's size now (a file that shrank since the walk is caught here).
  const uint64_t now = m->name[0] != 0 ? mw_get_fs_field(m->name) : 0;
  const uint32_t z = now != 0 ? static_cast<uint32_t>(now) : m->fsize;
  std::memset(p.v_info, 0, 8 * AVIDEMUX_WIN);
  if (n > 0 && !load_entries(m, lc->v_idx_pos + 32 + 8 * off_v, n, p.pts, p.v_pos, p.v_info, z, "video")) {
    printk("fmt_avidemux_load_v(): loading video size failed");
    return 0;
  }
  // Audio of the same time.
  const uint64_t t = static_cast<uint64_t>(off_v * m->vdelta);
  if (m->audio_tag != 0) {
    const double a0 = m->adelta > 0 ? t / m->adelta - 256 : 0;
    m->off_a = a0 > 0 ? static_cast<int32_t>(a0) : 0;
    const uint32_t A = avidemux_a_entries(m);
    const uint32_t oa = static_cast<uint32_t>(m->off_a);
    const uint32_t cnt = oa < m->acount ? (m->acount - oa < A ? m->acount - oa : A) : 0;
    if (cnt > 0 && !load_entries(m, lc->a_idx_pos + 32 + 8 * oa, cnt, p.pts, p.a_pos, p.a_size, z, "audio")) return 0;
  }
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    m->off_m[i] = static_cast<int32_t>(t / m->misc_scale[i]);
    const uint32_t S = avidemux_m_entries(m, i);
    const uint32_t om = static_cast<uint32_t>(m->off_m[i]);
    const uint32_t cnt = om < m->misc_samples[i] ? (m->misc_samples[i] - om < S ? m->misc_samples[i] - om : S) : 0;
    if (cnt > 0 && !load_entries(m, lc->m_idx_pos[i] + 32 + 8 * om, cnt, p.pts, p.m_pos[i], p.m_size[i], z, "misc"))
      return 0;
  }
  // Composition offsets into the second half of the time area.
  uint8_t* cts = p.pts + 4 * AVIDEMUX_WIN;
  std::memset(cts, 0, 4 * AVIDEMUX_WIN);
  if (m->time_scale != 0 && n > 0) {
    const int r = index_read(m, 4 * n, lc->cts_pos + 4 * off_v, cts);
    if (r < 0 || static_cast<uint32_t>(r) != 4 * n) {
      printk("fmt_avidemux_load_v(): loading cts failed");
      m->error = 1;
      return 0;
    }
  }
  // Types and levels of every place of the window.
  int32_t k = m->vno != 0 ? m->k - 1 : m->k;
  if (k < 0) k = 0;
  uint32_t ks = 0, ke = 0;
  avidemux_bracket(lc, m, k, &ks, &ke);
  const uint32_t M = m->M ? m->M : 1;
  for (uint32_t u = 0; u < AVIDEMUX_WIN; ++u) {
    const uint32_t f = off_v + u + 1;
    if ((f <= ks || f > ke) && f < total)
      printk("ASSERT! v k miss match. v %d, k %d, cur %d, k %d", static_cast<int>(f), static_cast<int>(k),
             static_cast<int>(ks), static_cast<int>(ke));
    uint32_t info = u < n ? word(p.v_info, u) : 0;
    if (f == ke) {
      m->since_key = 0;
      info |= classify(m, 0, true);
      ++k;
      avidemux_bracket(lc, m, k, &ks, &ke);
    } else {
      ++m->since_key;
      info |= classify(m, static_cast<uint32_t>(m->since_key), (ke - ks) % M != 0);
    }
    set_word(p.v_info, u, info);
  }
  // Presentation times, computed in place over the composition offsets.
  double T = static_cast<double>(m->vdts_off) + off_v * m->vdelta;
  uint64_t Ti = static_cast<uint64_t>(T);
  const uint32_t per = m->time_scale ? 90000 / m->time_scale : 1;
  for (uint32_t u = 0; u < AVIDEMUX_WIN; ++u) {
    if (m->vdelta == 1501.5) {
      Ti += (u % 2 == 0) ? 1501 : 1502;
    } else {
      T += m->vdelta;
      Ti = static_cast<uint64_t>(T);
    }
    const int32_t c = u < n ? static_cast<int32_t>(load_be32(cts + 4 * u)) : lc->cts_base;
    const uint64_t pts =
        Ti + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(c) -
                                                                             static_cast<uint32_t>(lc->cts_base))) *
                                   per);
    store_be32(p.pts + 8 * u, static_cast<uint32_t>(pts >> 32));
    store_be32(p.pts + 8 * u + 4, static_cast<uint32_t>(pts));
  }
  if (m->error) {
    printk("AVIDEMUX fw_load_v(): Detected file invalid while loading index, set dmux eos");
    return -1;
  }
  return 0;
}

int bw_load_v(avidemux_local_ctx_t* lc, avidemux_movie_t* m) {
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  const uint32_t g = G ? G : 1;
  const uint32_t B = AVIDEMUX_WIN / g > 3 ? g * (AVIDEMUX_WIN / g - 3) : 0;
  const uint32_t vno = m->vno;
  m->vno = vno > B ? vno - B : 0;
  if (fmt_avidemux_load_v(lc, m, 0) != 0) {
    printk("AVIDEMUX bw_load_v(): cannot fw load v");
    m->vno = vno;
    return -1;
  }
  m->vno = vno;
  fmt_avidemux_match_k_v(lc, m, 0);
  if (!avidemux_v_in_window(m, vno))
    printk("ASSERT! Miss v. off_v %d, vno %d", static_cast<int>(m->off_v), static_cast<int>(vno));
  return 0;
}

namespace {

// The tables of a legacy index, in the layout of the standard index
// chunks (a 32-byte head, then per entry the data's offset from the movi
// code and its size), built from the idx1 entries read through the index
// stream, and the key-frame list (1-based frame numbers, big-endian).
int build_legacy(avidemux_local_ctx_t* lc, avidemux_movie_t* m) {
  const uint32_t bytes = avidemux_legacy_bytes(lc);
  uint8_t* t = m->index + (avidemux_index_size(lc, m) - bytes);
  std::memset(t, 0, bytes);
  uint8_t* v = t + 32;
  uint8_t* a = t + lc->a_idx_pos + 32;
  uint8_t* keys = t + lc->key_pos;
  uint32_t nv = 0, na = 0, nk = 0;
  uint8_t e[16 * 64];
  for (uint32_t i = 0; i < lc->idx1_count;) {
    const uint32_t piece = lc->idx1_count - i < 64 ? lc->idx1_count - i : 64;
    const int got = fmt_demux_load_index(m->idx, m->idx_h, 16 * piece, lc->idx1_pos + 16 * i, e);
    if (got != static_cast<int>(16 * piece)) {
      printk("fmt_avidemux_load_v() p_idx->read fail %d", got);
      m->error = 1;
      return -1;
    }
    for (uint32_t j = 0; j < piece; ++j, ++i) {
      const uint8_t* x = e + 16 * j;
      const uint32_t size = load_le32(x + 12);
      if (size == 0 || x[0] < '0' || x[0] > '9' || x[1] < '0' || x[1] > '9') continue;
      const uint32_t number = static_cast<uint32_t>((x[0] - '0') * 10 + (x[1] - '0'));
      // The data behind the chunk's 8-byte head, from the movi code on.
      const uint32_t off = lc->idx1_base + load_le32(x + 8) + 8 - m->movi_pos;
      uint8_t* out = nullptr;
      if (number == lc->v_stream && x[2] == 'd' && nv < lc->legacy_v) {
        out = v + 8 * nv++;
        if ((load_le32(x + 4) & 0x10u) != 0 || nv == 1) {
          if (nk < static_cast<uint32_t>(lc->K)) store_be32(keys + 4 * nk++, nv);
        }
      } else if (m->audio_tag != 0 && number == lc->a_stream && x[2] == 'w' && na < lc->legacy_a) {
        out = a + 8 * na++;
      }
      if (out == nullptr) continue;
      store_le32(out, off);
      store_le32(out + 4, size);
    }
  }
  m->legacy_tab = t;
  m->legacy_size = bytes;
  return 0;
}

}  // namespace

int init_mem(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t direction) {
  if (m->index == nullptr) {
    void* blk = nullptr;
    if (mw_mpl_get(MW_POOL_IAV, &blk, nullptr, avidemux_index_size(lc, m)) != 0 || blk == nullptr) {
      printk("AVIDEMUX init_mem(): cannot get mpl");
      return -1;
    }
    m->index = static_cast<uint8_t*>(blk);
    m->index_raw = blk;
  }
  if (!m->idx_open) {
    if (m->idx == nullptr || m->idx->open == nullptr || m->idx->open(m->idx_h, m->name, u"r") < 0) {
      printk("AVIDEMUX init_mem(): cannot open p_idx");
      return -1;
    }
    m->idx_open = 1;
  }
  if (lc->legacy && m->legacy_tab == nullptr && build_legacy(lc, m) != 0) {
    printk("AVIDEMUX init_mem(): cannot load v");
    return -1;
  }
  const int r = direction == 1 ? fmt_avidemux_load_v(lc, m, 1) : (fmt_avidemux_match_k_v(lc, m, 1), bw_load_v(lc, m));
  if (r != 0) {
    printk("AVIDEMUX init_mem(): cannot load v");
    return -1;
  }
  return 0;
}

// Window lookups used by the feeding code (audio and data).
uint32_t avidemux_a_size(const avidemux_movie_t* m, uint32_t a) {
  return word(parts(m->lc, m).a_size, a - static_cast<uint32_t>(m->off_a));
}
uint32_t avidemux_a_pos(const avidemux_movie_t* m, uint32_t a) {
  return word(parts(m->lc, m).a_pos, a - static_cast<uint32_t>(m->off_a));
}
uint32_t avidemux_m_size(const avidemux_movie_t* m, uint32_t i, uint32_t s) {
  return word(parts(m->lc, m).m_size[i], s - static_cast<uint32_t>(m->off_m[i]));
}
uint32_t avidemux_m_pos(const avidemux_movie_t* m, uint32_t i, uint32_t s) {
  return word(parts(m->lc, m).m_pos[i], s - static_cast<uint32_t>(m->off_m[i]));
}
