// The clip information reader: the header's block addresses, ClipInfo,
// the private block, SequenceInfo, ProgramInfo and the CPI's entry-point
// streams, from a stream or from bytes in memory. It reads what the
// writer writes and checks every length against the file.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux.h"

namespace {

// A reader over a stream or a buffer; a read past the end or a failed
// read sets the error and reads zeros.
struct Rd {
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  const STREAM_DESC* s = nullptr;
  STREAM_CONTEXT* h = nullptr;
  uint32_t at = 0;
  // Once set it stays set: seeks stop moving and reads give zeros, so parse can run straight
  // through and test it once at the end.
  bool bad = false;
  void read(void* out, uint32_t n) {
    auto* o = static_cast<uint8_t*>(out);
    // The sum is taken in 64 bits so that a large n cannot wrap round and pass the length check.
    if (bad || static_cast<uint64_t>(at) + n > len) {
      bad = true;
      std::memset(o, 0, n);
      return;
    }
    if (data != nullptr) {
      std::memcpy(o, data + at, n);
    } else if (s->read(h, n, o) != static_cast<int>(n)) {
      bad = true;
      std::memset(o, 0, n);
    }
    at += n;
  }
  void seek(uint32_t to) {
    if (bad || to > len) {
      bad = true;
      return;
    }
    if (data == nullptr && s->seek(h, to, 0) < 0) bad = true;
    at = to;
  }
  void skip(uint32_t n) { seek(at + n); }
  uint32_t u8() {
    uint8_t b = 0;
    read(&b, 1);
    return b;
  }
  uint32_t be16() {
    // The first byte goes into a local because the operands of | have no fixed evaluation order
    // and each read advances the position.
    const uint32_t a = u8();
    return a << 8 | u8();
  }
  uint32_t be32() {
    const uint32_t a = be16();
    return a << 16 | be16();
  }
};

void video_codes(clpi_info_t* o) {
  // The muxer's code tables: the picture size and scan, the frame clock at
  // 180 kHz.
  bool interlaced = false;
  if (tsmux_video_size(o->video_format, &o->width, &o->height, &interlaced)) o->mode = interlaced ? 2 : 1;
  // A tick of 6006 at 180 kHz is 29.97 frames a second. A tick of 0 leaves rate unset, which parse
  // tests before it divides.
  if (const uint32_t tick = tsmux_frame_tick(o->frame_rate)) o->rate = TSMUX_FRAME_CLOCK, o->scale = tick;
  if (o->aspect_code == 2) o->aspect_x = 4, o->aspect_y = 3;
  if (o->aspect_code == 3) o->aspect_x = 16, o->aspect_y = 9;
}

void audio_codes(clpi_info_t* o, uint32_t coding, uint32_t b) {
  o->audio_tag = coding == 0x81 ? static_cast<uint32_t>(TSMUX_AUDIO_AC3) : 0x0001u;
  // The high nibble gives the channels and the low one the rate: 0x61 is six channels at 48 kHz.
  // Other codes leave the field as parse reset it.
  switch (b >> 4) {
    case 1: o->channels = 1; break;
    case 3: o->channels = 2; break;
    case 6: o->channels = 6; break;
    default: break;
  }
  switch (b & 0xf) {
    case 1: o->sample_rate = 48000; break;
    case 2: o->sample_rate = 44100; break;
    case 3: o->sample_rate = 32000; break;
    case 4: o->sample_rate = 96000; break;
    case 5: o->sample_rate = 192000; break;
    default: break;
  }
}

int parse(Rd& r, clpi_info_t* o) {
  *o = clpi_info_t{};
  r.skip(8);  // type indicator and version: not checked
  o->seq_at = r.be32();
  o->prog_at = r.be32();
  o->cpi_at = r.be32();
  o->mark_at = r.be32();
  o->ext_at = r.be32();
  // ClipInfo.
  r.seek(CLPI_CLIPINFO_AT + 6);
  if (r.u8() != 1) {
    printk("clip information: not a clip stream");
    r.bad = true;
  }
  r.skip(1);
  const uint32_t delta = r.be32();
  o->atc_delta = (delta & 0xff) != 0;
  // The writer stores whole bytes per second, so 1001 bits come back as 1000; the private block's
  // bitrate keeps the exact value.
  o->ts_rate_bps = r.be32() * 8;
  o->packets = r.be32();
  // The private block before SequenceInfo.
  if (o->seq_at < CLPI_PRIVATE_SIZE) r.bad = true;
  // With a smaller seq_at the subtraction wraps, but the error is already set then and the seek
  // ignores its argument.
  r.seek(o->seq_at - CLPI_PRIVATE_SIZE);
  o->M = static_cast<uint16_t>(r.u8());
  o->N = static_cast<uint16_t>(r.u8());
  o->gop_type = static_cast<uint16_t>(r.u8());
  o->idr_interval = r.be32();
  o->bitrate = r.be32();
  o->rec_word_a = r.be32();
  o->first_size = r.be32();
  o->vcfno = r.be32();
  o->acfno = r.be32();
  o->rec_word_b = r.be32();
  o->colour = static_cast<uint8_t>(r.u8());
  // SequenceInfo.
  r.seek(o->seq_at + 4);
  r.skip(2);
  r.skip(4);
  o->n_seq = r.u8();
  r.skip(1);
  // Checked before the loop because seq has a fixed size; the error keeps the loop from running at
  // all.
  if (o->n_seq > CLPI_MAX_SEQ) {
    printk("allocate mem fail");
    r.bad = true;
  }
  for (uint32_t i = 0; i < o->n_seq && !r.bad; ++i) {
    r.skip(2);
    o->seq[i].spn_stc_start = r.be32();
    o->seq[i].start = r.be32();
    o->seq[i].end = r.be32();
    // These single values are overwritten on each pass, so the last sequence read is the one that
    // stays.
    o->cur_spn = o->seq[i].spn_stc_start;
    o->start = o->seq[i].start;
    o->end = o->seq[i].end;
    // Widened before doubling to keep the top bit: 0x80000000 becomes 0x100000000.
    o->pts_off = static_cast<uint64_t>(o->start) * 2;
  }
  // ProgramInfo.
  r.seek(o->prog_at + 4);
  r.skip(2 + 4 + 2);
  o->streams = r.u8();
  r.skip(1);
  for (uint32_t k = 0; k < o->streams && !r.bad; ++k) {
    r.skip(3);  // PID, StreamCodingInfo length
    // An entry is 24 bytes: PID 2, length 1 and 21 of coding info. The end is fixed here, before
    // the branches read different amounts.
    const uint32_t next = r.at + 21;
    const uint32_t coding = r.u8();
    if (coding == 0x1b) {
      o->video_coding = static_cast<uint8_t>(coding);
      const uint32_t b = r.u8();
      o->video_format = static_cast<uint8_t>(b >> 4);
      o->frame_rate = static_cast<uint8_t>(b & 0xf);
      const uint32_t a = r.u8();
      o->aspect_code = static_cast<uint8_t>(a >> 4);
      o->cc_flag = static_cast<uint8_t>(a >> 1 & 1);
      video_codes(o);
    } else if (coding == 0x80 || coding == 0x81) {
      audio_codes(o, coding, r.u8());
    }
    r.seek(next);
  }
  // CPI.
  r.seek(o->cpi_at);
  const uint32_t cpi_len = r.be32();
  if (cpi_len != 0) {
    r.skip(3);
    o->n_ep = r.u8();
    if (o->n_ep > CLPI_MAX_EP_STREAMS) {
      printk("allocate mem fail in fmt_avchddemux_blkcpi_parse");
      r.bad = true;
    }
    // Stream start addresses count from the byte behind the CPI's length and type words, not from
    // the start of the CPI.
    const uint32_t ep_map = o->cpi_at + 6;
    for (uint32_t i = 0; i < o->n_ep && !r.bad; ++i) {
      clpi_ep_stream_t& e = o->ep[i];
      e.pid = static_cast<uint16_t>(r.be16());
      uint8_t b[6];
      r.read(b, 6);
      // The 16-bit coarse and 18-bit fine counts straddle byte borders: 00 04 00 14 01 2c gives
      // coarse 5 and fine 300. The mask on b[1] drops the bits above the count.
      e.coarse = (b[1] & 3u) << 14 | static_cast<uint32_t>(b[2]) << 6 | b[3] >> 2;
      e.fine = (b[3] & 3u) << 16 | static_cast<uint32_t>(b[4]) << 8 | b[5];
      const uint32_t start = ep_map + r.be32();
      o->total_fine += e.fine;
      // The stream entries lie one behind another while their tables lie elsewhere, so the
      // position is kept for the next entry.
      const uint32_t back = r.at;
      r.seek(start);
      const uint32_t fine_rel = r.be32();
      e.coarse_at = start + 4;
      // The word just read counts from its own address. Only the table positions are kept; the
      // entries are not read here.
      e.fine_at = start + fine_rel;
      // Both tables lie inside the file.
      if (static_cast<uint64_t>(e.coarse_at) + 8ull * e.coarse > r.len ||
          static_cast<uint64_t>(e.fine_at) + 4ull * e.fine > r.len)
        r.bad = true;
      r.seek(back);
    }
  }
  // Nothing is read there: the seek only makes an address beyond the file an error.
  if (o->ext_at != 0) r.seek(o->ext_at);
  o->frame_dur = o->rate ? o->scale * 1.0 * 90000.0 / o->rate : 0;
  // Ticks of 90 kHz to milliseconds: 300 frames of 3003 ticks last 10010 ms.
  o->duration_ms = static_cast<uint32_t>(o->vcfno * o->frame_dur / 90);
  if (r.bad) {
    o->error = 1;
    return -1;
  }
  return 0;
}

}  // namespace

// The bytes are borrowed for the call. Rd chooses its source by whether data is null, so a
// non-empty input needs a real pointer.
int clpi_parse(const uint8_t* data, uint32_t len, clpi_info_t* out) {
  Rd r;
  r.data = data;
  r.len = len;
  return parse(r, out);
}

int clpi_read(const STREAM_DESC* s, STREAM_CONTEXT* h, const char16_t* name, clpi_info_t* out) {
  *out = clpi_info_t{};
  if (s == nullptr || h == nullptr || s->open(h, name, u"r") != 0) {
    out->error = 1;
    return -1;
  }
  Rd r;
  r.s = s;
  r.h = h;
  r.len = static_cast<uint32_t>(s->length(h));
  const int res = parse(r, out);
  // Closed whether or not the parse succeeded; a failed open returns earlier, with nothing to
  // close.
  s->close(h);
  return res;
}
