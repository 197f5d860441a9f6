#include "src/mw/formats/exif/jpeg_transcode.h"

#include <cstring>
#include <initializer_list>

#include "src/mw/formats/exif/jpeg_std_tables.h"
#include "src/base/byteorder.h"

namespace {

// A decoder table of the picture (class 0/1, id 0/1).
struct Dec {
  bool loaded;
  uint8_t counts[17];
  int32_t mincode[17], maxcode[17];  // maxcode -1: no codes of the length
  uint16_t valptr[17];
  uint8_t vals[256];
};

// A standard encoder table.
struct Enc {
  uint32_t code[256];
  uint8_t len[256];
};

struct State {
  uint8_t* pic;
  uint32_t src;   // read position in the picture
  uint32_t end;   // the picture's size: nothing is read from there on
  uint32_t bits;  // upcoming input bits, left-aligned
  int nbits;
  uint32_t mcu_total, mcu_done, since_restart, restart, rst_no;
  uint32_t acc;  // output bits, right-aligned
  int acc_bits;
  uint8_t* ring;
  uint32_t ring_size, wr, pending;  // pending bytes end at wr
  uint32_t dst, dst_limit;
  bool (*handler)();
  uint8_t dc_tab[3], ac_tab[3];
  bool failed;
};

Dec g_dec[2][2];
Enc g_enc[2][2];
bool g_tables = false;
State g;

void build_enc(Enc& e, const uint8_t* t) {
  for (auto& l : e.len) l = 48;
  uint32_t code = 0, k = 16;
  for (uint32_t len = 1; len <= 16; ++len) {
    for (uint32_t i = 0; i < t[len - 1]; ++i, ++k) {
      e.code[t[k]] = code++;
      e.len[t[k]] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
}

bool load_table(const uint8_t* p, uint32_t n, uint32_t* used) {
  if (n < 17) return false;
  const uint32_t cls = p[0] >> 4, id = p[0] & 15;
  if (cls > 1 || id > 1) return false;
  Dec& d = g_dec[cls][id];
  uint32_t total = 0;
  for (int l = 1; l <= 16; ++l) total += d.counts[l] = p[l];
  if (total > 256 || 17 + total > n) return false;
  std::memcpy(d.vals, p + 17, total);
  int32_t code = 0;
  uint16_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    d.valptr[l] = k;
    d.mincode[l] = code;
    code += d.counts[l];
    k = static_cast<uint16_t>(k + d.counts[l]);
    d.maxcode[l] = d.counts[l] ? code - 1 : -1;
    if (code > (1 << l)) return false;  // not a prefix code
    code <<= 1;
  }
  d.loaded = true;
  *used = 17 + total;
  return true;
}

// Input bits: FF 00 gives FF; in front of a marker one bits.
void fill() {
  while (g.nbits <= 24) {
    uint32_t b = 0xff;
    if (g.src + 1 >= g.end) {
      // past the picture: one bits, as in front of a marker
    } else if (g.pic[g.src] != 0xff) {
      b = g.pic[g.src++];
    } else if (g.pic[g.src + 1] == 0x00) {
      g.src += 2;
    }
    g.bits |= b << (24 - g.nbits);
    g.nbits += 8;
  }
}
uint32_t take(int n) {
  if (n == 0) return 0;
  fill();
  const uint32_t v = g.bits >> (32 - n);
  g.bits <<= n;
  g.nbits -= n;
  return v;
}

void out_byte(uint32_t b) {
  if (g.pending >= g.ring_size) {
    g.failed = true;
    return;
  }
  g.ring[g.wr] = static_cast<uint8_t>(b);
  g.wr = (g.wr + 1) & (g.ring_size - 1);
  ++g.pending;
}
void put_bits(uint32_t v, int n) {
  if (n == 0) return;
  g.acc = (g.acc << n) | (v & ((1u << n) - 1));
  g.acc_bits += n;
  while (g.acc_bits >= 8) {
    const uint32_t b = (g.acc >> (g.acc_bits - 8)) & 0xff;
    g.acc_bits -= 8;
    out_byte(b);
    if (b == 0xff) out_byte(0);
  }
}
void jpeg_transcode_flush_bits() {
  if (g.acc_bits > 0) put_bits(0x7f, 8 - g.acc_bits);
  g.acc = 0;
  g.acc_bits = 0;
}

int decode(const Dec& d) {
  int32_t code = 0;
  for (int l = 1; l <= 16; ++l) {
    code = (code << 1) | static_cast<int32_t>(take(1));
    if (d.maxcode[l] >= 0 && code <= d.maxcode[l]) return d.vals[d.valptr[l] + (code - d.mincode[l])];
  }
  return -1;
}

bool jpeg_transcode_block(int comp) {
  const Dec& dd = g_dec[0][g.dc_tab[comp]];
  const Dec& ad = g_dec[1][g.ac_tab[comp]];
  const Enc& de = g_enc[0][comp == 0 ? 0 : 1];
  const Enc& ae = g_enc[1][comp == 0 ? 0 : 1];
  int s = decode(dd);
  if (s < 0 || s > 11 || de.len[s] > 16) return false;
  put_bits(de.code[s], de.len[s]);
  put_bits(take(s), s);
  for (int k = 1; k < 64;) {
    s = decode(ad);
    if (s < 0 || ae.len[s] > 16) return false;
    put_bits(ae.code[s], ae.len[s]);
    const int extra = s & 15;
    put_bits(take(extra), extra);
    if (s == 0x00) break;
    k += (s >> 4) + 1;
  }
  return true;
}

// Finished output to the destination, never past the input read so far.
bool move(bool all) {
  while (g.pending > 0) {
    uint32_t n = g.pending;
    if (!all) {
      const uint32_t lag = g.src > g.dst + 8 ? g.src - g.dst - 8 : 0;
      if (n > lag) n = lag;
      if (n < g.ring_size / 1024 && n < g.pending) return true;
    }
    if (n == 0) return true;
    const uint32_t rd = (g.wr - g.pending) & (g.ring_size - 1);
    const uint32_t first = n < g.ring_size - rd ? n : g.ring_size - rd;
    if (g.dst + n > g.dst_limit) return false;
    std::memmove(g.pic + g.dst, g.ring + rd, first);
    std::memmove(g.pic + g.dst + first, g.ring, n - first);
    g.dst += n;
    g.pending -= n;
    if (!all) return true;
  }
  return true;
}

// The MCU handlers by the luma sampling: four, two or one luma blocks,
// then one Cb and one Cr block.
bool luma_then_chroma(int luma) {
  for (int i = 0; i < luma; ++i)
    if (!jpeg_transcode_block(0)) return false;
  return jpeg_transcode_block(1) && jpeg_transcode_block(2);
}
bool jpeg_transcode_mcu_221() { return luma_then_chroma(4); }
bool jpeg_transcode_mcu_211() { return luma_then_chroma(2); }
bool jpeg_transcode_mcu_111() { return luma_then_chroma(1); }
bool jpeg_transcode_mcu_121() { return luma_then_chroma(2); }

bool jpeg_transcode_mcu() {
  if (!g.handler()) return false;
  ++g.mcu_done;
  if (g.restart != 0 && ++g.since_restart == g.restart && g.mcu_done < g.mcu_total) {
    // The input's RST marker: drop the bits before it.
    g.bits = 0;
    g.nbits = 0;
    while (g.src + 1 < g.end && g.pic[g.src] == 0xff && g.pic[g.src + 1] == 0xff) ++g.src;
    if (g.src + 1 < g.end && g.pic[g.src] == 0xff && (g.pic[g.src + 1] & 0xf8) == 0xd0) g.src += 2;
    jpeg_transcode_flush_bits();
    out_byte(0xff);
    out_byte(0xd0 + g.rst_no);
    g.rst_no = (g.rst_no + 1) & 7;
    g.since_restart = 0;
  }
  return !g.failed && move(false);
}

void put_segment(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out_byte(p[i]);
}

// The scan: three components 1-3 with table ids 0 and 1.
bool jpeg_transcode_parse_sos(const jpeg_seg_info_t* seg) {
  const uint8_t* sos = g.pic + seg->sos_pos;
  if (seg->sos_len != 12 || sos[4] != 3) return false;
  for (int c = 0; c < 3; ++c) {
    const uint8_t id = sos[5 + 2 * c], t = sos[6 + 2 * c];
    if (id < 1 || id > 3 || (t >> 4) > 1 || (t & 15) > 1) return false;
    g.dc_tab[c] = t >> 4;
    g.ac_tab[c] = t & 15;
  }
  return true;
}

// Every table of every DHT segment into the decoder tables.
bool jpeg_transcode_load_dht(const jpeg_seg_info_t* seg) {
  for (uint32_t i = 0; i < seg->dht_count; ++i) {
    const uint8_t* p = g.pic + seg->dht_pos[i] + 4;
    uint32_t left = seg->dht_len[i] - 2, used = 0;
    while (left > 0) {
      if (!load_table(p, left, &used)) return false;
      p += used;
      left -= used;
    }
  }
  for (int c = 0; c < 3; ++c)
    if (!g_dec[0][g.dc_tab[c]].loaded || !g_dec[1][g.ac_tab[c]].loaded) return false;
  return true;
}

// The standard DHT: length 0x1a2 and the four tables.
void jpeg_transcode_put_dht() {
  static const uint8_t kDht[4] = {0xff, 0xc4, 0x01, 0xa2};
  put_segment(kDht, 4);
  for (uint32_t cid : {0x00u, 0x01u, 0x10u, 0x11u}) {
    out_byte(cid);
    put_segment(jpeg_std::table(cid), jpeg_std::table_len(cid));
  }
}

// SOI, the DQTs and the SOF as they are, the DRI, the standard DHT, the
// fixed SOS.
void jpeg_transcode_put_header(const jpeg_seg_info_t* seg) {
  out_byte(0xff);
  out_byte(0xd8);
  for (uint32_t i = 0; i < seg->dqt_count; ++i) put_segment(g.pic + seg->dqt_pos[i], seg->dqt_len[i] + 2);
  put_segment(g.pic + seg->sof_pos, seg->sof_len + 2);
  if (seg->dri_len) {
    put_segment(g.pic + seg->dri_pos, seg->dri_len + 2);
    g.restart = load_be16(g.pic + seg->dri_pos + 4);
  }
  jpeg_transcode_put_dht();
  static const uint8_t kSos[14] = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00};
  put_segment(kSos, 14);
}

// The input from the byte after the source's SOS; the handler by the
// sampling.
bool jpeg_transcode_start_scan(const jpeg_seg_info_t* seg) {
  g.src = seg->sos_pos + seg->sos_len + 2;
  g.bits = 0;
  g.nbits = 0;
  fill();
  g.handler = seg->h == 2 && seg->v == 2   ? jpeg_transcode_mcu_221
              : seg->h == 2                ? jpeg_transcode_mcu_211
              : seg->h == 1 && seg->v == 1 ? jpeg_transcode_mcu_111
                                           : jpeg_transcode_mcu_121;
  return g.ring_size >= 1024;
}

}  // namespace

void jpeg_transcode_init_tables() {
  build_enc(g_enc[0][0], jpeg_std::kDcLuma);
  build_enc(g_enc[0][1], jpeg_std::kDcChroma);
  build_enc(g_enc[1][0], jpeg_std::kAcLuma);
  build_enc(g_enc[1][1], jpeg_std::kAcChroma);
  g_tables = true;
}

int jpeg_transcode_setup(uint8_t* pic, uint8_t* work, uint32_t work_size, uint32_t dst_limit,
                         const jpeg_seg_info_t* seg) {
  if (!g_tables) jpeg_transcode_init_tables();
  if (work_size <= 0x3ff || pic == nullptr || seg == nullptr) return -1;
  g = State{};
  std::memset(g_dec, 0, sizeof g_dec);
  g.pic = pic;
  g.end = seg->size;
  if (seg->sos_pos + 14 > seg->size || seg->dht_count == 0) return -1;
  if (!jpeg_transcode_parse_sos(seg) || !jpeg_transcode_load_dht(seg)) return -1;
  const uint32_t mw = seg->h == 2 ? 16 : 8, mh = seg->v == 2 ? 16 : 8;
  g.mcu_total = ((seg->width + mw - 1) / mw) * ((seg->height + mh - 1) / mh);
  uint32_t ring = 1024;
  while (ring * 2 <= work_size) ring *= 2;
  g.ring = work;
  g.ring_size = ring;
  g.dst_limit = dst_limit;
  jpeg_transcode_put_header(seg);
  g.dst = 0;
  if (!jpeg_transcode_start_scan(seg)) return -1;
  return g.failed ? -1 : 0;
}

int jpeg_transcode_run_slice(uint32_t shift) {
  uint32_t n = g.mcu_total >> shift;
  if (n == 0) n = 1;
  for (uint32_t i = 0; i < n && g.mcu_done < g.mcu_total; ++i)
    if (!jpeg_transcode_mcu()) return -1;
  return 0;
}

int jpeg_transcode_finish() {
  while (g.mcu_done < g.mcu_total)
    if (!jpeg_transcode_mcu()) return -1;
  jpeg_transcode_flush_bits();
  out_byte(0xff);
  out_byte(0xd9);
  if (g.failed || !move(true) || g.dst == 0) return -1;
  return static_cast<int>(g.dst);
}
