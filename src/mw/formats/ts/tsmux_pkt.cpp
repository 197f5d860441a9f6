// The transport stream as written: the byte writers over the packet
// buffer, the code tables of the video registration descriptor, the PAT,
// PMT (AVCHD and TS forms), SIT, PCR and null packets, and the PES packing
// of video frames, audio frames and GPS samples into transport packets.
#include <cstring>
#include <initializer_list>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/ts/tsmux_int.h"

namespace {

// Turns tables and access units into 188-byte transport packets, appended at temp_buf + wo.
// Writers take a track's state from the context, build a header with put_header, fill the rest of
// the packet and count it in pktcnt. PSI and PCR packets finish in psi_done, while video, audio
// and GPS share pack, which sends one slice of the current frame per call and keeps the rest in
// left, rp and hdr for the next call. A frame is taken from the frame list only once its last byte
// is copied, and the stream clocks move on after that.
const uint8_t kFF[TS_STUFF] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The module's stuffing block (184 bytes of 0xFF), or the constant one
// before init.
const uint8_t* stuffing() { return tsmux_module.stuffing != nullptr ? tsmux_module.stuffing : kFF; }

// Loops because the stuffing block holds only 184 bytes; n of 0 writes nothing, which the two-byte
// adaptation field in pack relies on.
void put_stuffing(tsmux_ctx* c, uint32_t n) {
  while (n > 0) {
    const uint32_t k = n > TS_STUFF ? TS_STUFF : n;
    ts_put_bytes(c, stuffing(), k);
    n -= k;
  }
}

// afc says what follows the four bytes: 1 payload only, 2 adaptation field only, 3 both. pusi
// marks the packet in which a section or PES packet starts. Only the low 13 bits of pid and the
// low four of cc are written.
void put_header(tsmux_ctx* c, uint32_t pid, bool pusi, uint32_t afc, uint32_t cc) {
  ts_put_u8(c, 0x47);
  ts_put_u8(c, (pusi ? 0x40u : 0u) | (pid >> 8 & 0x1fu));
  ts_put_u8(c, pid & 0xffu);
  ts_put_u8(c, afc << 4 | (cc & 0xfu));
}

// A PSI section in one packet: header, pointer field, section, stuffing.
void put_section(tsmux_ctx* c, uint32_t pid, tsmux_pid_t* st, const uint8_t* sec, uint32_t len) {
  put_header(c, pid, true, 1, st->cc);
  ts_put_u8(c, 0);
  ts_put_bytes(c, sec, len);
  // The five bytes are the header and the pointer field, so len, CRC included, must be at most 183
  // or the unsigned difference wraps. The PAT has 20 bytes and leaves 163 of stuffing.
  put_stuffing(c, TS_PACKET - 5 - len);
}

// Appends the CRC over the first n bytes, high byte first, and returns the new length. The section
// length must already be in place because the CRC covers it, and sec needs four spare bytes after
// n.
uint32_t add_crc(uint8_t* sec, uint32_t n) {
  const uint32_t crc = crc32_mpeg2(sec, static_cast<int>(n));
  sec[n] = static_cast<uint8_t>(crc >> 24);
  sec[n + 1] = static_cast<uint8_t>(crc >> 16);
  sec[n + 2] = static_cast<uint8_t>(crc >> 8);
  sec[n + 3] = static_cast<uint8_t>(crc);
  return n + 4;
}

// After every PSI or PCR packet: the file's packet count, the state's next
// due time (the PAT's interval for all four), its counter and count.
void psi_done(tsmux_ctx* c, tsmux_pid_t* st) {
  ++c->pktcnt;
  // The due time counts from the clock as it stands at this packet, since the writers themselves
  // never advance pcr.
  st->next_pcr = c->pcr + (c->pat_pes != nullptr ? c->pat_pes->interval : st->interval);
  st->cc = static_cast<uint8_t>((st->cc + 1) & 0xf);
  ++st->packets;
}

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit of
// 1; higher bits are dropped, so the time wraps. With prefix 2, t = 90000 (one second) gives 21 00
// 05 BF 21.
void put_pts(uint8_t* p, uint32_t prefix, uint64_t t) {
  t &= 0x1ffffffffull;
  p[0] = static_cast<uint8_t>(prefix << 4 | (t >> 29 & 0x0e) | 1);
  p[1] = static_cast<uint8_t>(t >> 22);
  p[2] = static_cast<uint8_t>((t >> 14 & 0xfe) | 1);
  p[3] = static_cast<uint8_t>(t >> 7);
  p[4] = static_cast<uint8_t>((t << 1 & 0xfe) | 1);
}

// The LPCM audio header: payload size, channel assignment (1 mono, 3
// stereo, else 6), sampling frequency (1 48 kHz, 4 96 kHz, 5 192 kHz),
// bits per sample (1 16, 2 20, 3 24) and the start flag.
void lpcm_header(const fmt_movie_t* m, uint32_t size, uint8_t* p) {
  const uint32_t ch = m->audio_channels == 1 ? 1 : m->audio_channels == 2 ? 3 : 6;
  const uint32_t fs = m->audio_rate == 96000 ? 4 : m->audio_rate == 192000 ? 5 : 1;
  const uint32_t bits = m->audio_bits == 24 ? 3 : m->audio_bits == 20 ? 2 : 1;
  p[0] = static_cast<uint8_t>(size >> 8);
  p[1] = static_cast<uint8_t>(size);
  // Stereo at 48 kHz with 16 bits gives 0x31 here and 0x60 in the next byte.
  p[2] = static_cast<uint8_t>(ch << 4 | fs);
  p[3] = static_cast<uint8_t>(bits << 6 | 0x20);
}

// The sampling frequency index of the ADTS header. 0xff means the rate has none here, and
// pes_header tests for it before shifting the index into place.
uint32_t aac_sf_index(uint32_t rate) {
  switch (rate) {
    case 48000: return 3;
    case 44100: return 4;
    case 32000: return 5;
    case 24000: return 6;
    case 22050: return 7;
    case 16000: return 8;
    case 12000: return 9;
    case 11025: return 10;
    case 8000: return 11;
    default: return 0xff;
  }
}

// The PES header of an access unit into t->hdr.
void pes_header(const fmt_movie_t* m, tsmux_par_t* t, uint64_t pts, uint64_t dts) {
  uint8_t* h = t->hdr;
  h[0] = 0, h[1] = 0, h[2] = 1;
  uint32_t n = 0;
  const uint32_t size = t->size;
  if (t->is_video) {
    // The times are unsigned, so the larger is always the minuend. A DTS is written only when it
    // differs from the PTS by 500 ticks or more (about 5.6 ms at 90 kHz); a picture 3003 ticks
    // apart carries both and its header grows from 14 to 19 bytes.
    const bool with_dts = pts > dts ? pts - dts >= 500 : dts - pts >= 500;
    // A PES length of 0 leaves the length open, which a transport stream allows for video, so a
    // picture may exceed what 16 bits can count.
    h[3] = 0xe0, h[4] = 0, h[5] = 0, h[6] = 0x85;
    h[7] = with_dts ? 0xc0 : 0x80;
    h[8] = with_dts ? 10 : 5;
    put_pts(h + 9, with_dts ? 3 : 2, pts);
    if (with_dts) put_pts(h + 14, 1, dts);
    n = with_dts ? 19 : 14;
  } else {
    // The PES length counts everything after its own field: three flag bytes, the hl optional
    // bytes, any audio header and the frame. That is 3 + 8 = 11 for AC-3, 3 + 5 + 4 = 12 for PCM
    // and 3 + 8 + 7 = 18 for the ADTS case.
    uint32_t len = 0;
    uint8_t sid = 0xc0, f7 = 0x81, hl = 8;
    if (m->audio_type == TSMUX_AUDIO_AC3)
      sid = 0xfd, len = size + 11;
    else if (m->audio_type == FMT_AUDIO_PCM)
      sid = 0xbd, f7 = 0x80, hl = 5, len = size + 12;
    else
      len = size + 18;
    h[3] = sid;
    h[4] = static_cast<uint8_t>(len >> 8), h[5] = static_cast<uint8_t>(len);
    h[6] = 0x85, h[7] = f7, h[8] = hl;
    put_pts(h + 9, 2, pts);
    n = 14;
    // These three extension bytes, after the five of the PTS, make up the hl of 8. PCM has no
    // extension, so its audio header starts at byte 14.
    if (f7 == 0x81) {
      h[14] = 0x0f, h[15] = 0x81, h[16] = 0x71;
      n = 17;
    }
    if (m->audio_type == FMT_AUDIO_PCM) {
      lpcm_header(m, size, h + 14);
      n = 18;
    } else if (m->audio_type != TSMUX_AUDIO_AC3) {
      const uint32_t sf = aac_sf_index(m->audio_rate);
      h[17] = 0xff;
      if (sf == 0xff) {
        h[18] = 0xfb, h[19] = 0xfc;
      } else {
        // The ADTS header is built here because the frame is packed without one. 48 kHz has index
        // 3, so the next byte is 0x40 | 0x0c = 0x4c.
        h[18] = 0xf9;
        h[19] = static_cast<uint8_t>(0x40 | sf << 2);
      }
      // The ADTS frame length includes its own seven bytes, hence size + 7. Two channels and 505
      // bytes give a length of 512 and the bytes 80 40 00 00.
      const uint32_t w = m->audio_channels << 30 | (size + 7) << 13;
      h[20] = static_cast<uint8_t>(w >> 24), h[21] = static_cast<uint8_t>(w >> 16);
      h[22] = static_cast<uint8_t>(w >> 8), h[23] = static_cast<uint8_t>(w);
      n = 24;
    }
  }
  t->hdr_len = n;
}

// Copies n bytes of a ring (memory start..end) from *rp into temp_buf.
void put_ring(tsmux_ctx* c, uintptr_t* rp, uintptr_t start, uintptr_t end, uint32_t n) {
  while (n > 0) {
    // end is one past the last byte, so a frame that wraps goes out in two copies: with 100 bytes
    // left before end, a request for 184 copies 100 and then 84 from start.
    const uint32_t k = static_cast<uint32_t>(end - *rp) < n ? static_cast<uint32_t>(end - *rp) : n;
    ts_put_bytes(c, reinterpret_cast<const void*>(*rp), k);
    *rp += k;
    // Wrapping as soon as the pointer reaches end keeps it on a valid byte for the next packet.
    if (*rp >= end) *rp = start;
    n -= k;
  }
}

// One transport packet of the access unit in progress: the first carries
// the PES header (and the delimiter), the last fills its gap with an
// adaptation field. The bytes come from the ring (start..end).
void pack(fmt_movie_t* m, tsmux_ctx* c, tsmux_par_t* t, uint32_t pid, uintptr_t start, uintptr_t end, uint8_t* cc) {
  (void)m;
  // left equals size only before any byte is packed, so this needs no flag, but the caller must
  // set both together when it loads a frame.
  const bool first = t->left == t->size;
  uint32_t room = TS_STUFF;
  // The header and the seven delimiter bytes use up payload room. A 1000-byte picture with a
  // 14-byte header and a delimiter sends 163 bytes, then four times 184, then 101 with a gap of
  // 83: six packets.
  if (first) room -= t->hdr_len + (t->aud ? 7u : 0u);
  const uint32_t n = t->left < room ? t->left : room;
  const uint32_t gap = room - n;
  put_header(c, pid, first, gap > 0 ? 3 : 1, *cc);
  if (gap > 0) {
    // The length byte does not count itself. A gap of 83 becomes length 82, one flag byte and 81
    // bytes of stuffing; a gap of 1 is the length byte 0 alone, with no flag byte.
    ts_put_u8(c, gap - 1);
    if (gap >= 2) {
      ts_put_u8(c, 0);
      put_stuffing(c, gap - 2);
    }
  }
  if (first) {
    ts_put_bytes(c, t->hdr, t->hdr_len);
    if (t->aud) {
      const uint8_t aud[7] = {0, 0, 0, 1, 9, t->tt, 0};
      ts_put_bytes(c, aud, 7);
    }
  }
  put_ring(c, &t->rp, start, end, n);
  t->left -= n;
  // Only frame bytes count, not headers or delimiter, which matches the sizes queued in au_size.
  t->eb_fill += n;
  *cc = static_cast<uint8_t>((*cc + 1) & 0xf);
  ++t->packets;
  ++c->pktcnt;
}

uintptr_t ring_start(uint32_t base) { return reinterpret_cast<uintptr_t>(dram_ptr(base)); }

// The first waiting frame of an object not yet taken: nullptr with *r the
// handler result (-3 nothing ready) when there is none.
const bits_info_t* next_untaken(const fmt_movie_t* m, uint32_t obj, uint32_t limit, uint32_t want_class, int* r,
                                uint32_t* at) {
  // Positions start at 1, and a limit of 0 means no bound. Taken frames are stepped over but still
  // use up a position, so a limit of 3 looks at no more than three frames, taken or not.
  for (uint32_t n = 1; limit == 0 || n <= limit; ++n) {
    const bits_info_t* d = mw_frame_peek(m->frames, obj, n);
    if (d == nullptr || d->empty()) break;
    if (d->taken()) continue;
    // The end mark passes whatever the class filter is, otherwise a track with a filter would
    // never see its end. 0xffffffff accepts every class.
    if (want_class != 0xffffffffu && !d->eos() && static_cast<uint32_t>(fmt_frame_class(d)) != want_class) continue;
    *at = n;
    return d;
  }
  *r = TS_ST_WAIT;
  return nullptr;
}

}  // namespace

// Appends without testing the buffer size, so temp_buf must have room for the whole packet before
// a writer starts.
int ts_put_bytes(tsmux_ctx* c, const void* src, uint32_t n) {
  std::memcpy(c->temp_buf + c->wo, src, n);
  c->wo += n;
  return 0;
}
int ts_put_be32(tsmux_ctx* c, uint32_t v) {
  ts_put_u8(c, v >> 24);
  ts_put_u8(c, v >> 16);
  ts_put_u8(c, v >> 8);
  return ts_put_u8(c, v);
}
int ts_put_be16(tsmux_ctx* c, uint32_t v) {
  ts_put_u8(c, v >> 8);
  return ts_put_u8(c, v);
}
int ts_put_u8(tsmux_ctx* c, uint32_t v) {
  c->temp_buf[c->wo++] = static_cast<uint8_t>(v);
  return 0;
}

// Rounds to the nearest tick, with the product in 64 bits so that it cannot overflow. A clock of
// 30000 with a tick of 1001 gives 6006. A clock of 0 gives 0, which the frame rate table maps to
// code 0.
uint32_t tsmux_tick_180k(const fmt_movie_t* m) {
  if (m->clock == 0) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(m->frame_tick) * 180000 + m->clock / 2) / m->clock);
}

// Mode 1 is progressive and any other value counts as interlaced, so height 1080 gives 6 in mode 1
// and 4 otherwise.
uint32_t avchd_video_format_code(const fmt_movie_t* m) { return tsmux_video_format(m->height, m->mode != 1); }
uint32_t avchd_frame_rate_code(const fmt_movie_t* m) { return tsmux_frame_rate_code(tsmux_tick_180k(m)); }

uint32_t ac3_bit_rate_code(const fmt_movie_t* m) {
  static const uint16_t kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
  // Whole kbit/s are compared, so 448000 becomes 448 and gives code 15. The result 0 is also the
  // code of 32 kbit/s; only the message tells the two apart.
  const uint32_t k = m->audio_bitrate / 1000;
  for (uint32_t i = 0; i < 19; ++i)
    if (kRates[i] == k) return i;
  printk("bitrate out of spec");
  return 0;
}

// The stamp is the low 30 bits of the 27 MHz clock, so it wraps about every 39.8 seconds; the top
// two bits of the word stay 0.
void tsmux_put_ats(tsmux_ctx* c) { ts_put_be32(c, static_cast<uint32_t>(c->pcr) & 0x3fffffffu); }

int tsmux_write_pat(fmt_movie_t*, tsmux_ctx* c) {
  // Lists program 0 at PID 0x001f and program 1 at PID 0x0100, the PIDs the SIT and PMT writers
  // use. The length byte 0x11 is 17, the 20 bytes with CRC less the first three, and must change
  // with the table.
  uint8_t s[24] = {0x00, 0xb0, 0x11, 0x00, 0x00, 0xc1, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x1f, 0x00, 0x01, 0xe1, 0x00};
  put_section(c, TS_PID_PAT, c->pat_pes, s, add_crc(s, 16));
  psi_done(c, c->pat_pes);
  return 0;
}

int tsmux_write_sit(fmt_movie_t*, tsmux_ctx* c) {
  uint8_t s[32] = {0x7f, 0xf0, 0x19, 0xff, 0xff, 0xc1, 0x00, 0x00, 0xf0, 0x0a, 0x63, 0x08,
                   0xc0, 0xaf, 0xc8, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 0x80, 0x00};
  put_section(c, TS_PID_SIT, c->sit_pes, s, add_crc(s, 24));
  psi_done(c, c->sit_pes);
  return 0;
}

int tsmux_write_pcr(fmt_movie_t*, tsmux_ctx* c) {
  // The packet has an adaptation field and no payload, and such packets do not advance the
  // continuity counter, so 0 is written whatever psi_done counts.
  put_header(c, TS_PID_PCR, false, 2, 0);
  // The field length 0xb7 is 183: one flag byte, six of PCR and 176 of stuffing fill the packet
  // after the header and this byte.
  ts_put_u8(c, 0xb7);
  ts_put_u8(c, 0x10);
  // The 27 MHz clock is split into a 90 kHz base of 33 bits and a remainder of 0 to 299. A clock
  // of 27000000 gives base 90000 and remainder 0, written as 00 00 AF C8 7E 00.
  const uint64_t base = c->pcr / 300;
  const uint32_t ext = static_cast<uint32_t>(c->pcr % 300);
  ts_put_be32(c, static_cast<uint32_t>(base >> 1));
  ts_put_u8(c, static_cast<uint32_t>((base & 1) << 7 | 0x7e | (ext >> 8)));
  ts_put_u8(c, ext & 0xff);
  put_stuffing(c, 176);
  psi_done(c, c->pcr_pes);
  return 0;
}

// Appends the entries in order through n and patches the length last. The result must fit the 183
// bytes put_section has for it: captions, AC-3 and four GPS tracks come to 138 bytes before any
// extra registration bytes.
uint32_t tsmux_pmt_section(const fmt_movie_t* m, const tsmux_ctx* c, bool ts_form, uint8_t* s) {
  const tsmux_module_t& mod = tsmux_module;
  uint32_t n = 0;
  auto b = [&](uint32_t v) { s[n++] = static_cast<uint8_t>(v); };
  const bool cap = c->caption != 0;
  const bool interlaced = m->mode != 1;
  uint32_t tick = tsmux_tick_180k(m);
  // The TS form gives the field rate of interlaced video, the AVCHD form the frame rate. For 1080
  // lines interlaced with a tick of 6006, the byte is 0x44 in the AVCHD form and 0x47 in the TS
  // form, where the tick becomes 3003.
  if (ts_form && interlaced) tick /= 2;
  const uint32_t vf = tsmux_video_format(m->height, interlaced) << 4 | tsmux_frame_rate_code(tick);
  const uint32_t extra = ts_form ? (mod.extra_reg_len & 0xffu) : 0;
  for (uint32_t v : {0x02u, 0xb0u, 0u, 0x00u, 0x01u, 0xc1u, 0u, 0u, 0xf0u, 0x01u, 0xf0u, 0x0cu}) b(v);
  for (uint32_t v : {0x05u, 0x04u, 0x48u, 0x44u, 0x4du, 0x56u, 0x88u, 0x04u, 0x0fu, 0xffu, 0xfcu, 0xfcu}) b(v);
  if (m->video_present) {
    b(0x1b), b(0xf0), b(0x11), b(0xf0);
    // The descriptor bytes of this entry: the registration descriptor is 2 + 8 bytes in the AVCHD
    // form and 2 + 16 + extra in the TS form, and the caption descriptor adds 8. This length, the
    // one in the next line and the bytes written below must change together.
    b(ts_form ? (cap ? 0x1a : 0x12) + extra : (cap ? 0x12 : 0x0a));
    b(0x05), b(ts_form ? 0x10 + extra : 0x08);
    for (uint32_t v : {0x48u, 0x44u, 0x4du, 0x56u, 0xffu, 0x1bu}) b(v);
    b(vf);
    b(m->aspect_x == 16 ? 0x3f : 0x2f);
    if (ts_form) {
      b(m->M), b(m->N), b(m->gop_type), b(m->idr_interval);
      b(0), b(0), b(0), b(0);
      for (uint32_t i = 0; i < extra; ++i) b(mod.extra_reg[i]);
    }
    if (cap)
      for (uint32_t v : {0x86u, 0x06u, 0xe1u, 0x45u, 0x4eu, 0x47u, 0x7eu, 0x7fu}) b(v);
  }
  if (m->audio_type == TSMUX_AUDIO_AC3) {
    const uint32_t sr = m->audio_rate == 32000 ? 0x44 : m->audio_rate == 44100 ? 0x24 : 0x04;
    for (uint32_t v : {0x81u, 0xf1u, 0x00u, 0xf0u, 0x0eu, 0x05u, 0x04u, 0x41u, 0x43u, 0x2du, 0x33u, 0x81u, 0x06u}) b(v);
    b(sr), b(0x28), b(m->audio_channels * 2), b(0), b(0x0f), b(0);
  } else if (m->audio_type == FMT_AUDIO_PCM) {
    const uint32_t ch = m->audio_channels == 1 ? 1 : m->audio_channels == 2 ? 3 : 6;
    const uint32_t rc = m->audio_rate == 48000 ? 1 : m->audio_rate == 96000 ? 4 : 5;
    for (uint32_t v : {0x80u, 0xf1u, 0x00u, 0xf0u, 0x0au, 0x05u, 0x08u, 0x48u, 0x44u, 0x4du, 0x56u, 0xffu, 0x80u}) b(v);
    b(ch << 4 | rc), b(0x7f);
  } else if (ts_form && m->audio_type == FMT_AUDIO_AAC) {
    for (uint32_t v : {0x0fu, 0xf1u, 0x00u, 0xf0u, 0x00u}) b(v);
  }
  if (ts_form) {
    for (uint32_t i = 0; i < c->misc_count && i < TS_MISC; ++i) {
      const tsmux_misc_t& g = c->misc[i];
      if (!g.used) continue;
      b(mod.gps_type), b(0xe0 | mod.gps_pid >> 8), b(mod.gps_pid & 0xff), b(0xf0), b(0x0a);
      b(mod.gps_type), b(8);
      b(g.interval >> 24), b(g.interval >> 16), b(g.interval >> 8), b(g.interval);
      b('g'), b('p'), b('s'), b(' ');
    }
  }
  // The length counts what follows its own field, CRC included, and has to be set before add_crc
  // runs. An AVCHD section with video and AC-3 but no captions has n = 58, so 59 is stored and 62
  // bytes are returned.
  s[2] = static_cast<uint8_t>(n + 4 - 3);
  return add_crc(s, n);
}

namespace {

int write_pmt(fmt_movie_t* m, tsmux_ctx* c, bool ts_form) {
  uint8_t s[184];
  const uint32_t n = tsmux_pmt_section(m, c, ts_form, s);
  put_section(c, TS_PID_PMT, c->pmt_pes, s, n);
  psi_done(c, c->pmt_pes);
  return 0;
}

}  // namespace

int avchd_write_pmt(fmt_movie_t* m, tsmux_ctx* c) { return write_pmt(m, c, false); }
int tsmux_write_pmt_ts(fmt_movie_t* m, tsmux_ctx* c) { return write_pmt(m, c, true); }

void tsmux_write_null(tsmux_ctx* c) {
  // The continuity counter is passed as it stands and not advanced here. The packet still counts
  // in pktcnt, which numbers the packets for the entry points.
  put_header(c, TS_PID_NULL, false, 1, c->null_cc);
  put_stuffing(c, TS_STUFF);
  ++c->pktcnt;
}

int avchd_write_table_packets(tsmux_ctx* c, fmt_movie_t* m) {
  // All four states must exist and their handlers be registered before this call.
  tsmux_pid_t* const order[4] = {c->pat_pes, c->pmt_pes, c->sit_pes, c->pcr_pes};
  for (tsmux_pid_t* st : order) {
    // The stamp is read from the clock before the step below, so it and the PCR packet's own value
    // come from the same pcr.
    tsmux_put_ats(c);
    c->handlers[st->handler](m, c);
    c->pcr += c->packet_period_int;
  }
  return 0;
}

int tsmux_write_video(fmt_movie_t* m, tsmux_ctx* c) {
  tsmux_par_t* t = c->video_pes;
  if (t == nullptr) return TS_ST_END;
  const uintptr_t start = ring_start(m->video_base);
  // The limit is the address of the ring's last byte, hence the + 1 for an exclusive end.
  const uintptr_t end = start + (m->video_limit - m->video_base + 1);
  // Nothing is left of the previous picture, so a new one is loaded. Every early return in this
  // block comes before any packet byte is written.
  if (t->left == 0) {
    int r = 0;
    uint32_t at = 0;
    const bits_info_t* d = next_untaken(m, m->video_obj, c->peek_limit, m->video_class, &r, &at);
    if (d == nullptr) return r;
    // The end mark is not taken here, so a repeated call finds it again and ends again.
    if (d->eos()) {
      m->vdts = MAX_TIMESTAMP;
      t->next_pcr = MAX_TIMESTAMP;
      return TS_ST_END;
    }
    const uint32_t type = d->type();
    // The limits are tested only at an IDR picture and only after at least one picture, so the
    // next file can start on an IDR. The picture stays untaken for that file.
    if (type == BITS_TYPE_IDR && m->vcount > 0) {
      const uint32_t kb = static_cast<uint32_t>(m->p_sink->length(m->sink) >> 10);
      // The top bit of size_limit is a flag set when the file is full, so it is masked off. The
      // rest is in KiB, with 0 for no limit: 4096 means 4 MiB.
      const uint32_t limit_kb = m->size_limit & 0x7fffffffu;
      if (m->vcount >= c->frame_limit || (limit_kb != 0 && kb >= limit_kb)) {
        c->frame_limit = 0xffffffffu;
        m->size_limit |= 0x80000000u;
        return TS_ST_FULL;
      }
    }
    const bits_info_t* after = mw_frame_peek(m->frames, m->video_obj, at + 1);
    if (after != nullptr && after->eos()) c->last_video = 1;
    const int64_t ext = fmt_mux_extend_ts(&m->ts, d->pts);
    const bool first_frame = t->packets == 0;
    // Set before the time stamp below uses it, so the first picture lands exactly on vdts_ini.
    if (first_frame) m->first_pts = static_cast<uint64_t>(ext);
    t->desc = d;
    t->size = t->left = d->size();
    t->frame_class = type | (d->first_field() ? 0x100u : 0u);
    t->rp = fmt_frame_ptr(d, m->video_base, start);
    // pktcnt has not yet counted this picture's first packet, so it is that packet's number from
    // 0. It is kept for the entry point, which is added only after the last packet.
    t->spn = c->pktcnt;
    // The difference is signed because a picture may be shown before the first one coded. With a
    // first PTS of 10000 and vdts_ini 9000, a picture at 13003 gets 12003 and one at 7000 gets
    // 6000.
    t->pts = static_cast<uint64_t>(ext - static_cast<int64_t>(m->first_pts)) + m->vdts_ini;
    t->complete = 0;
    t->aud = tsmux_module.insert_aud != 0;
    // The delimiter's picture type in the top three bits and a stop bit: 0x10 for I, 0x30 for P
    // and 0x50 for B pictures.
    t->tt = (type == 1 || type == 2) ? 0x10 : type == 4 ? 0x50 : 0x30;
    if (first_frame) {
      // The clip's IN time (45 kHz): the first picture shown, the first
      // one coded when the first GOP starts with its anchor, else the
      // leading B pictures before it.
      const double lead = (m->M > 0 ? m->M - 1 : 0) * m->vframe_dur;
      // The test keeps the unsigned subtraction from wrapping. With M = 3, a frame of 3003 and a
      // PTS of 9009, the lead is 6006 and the IN time is 3003 / 2 = 1501.
      const uint64_t in = static_cast<double>(t->pts) > lead ? t->pts - static_cast<uint64_t>(lead) : 0;
      c->intime = static_cast<uint32_t>((m->gop_offset == 1 ? t->pts : in) / 2);
    }
    // B pictures are left out because they are shown before an anchor already packed and would
    // move the cut back.
    if (type != 4) c->audio_cut = t->pts + static_cast<uint64_t>(m->vframe_dur);
    pes_header(m, t, t->pts, m->vdts);
    // Queued in 27 MHz ticks, the unit of pcr, hence the factor 300. The index wraps from 127 to
    // 0.
    t->au_dts[t->wi] = m->vdts * 300;
    t->au_size[t->wi] = t->size;
    t->wi = static_cast<uint16_t>((t->wi + 1) % TS_RING);
  }
  uint8_t cc = static_cast<uint8_t>(t->cc);
  pack(m, c, t, TS_PID_VIDEO, start, end, &cc);
  t->cc = cc;
  if (t->left == 0) {
    t->complete = 1;
    const bits_info_t* d = t->desc;
    // Masks off the first-field flag 0x100 to get the bare picture type back.
    const uint32_t type = t->frame_class & 7u;
    m->last_pts = t->pts;
    // Taken only now, since its bytes in the ring were needed until the last packet was filled.
    mw_frame_take(m->frames, m->video_obj, d);
    t->desc = nullptr;
    if (type == 1 || type == 2) {
      const int r = tsmux_ep_add(m, c, t->pts, t->spn);
      // A failed entry point returns before tsmux_video_done, so the video time stamps stay where
      // they are although the packet is in the buffer.
      if (r < 0) return r;
    }
    tsmux_video_done(m, c, t);
  }
  return 0;
}

int tsmux_write_audio(fmt_movie_t* m, tsmux_ctx* c) {
  tsmux_par_t* t = c->audio_pes;
  if (t == nullptr) return TS_ST_END;
  const uintptr_t start = ring_start(m->audio_base);
  const uintptr_t end = start + (m->audio_limit - m->audio_base + 1);
  if (t->left == 0) {
    int r = 0;
    uint32_t at = 0;
    const bits_info_t* d = next_untaken(m, m->audio_obj, 0, 0xffffffffu, &r, &at);
    if (d == nullptr) return r;
    if (d->eos()) {
      m->adts = MAX_TIMESTAMP;
      t->next_pcr = MAX_TIMESTAMP;
      return TS_ST_END;
    }
    t->desc = d;
    t->size = t->left = d->size();
    t->rp = fmt_frame_ptr(d, m->audio_base, start);
    // Audio time comes from the running adts and not from the frame's own stamp, so
    // tsmux_audio_done must move adts on after each frame and before the next is loaded.
    t->pts = m->adts;
    t->complete = 0;
    t->aud = 0;
    pes_header(m, t, t->pts, t->pts);
    t->au_dts[t->wi] = m->adts * 300;
    t->au_size[t->wi] = t->size;
    t->wi = static_cast<uint16_t>((t->wi + 1) % TS_RING);
  }
  uint8_t cc = static_cast<uint8_t>(t->cc);
  pack(m, c, t, TS_PID_AUDIO, start, end, &cc);
  t->cc = cc;
  if (t->left == 0) {
    t->complete = 1;
    mw_frame_take(m->frames, m->audio_obj, t->desc);
    t->desc = nullptr;
    tsmux_audio_done(m, c);
  }
  return 0;
}

int tsmux_write_gps(fmt_movie_t* m, tsmux_ctx* c) {
  tsmux_misc_t* g = nullptr;
  for (auto& x : c->misc)
    if (x.used && x.handler == c->next_track) g = &x;
  if (g == nullptr) {
    printk("GPS track maybe not register in TS");
    return TS_ST_END;
  }
  const fmt_misc_track_t& mt = m->misc[g->index];
  const uintptr_t start = ring_start(mt.ring_base);
  const uintptr_t end = start + (mt.ring_limit - mt.ring_base + 1);
  if (g->left == 0) {
    int r = 0;
    uint32_t at = 0;
    const bits_info_t* d = next_untaken(m, g->obj, 0, 0xffffffffu, &r, &at);
    if (d == nullptr) return r;
    if (d->eos()) {
      g->next_pcr = MAX_TIMESTAMP;
      return TS_ST_END;
    }
    g->desc = d;
    g->size = g->left = d->size();
    g->rp = fmt_frame_ptr(d, mt.ring_base, start);
    // Three flag bytes and five of PTS precede the sample: 100 bytes of data give a PES length of
    // 108.
    const uint32_t len = g->size + 8;
    uint8_t* h = g->hdr;
    h[0] = 0, h[1] = 0, h[2] = 1, h[3] = 0xbd;
    h[4] = static_cast<uint8_t>(len >> 8), h[5] = static_cast<uint8_t>(len);
    h[6] = 0x85, h[7] = 0x80, h[8] = 5;
    put_pts(h + 9, 2, g->pts);
    g->hdr_len = 14;
  }
  // The GPS sample packs as an access unit of its own.
  tsmux_par_t t{};
  // size is copied as well as left, so pack can still tell the first packet of a sample from a
  // later one. What it changes in left and rp goes back to the track below; its other counts in
  // this temporary are dropped.
  t.size = g->size;
  t.left = g->left;
  t.rp = g->rp;
  t.hdr_len = g->hdr_len;
  std::memcpy(t.hdr, g->hdr, g->hdr_len);
  pack(m, c, &t, tsmux_module.gps_pid, start, end, &g->cc);
  g->left = t.left;
  g->rp = t.rp;
  ++g->packets;
  if (g->left == 0) {
    mw_frame_take(m->frames, g->obj, g->desc);
    g->desc = nullptr;
    ++g->samples;
    g->pts += g->ticks;
  }
  g->next_pcr = c->pcr + g->interval;
  // An unfinished sample is due again at once, so its packets are not spread an interval apart;
  // only a finished one waits for the interval.
  if (g->left != 0) g->next_pcr = c->pcr;
  return 0;
}
