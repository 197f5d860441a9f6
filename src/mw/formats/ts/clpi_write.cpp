// The clip information writer: header, ClipInfo, the private block of
// movie values, SequenceInfo, ProgramInfo (video and audio), the CPI with
// the entry-point map, ClipMark and ExtensionData.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mwcore/wstr.h"

namespace {

// A header being built in memory.
struct Buf {
  // The appending methods do not check for room, so what is built between two flushes must fit.
  // clpi_write's larger piece, all up to the entry-point tables, is 364 bytes.
  uint8_t d[512];
  uint32_t n = 0;
  void u8(uint32_t v) { d[n++] = static_cast<uint8_t>(v); }
  void be16(uint32_t v) { u8(v >> 8), u8(v); }
  void be32(uint32_t v) { be16(v >> 16), be16(v); }
  void bytes(const void* p, uint32_t k) {
    std::memcpy(d + n, p, k);
    n += k;
  }
  void zeros(uint32_t k) {
    std::memset(d + n, 0, k);
    n += k;
  }
};

struct Out {
  fmt_movie_t* m;
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  // The first failure sticks and turns later writes into no-ops, so clpi_write can go on to the
  // close and return this value.
  int fail = 0;
  void write(const void* p, uint32_t n) {
    if (fail || n == 0) return;
    if (s->write(h, n, p) != static_cast<int>(n)) {
      fail = -1;
      m->error = 2;
    }
  }
  void flush(Buf& b) {
    write(b.d, b.n);
    // Emptied even when the write failed, so the next block always starts at the front of the
    // buffer.
    b.n = 0;
  }
};

// The sampling-frequency code of the audio entry: 1 48 kHz, 4 96 kHz, 5
// 192 kHz, and 2 and 3 for 44.1 and 32 kHz (AC-3), which the published
// codes do not cover; 0 for any other rate.
uint32_t sf_code(uint32_t rate) {
  switch (rate) {
    case 48000: return 1;
    case 96000: return 4;
    case 192000: return 5;
    case 44100: return 2;
    case 32000: return 3;
    default: return 0;
  }
}

void clip_info(const fmt_movie_t* m, const clpi_src_t* src, Buf& b) {
  // A length counts the bytes behind its own field: the whole block is 180 bytes.
  b.be32(176);
  b.be16(0);
  b.u8(1);
  b.u8(1);
  b.be32(0);
  b.be32(m->bitrate / 8);
  b.be32(src->packets);
  b.zeros(128);
  // Again the bytes that follow: 1 + 4 + 25.
  b.be16(30);
  b.u8(0x80);
  b.bytes("HDMV", 4);
  b.zeros(9 + 16);
}

void private_block(const fmt_movie_t* m, const clpi_src_t* src, Buf& b) {
  // Order and widths must stay those parse reads. The block is 32 bytes, and the reader finds it
  // by stepping back CLPI_PRIVATE_SIZE from SequenceInfo.
  b.u8(m->M);
  b.u8(m->N);
  b.u8(m->gop_type);
  b.be32(m->idr_interval);
  b.be32(m->bitrate);
  b.be32(src->rec_word_a);
  b.be32(m->first_sample_size);
  b.be32(m->vcount);
  b.be32(m->acount);
  b.be32(src->rec_word_b);
  b.u8(src->colour);
}

void sequence_info(Buf& b, uint32_t start, uint32_t end, uint32_t n, uint32_t spn) {
  printk("startpts %d endpts  %d", static_cast<int>(start), static_cast<int>(end));
  b.be32(8 + 14 * n);
  b.be16(1);
  b.be32(spn);
  b.u8(n);
  b.u8(0);
  for (uint32_t i = 0; i < n; ++i) {
    b.be16(0x1001);
    b.be32(spn);
    b.be32(start);
    b.be32(end);
  }
}

void program_info(const fmt_movie_t* m, const clpi_src_t* src, Buf& b, uint32_t streams) {
  b.be32(10 + 24 * streams);
  b.be16(1);
  b.be32(0);
  b.be16(0x0100);
  b.u8(streams);
  b.u8(0);
  for (uint32_t k = 0; k < streams; ++k) {
    if (k == 0) {
      b.be16(CLPI_STREAM_PID_VIDEO);
      // Each branch writes exactly 21 bytes behind this one, padded with zeros, because the reader
      // steps from entry to entry by that fixed size.
      b.u8(21);
      b.u8(0x1b);
      b.u8(avchd_video_format_code(m) << 4 | avchd_frame_rate_code(m));
      // Any aspect other than 16 is written as 4:3. With captions a 16:9 stream gives 0x32.
      b.u8((m->aspect_x == 16 ? 3u : 2u) << 4 | (src->cc_flag ? 2u : 0u));
      b.zeros(18);
    } else if (k == 1) {
      b.be16(CLPI_STREAM_PID_AUDIO);
      b.u8(21);
      b.u8(m->audio_type == FMT_AUDIO_PCM ? 0x80 : 0x81);
      // Counts other than 1 and 2 are all written as the six-channel code; six channels at 48 kHz
      // give 0x61.
      const uint32_t pres = m->audio_channels == 1 ? 1 : m->audio_channels == 2 ? 3 : 6;
      b.u8(pres << 4 | sf_code(m->audio_rate));
      b.u8(0x65), b.u8(0x6e), b.u8(0x67);
      b.zeros(16);
    } else {
      b.be16(k == 2 ? 0x1200 : 0x1400);
      b.u8(21);
      b.u8(k == 2 ? 0x90 : 0x91);
      b.u8(0x65), b.u8(0x6e), b.u8(0x67);
      b.zeros(17);
    }
  }
}

// The entry-point tables: from the entry-point file where they went,
// through the EP-map buffer in pieces of at most 0x9000 bytes, then what
// is still in the buffer; or from the buffer alone.
void cpi_entries(fmt_movie_t* m, const clpi_src_t* src, Out& o) {
  // Each row holds the entry count, the table's address in the entry-point file and its offset in
  // the memory buffer. Coarse goes first, since the fine table's address in the CPI is worked out
  // from the coarse size.
  const uint32_t tables[2][3] = {{src->coarse, src->coarse_at, 0}, {src->fine, src->fine_at, 0x6000}};
  for (int t = 0; t < 2; ++t) {
    const uint32_t unit = t == 0 ? 8 : 4;
    const uint32_t per_buf = t == 0 ? CLPI_EP_COARSE_MAX : CLPI_EP_FINE_MAX;
    printk(t == 0 ? " coarse number pcfno= %d" : " fine number kcfno= %d", static_cast<int>(tables[t][0]));
    if (!src->spilled) {
      o.write(src->ep + tables[t][2], unit * tables[t][0]);
      continue;
    }
    // Whole buffers went to the file; the remainder is still in memory
    // (the muxer's close writes it at the table's end as well).
    uint32_t bytes = unit * tables[t][0];
    uint32_t at = tables[t][1];
    // The pieces are read into the EP-map buffer itself, overwriting the entries still held there,
    // so the file must already hold them all.
    uint8_t* piece = m->index_buffer;
    while (bytes > 0 && !o.fail) {
      // 10000 fine entries are 40000 bytes: one piece of 36864 and one of 3136.
      const uint32_t k = bytes > 0x9000 ? 0x9000 : bytes;
      if (m->idx_func == nullptr || m->idx_func->read(m->idx, at, k, piece) != 0) {
        o.fail = -1;
        m->error = 2;
        break;
      }
      o.write(piece, k);
      at += k;
      bytes -= k;
    }
    (void)per_buf;
  }
}

void extension_data(const fmt_movie_t* m, const clpi_src_t* src, Buf& b) {
  // The lengths and offsets here are fixed numbers that fit this layout: 90 bytes follow, and the
  // CLEX part starts at byte 24 and is 70 long. A field added or removed changes them.
  b.be32(90);
  b.be32(24);
  b.be32(1);
  b.be16(0x1000);
  b.be16(0x0100);
  b.be32(24);
  b.be32(70);
  b.bytes("CLEX", 4);
  b.be32(0);
  b.be32(48);
  b.zeros(28);
  b.be32(4);
  b.be16(src->media_value_a);
  b.be16(src->media_value_b);
  b.be32(18);
  b.u8(0), b.u8(1), b.u8(1), b.u8(0);
  b.be16(0x1011);
  b.u8(11);
  b.u8(0x1b);
  // An unlisted width is only reported: code 0 is written and the clip information is still
  // completed.
  uint32_t code = 0;
  switch (m->width) {
    case 1920: code = 1; break;
    case 1440: code = 2; break;
    case 1280: code = 3; break;
    case 720: code = 4; break;
    default: printk("out of define width. Pls tell me"); break;
  }
  b.u8(code);
  b.u8(77);
  b.u8(0);
  b.u8(m->height >= 720 ? 40 : 30);
  b.be32(0);
  b.be16(0);
}

}  // namespace

uint32_t clpi_clip_number(const char16_t* name) {
  const uint32_t len = wstr_len(name);
  const char16_t* dot = wstr_rchr(name, u'.');
  const uint32_t end = dot != nullptr ? static_cast<uint32_t>(dot - name) : len;
  // At most the five characters before the last dot count, so 00012.clpi gives 12 and n stays
  // below 100000. A non-digit among them gives 0.
  const uint32_t from = end >= 5 ? end - 5 : 0;
  int n = 0;
  for (uint32_t i = from; i < end; ++i) {
    if (name[i] < u'0' || name[i] > u'9') {
      n = 0;
      break;
    }
    n = n * 10 + (name[i] - u'0');
  }
  if (n < 1) {
    printk("Plist file number should be >=1");
    return 0;
  }
  return static_cast<uint32_t>(n);
}

int clpi_write(fmt_movie_t* m, const clpi_src_t* src, const STREAM_DESC* s, STREAM_CONTEXT* h, const char16_t* name) {
  if (s == nullptr || h == nullptr || s->open(h, name, u"w") != 0) {
    m->error = 2;
    return -1;
  }
  m->frame_dur = m->clock ? static_cast<double>(m->frame_tick) * 90000 / m->clock : 0;
  Out o{m, s, h};
  Buf b;
  const uint32_t c = src->coarse, f = src->fine;
  b.bytes("HDMV", 4);
  b.bytes("0100", 4);
  // The addresses go out before the blocks they name, so the constants must equal the sizes
  // written below: SequenceInfo falls at 252, ProgramInfo at 278 and the CPI at 340.
  b.be32(CLPI_SEQ_AT);
  b.be32(CLPI_PROG_AT);
  b.be32(CLPI_CPI_AT);
  // ClipMark lies behind the 364 bytes and both tables: 5 coarse and 300 fine entries put it at
  // 1604 and ExtensionData 4 bytes later.
  b.be32(364 + 8 * c + 4 * f);
  b.be32(368 + 8 * c + 4 * f);
  b.zeros(12);
  clip_info(m, src, b);
  private_block(m, src, b);
  sequence_info(b, src->intime, src->outtime, 1, 0);
  program_info(m, src, b, 2);
  // CPI: header and the one stream-PID entry.
  b.be32(20 + 8 * c + 4 * f);
  b.be16(1);
  b.u8(0);
  b.u8(1);
  b.be16(CLPI_STREAM_PID_VIDEO);
  // The counts are split as the reader joins them: 5 and 300 become the words 0x0004, 0x0014 and
  // 0x012c.
  b.be16(4 | (c >> 14 & 3));
  b.be16((c & 0x3fff) << 2 | (f >> 16 & 3));
  b.be16(f & 0xffff);
  // From the byte behind the CPI type, 2 bytes and the 12-byte stream entry lead to the next word,
  // which gives the fine table's distance from itself.
  b.be32(14);
  b.be32(4 + 8 * c);
  // The tables go straight to the stream, so the header has to be out first.
  o.flush(b);
  cpi_entries(m, src, o);
  b.be32(0);  // ClipMark
  extension_data(m, src, b);
  o.flush(b);
  // The close runs even after a failed write; its own failure counts only when nothing failed
  // before.
  if (s->close(h) != 0 && !o.fail) {
    o.fail = -1;
    m->error = 2;
  }
  return o.fail;
}
