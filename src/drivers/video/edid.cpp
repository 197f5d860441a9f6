// E-EDID reader and parser (see edid.h).
#include "src/drivers/video/edid.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_dev.h"

namespace {

// A checked view of one 128-byte block: reads outside it give 0.
struct block_view {
  // The view borrows the pointer and does not test it for null, so a caller checks first that the
  // block exists, as edid_parse_cea does.
  const uint8_t* b;
  uint8_t at(uint32_t i) const { return i < EDID_BLOCK ? b[i] : 0; }
};

// Reads block n of the E-EDID (segment n / 2, offset 128 (n % 2)) into dst:
// 0, or -1 after a bad checksum (block 0 is tried in segment 1 as well).
int read_block(hdmi_sink_t* s, uint32_t segment, uint32_t offset, uint8_t* dst, bool retry) {
  // The reader gives the sum of the block's 128 bytes modulo 256. A valid block adds up to 0, so
  // any other value counts as a failed read.
  uint8_t sum = uint8_t(vout_dev_read_edid_block(s->channel, segment, offset, dst));
  if (sum != 0 && retry) {
    // Overwriting the parameter makes the message below name segment 1, the one tried last.
    segment = 1;
    sum = uint8_t(vout_dev_read_edid_block(s->channel, segment, offset, dst));
  }
  if (sum == 0) return 0;
  // The bytes in dst stay as they were read. edid_read sets a block's pointer only after success,
  // and the parser goes by the pointers, so this block is not parsed.
  s->error = EDID_ERR_READ;
  s->state = 0x10;
  printk("E-EDID chksum error at segment pointer %u, offset 0x%02x", unsigned(segment), unsigned(offset));
  return -1;
}

// VIC 33, a 25 Hz format, counts as well, while 32 (24 Hz) and 34 (30 Hz) do not.
bool is_50hz_vic(uint32_t v) { return (v >= 17 && v <= 31) || v == 33 || (v >= 37 && v <= 45) || (v >= 52 && v <= 55); }

// VIC -> capability bit.
struct cap_row {
  // lo and hi are both inside the range, and bit is a bit number, not a mask. The ranges do not
  // overlap, so the order of the rows has no effect.
  uint8_t lo, hi;
  uint8_t bit;
};
// Several VICs may share a bit: 2, 3, 14 and 15 all set bit 2, so the flag tells the format but
// not the aspect ratio.
const cap_row kCaps[] = {{16, 16, 0}, {4, 4, 1},   {2, 3, 2},    {14, 15, 2},  {5, 5, 3},
                         {17, 18, 4}, {29, 30, 4}, {6, 13, 5},   {21, 28, 6},  {19, 19, 7},
                         {20, 20, 8}, {31, 31, 9}, {32, 32, 10}, {33, 33, 11}, {34, 34, 12}};

// The bit numbers must agree with kCaps. A capability added there without a row here would be set
// but not logged.
const struct {
  uint8_t bit;
  const char* text;
} kCapLog[] = {
    {5, "Video cap : HDMI_VO_480I"},    {2, "Video cap : HDMI_VO_480P"},     {1, "Video cap : HDMI_VO_720P"},
    {3, "Video cap : HDMI_VO_1080I"},   {0, "Video cap : HDMI_VO_1080P"},    {6, "Video cap : HDMI_VO_576I"},
    {4, "Video cap : HDMI_VO_576P"},    {7, "Video cap : HDMI_VO_720P50"},   {8, "Video cap : HDMI_VO_1080I50"},
    {9, "Video cap : HDMI_VO_1080P50"}, {10, "Video cap : HDMI_VO_1080P24"}, {11, "Video cap : HDMI_VO_1080P25"},
    {12, "Video cap : HDMI_VO_1080P30"}};

// A slot is free while either active size is 0, so there is no separate count to keep. Slots fill
// in call order, and a full table gives NULL, on which the callers drop the timing.
hdmi_dtd_t* free_slot(hdmi_sink_t* s) {
  for (hdmi_dtd_t& d : s->dtd)
    if (d.h_active == 0 || d.v_active == 0) return &d;
  return nullptr;
}

// Offset of the detailed timings in a CEA-861 extension, kept inside the
// block (4..127); a value outside means no data blocks and no timings.
uint32_t cea_dtd_offset(block_view v) {
  // Byte 2 holds the offset. 0x20 leaves bytes 4 to 31 for data blocks; 0 or 200 is replaced by 4,
  // which gives the data block loop in edid_parse_cea nothing to walk.
  const uint32_t d = v.at(2);
  return d >= 4 && d < EDID_BLOCK ? d : 4;
}

// The block of extension n (1: block 1 or 2, 2: block 3), or NULL.
uint8_t* cea_block(hdmi_sink_t* s, uint32_t n) {
  // With one extension the CEA data is in block 1; with more, block 1 is the block map and the
  // data starts in block 2. edid_parse must therefore set cea_in_block1 before it calls
  // edid_parse_cea.
  if (n == 2) return s->block3_ptr;
  if (s->cea_in_block1) return s->cea_ptr;
  return s->block2_ptr;
}

// The identifier is stored in the order it is sent, low byte first: 03 0c 00 stands for HDMI's
// 0x000c03.
bool hdmi_signature(const hdmi_sink_t* s) {
  return s->vsdb_oui[0] == 0x03 && s->vsdb_oui[1] == 0x0c && s->vsdb_oui[2] == 0x00;
}

void log_descriptor(const uint8_t* d) {
  // A detailed timing has a nonzero pixel clock in bytes 0 and 1; a monitor descriptor has zeros
  // there and in byte 4.
  if (d[0] || d[1] || d[4]) {
    printk("This is not a monitor descriptor");
    return;
  }
  // The text of a string descriptor: bytes 5-17, ended by a line feed.
  char text[14];
  // At most 13 characters are copied, which leaves text[13] for the terminator when the sink sends
  // no line feed.
  uint32_t n = 0;
  for (; n < 13 && d[5 + n] != 0x0a; ++n) text[n] = char(d[5 + n]);
  text[n] = 0;
  const uint8_t tag = d[3];
  const char* what = nullptr;
  switch (tag) {
    case 0xff: what = "Monitor serial no"; break;
    case 0xfe: what = "Ascii string"; break;
    case 0xfd: what = "Monitor range limits"; break;
    case 0xfc: what = "Monitor name"; break;
    default: break;
  }
  if (what) {
    printk("%s", what);
    printk("%s", text);
  } else if (tag == 0xfb) {
    printk("Additinal color point data");
  } else if (tag == 0xfa) {
    printk("Additinal standard timing descriptor");
  } else if (tag >= 0x11) {
    // Tags 0x11 to 0xf9 end up here, because the known ones from 0xfa up were taken by the tests
    // before.
    printk("Undefined");
  } else if (tag == 0x10) {
    printk("Dummy descriptor");
  } else {
    printk("Manufacturer defined descriptors");
  }
}

// at is the index of the data block's header byte and len its payload length. The caller has
// already checked that the block ends before the detailed timings.
void parse_vsdb(hdmi_sink_t* s, block_view v, uint32_t at, uint32_t len) {
  // Payload bytes 0..len-1 are v[at + 1 ..]; nothing past the block's end.
  const uint32_t end = at + 1 + len;
  // With at = 4 and len = 6, end is 11: byte(5) reads v[10] and byte(6) gives 0, so a short
  // payload reads as zeros.
  auto byte = [&](uint32_t i) -> uint8_t { return at + 1 + i < end ? v.at(at + 1 + i) : 0; };
  for (uint32_t i = 0; i < 3; ++i) s->vsdb_oui[i] = byte(i);
  s->phys_addr[0] = byte(3);
  s->phys_addr[1] = byte(4);
  if (len < 5) {
    printk("Illegal length!");
    // An identifier of ff ff ff cannot pass hdmi_signature, so a block too short for a physical
    // address does not make the sink an HDMI one.
    s->vsdb_oui[0] = s->vsdb_oui[1] = s->vsdb_oui[2] = 0xff;
  }
  if (len < 6) {
    printk("No extension fields in VSDB");
    return;
  }
  hdmi_vsdb_t& x = s->vsdb;
  // Clearing first matters because of the early returns below: fields this sink does not send read
  // 0 instead of keeping older values.
  memset(&x, 0, sizeof x);
  uint32_t p = 5;  // payload index of VSDB byte 6
  x.flags = byte(p++);
  x.max_tmds = byte(p++);
  x.latency = byte(p++);
  // p is 8 here, so a payload of 6 or 7 bytes ends with the fields above, the absent ones being 0.
  if (p > len) return;
  // The latency bytes exist only when flagged, and everything after them moves accordingly:
  // s3d_flags is payload byte 8 with neither flag set and byte 12 with bits 7 and 6 both set.
  if (x.latency & 0x80) {
    x.video_latency = byte(p++);
    x.audio_latency = byte(p++);
    if (x.latency & 0x40) {
      x.i_video_latency = byte(p++);
      x.i_audio_latency = byte(p++);
    }
  }
  if (!(x.latency & 0x20) || p >= len) return;
  x.s3d_flags = byte(p++);
  x.lengths = byte(p++);
  // A lengths byte of 0x25 means one HDMI VIC followed by 5 bytes of 3D data.
  const uint32_t vic_len = x.lengths >> 5;
  const uint32_t s3d_len = x.lengths & 0x1fu;
  for (uint32_t i = 0; i < vic_len && p < len; ++i, ++p)
    if (i < 7) x.hdmi_vic[i] = byte(p);
  if (!(x.s3d_flags & 0x80)) return;
  // The 3D bytes end at the 3D length or at the block's end, whichever
  // comes first.
  uint32_t s3d_end = p + s3d_len;
  if (s3d_end > len) s3d_end = len;
  // With 1 the structure mask goes to all 16 slots, with 2 only to those named by a second mask.
  // For structures 0x0101 and mask 0x0003, slots 0 and 1 get 0x0101 and the others 0.
  const uint32_t multi = (x.s3d_flags >> 5) & 3u;
  if ((multi == 1 || multi == 2) && p + 2 <= s3d_end) {
    x.s3d_structure_all = uint16_t(byte(p) << 8 | byte(p + 1));
    p += 2;
    if (multi == 2 && p + 2 <= s3d_end) {
      x.s3d_mask = uint16_t(byte(p) << 8 | byte(p + 1));
      p += 2;
    }
    for (uint32_t i = 0; i < EDID_S3D_SLOTS; ++i)
      edid_s3d_set_structures(s, i, multi == 1 || (x.s3d_mask >> i) & 1u ? x.s3d_structure_all : 0);
  }
  // The rest are entries for single VICs: slot in the high nibble, structure in the low one, and a
  // detail byte for structures from 8 up. Bytes 0x28 0x10 mean slot 2, structure 8, detail 1. They
  // must come after the masks above, which replace a slot's structures, while these add to them.
  uint32_t pairs = 0;
  while (p < s3d_end) {
    const uint8_t b = byte(p++);
    uint8_t detail = 0;
    if ((b & 0xfu) >= 8) {
      if (p >= s3d_end) break;
      detail = byte(p++);
    }
    edid_s3d_add_structure(s, b >> 4, b & 0xfu, detail >> 4);
    // Only the raw copy stops at 10 entries; the slots are still updated by later ones.
    if (pairs < 10) {
      x.pairs[pairs][0] = b;
      x.pairs[pairs][1] = detail;
      ++pairs;
    }
  }
}

}  // namespace

extern "C" {

// VIC 18 falls in the row 17 to 18 with bit 4 and gives 0x10.
uint32_t edid_vic_cap(uint32_t vic) {
  for (const cap_row& r : kCaps)
    if (vic >= r.lo && vic <= r.hi) return 1u << r.bit;
  return 0;
}

// The caller sets s->channel and clears s->error beforehand: the channel selects the device that
// is read, and an error left over would make edid_parse refuse the new blocks.
int edid_read(hdmi_sink_t* s) {
  s->color_formats = 1;
  // Blocks of an earlier sink never stay behind to be parsed as this one's.
  s->block0_ptr = s->cea_ptr = s->map_ptr = s->block2_ptr = s->block3_ptr = nullptr;
  memset(s->block1, 0, sizeof s->block1);
  memset(s->block2, 0, sizeof s->block2);
  memset(s->block3, 0, sizeof s->block3);
  s->blocks_read = 0;
  if (read_block(s, 0, 0, s->block0, true) < 0) return -1;
  s->block0_ptr = s->block0;
  s->blocks_read = 1;
  // Byte 0x7e is the number of extensions. A single one is taken as the CEA extension itself; with
  // more, block 1 is taken as the block map.
  const uint32_t count = s->block0[0x7e];
  if (count >= 1) {
    if (read_block(s, 0, 0x80, s->block1, false) < 0) return -1;
    s->blocks_read = 2;
    if (count == 1)
      s->cea_ptr = s->block1;
    else
      s->map_ptr = s->block1;
  }
  // Blocks 2 and 3 (the record holds no more): read for two or more
  // extensions; a sink with more than four has its first three here.
  if (count >= 2) {
    if (read_block(s, 1, 0, s->block2, false) < 0) return -1;
    s->block2_ptr = s->block2;
    s->blocks_read = 3;
  }
  if (count >= 3) {
    if (read_block(s, 1, 0x80, s->block3, false) < 0) return -1;
    s->block3_ptr = s->block3;
    s->blocks_read = 4;
  }
  return 0;
}

// A slot stands for a position in the sink's list of VICs, since the 3D masks refer to positions
// and not to VIC numbers. Bit 7 is dropped, so 0x84 is stored as VIC 4; positions from 16 up are
// ignored.
void edid_s3d_set_vic(hdmi_sink_t* s, uint32_t i, uint8_t svd) {
  if (i >= EDID_S3D_SLOTS) return;
  s->s3d[i].vic = svd & 0x7fu;
  printk("VIC[%d] = 0x%02x", int(i), s->s3d[i].vic);
}

void edid_s3d_set_structures(hdmi_sink_t* s, uint32_t i, uint16_t mask) {
  if (i >= EDID_S3D_SLOTS) return;
  s->s3d[i].structures = mask;
  printk("VIC[%d].v3d_struct_modes = 0x%04x", int(i), mask);
}

// Adds to the slot's structures, where edid_s3d_set_structures replaces them.
void edid_s3d_add_structure(hdmi_sink_t* s, uint32_t order, uint32_t structure, uint32_t d) {
  if (order >= EDID_S3D_SLOTS || structure > 15) return;
  hdmi_s3d_t& e = s->s3d[order];
  e.structures = uint16_t(e.structures | 1u << structure);
  if (structure < 8) return;
  // Detail bits 0-3 and 4-7 form two groups. 0 sets both, 1 the low group and 6 the high group; 2
  // to 5 set bits 0 to 3 and 7 to 10 set bits 4 to 7, so 7 gives 0x10. Above 10 the structure is
  // kept without a detail.
  if (d == 0)
    e.detail |= 0x00ffu;
  else if (d == 1)
    e.detail |= 0x000fu;
  else if (d <= 5)
    e.detail = uint16_t(e.detail | 1u << (d - 2));
  else if (d == 6)
    e.detail |= 0x00f0u;
  else if (d <= 10)
    e.detail = uint16_t(e.detail | 1u << (d - 3));
}

uint8_t edid_dtd_to_vic(const hdmi_dtd_t* d) {
  for (uint32_t i = 0; i < 32; ++i) {
    hdmi_timing_t t;
    if (hdmi_get_timing(i, &t) < 0 || t.h_active == 0) continue;
    if (t.h_active != d->h_active || t.h_front != d->h_front) continue;
    // The sink's clock may lie up to 99 units of 10 kHz above the table's but not below: a table
    // value of 7417 accepts 7417 to 7516.
    if (t.pclk > d->pclk || d->pclk - t.pclk > 99) continue;
    const bool il = (t.flags & 4u) != 0;
    // An interlaced height is accepted as lines per field or per frame, so 540 and 1080 both match
    // a 1080-line row.
    if (!d->interlaced ? (!il && t.v_active == d->v_active)
                       : (il && (t.v_active == d->v_active || t.v_active == 2u * d->v_active)))
      return t.vic;
  }
  // Without a match the VIC of table row 0 is returned, so the result alone does not show that a
  // row matched.
  hdmi_timing_t t0;
  hdmi_get_timing(0, &t0);
  return t0.vic;
}

// b must give 18 readable bytes. With all slots taken the timing is dropped silently.
void edid_add_dtd(const uint8_t* b, hdmi_sink_t* s) {
  hdmi_dtd_t* d = free_slot(s);
  if (!d) return;
  memset(d, 0, sizeof *d);
  d->pclk = uint16_t(b[0] | b[1] << 8);
  // Sizes are 12 bits, split into a low byte and a nibble of a shared byte. For 1280 active and
  // 370 blank pixels, b[2] = 0x00, b[3] = 0x72 and b[4] = 0x51 give 0x500 and 0x172.
  d->h_active = uint16_t(b[2] | (b[4] & 0xf0u) << 4);
  d->h_blank = uint16_t(b[3] | (b[4] & 0x0fu) << 8);
  d->v_active = uint16_t(b[5] | (b[7] & 0xf0u) << 4);
  d->v_blank = uint16_t(b[6] | (b[7] & 0x0fu) << 8);
  // b[11] carries the two top bits of four fields: they become bits 8-9 of the horizontal values
  // and bits 4-5 of the vertical ones.
  d->h_front = uint16_t(b[8] | (b[11] & 0xc0u) << 2);
  d->h_sync = uint16_t(b[9] | (b[11] & 0x30u) << 4);
  d->v_front = uint16_t((b[10] >> 4) | (b[11] & 0x0cu) << 2);
  d->v_sync = uint16_t((b[10] & 0x0fu) | (b[11] & 0x03u) << 4);
  d->h_size_mm = uint16_t(b[12] | (b[14] & 0xf0u) << 4);
  d->v_size_mm = uint16_t(b[13] | (b[14] & 0x0fu) << 8);
  d->h_border = b[15];
  d->v_border = b[16];
  d->interlaced = (b[17] >> 7) & 1u;
  d->stereo = (b[17] >> 5) & 3u;
  d->sync_type = (b[17] >> 3) & 3u;
  if (d->h_active == 0 || d->v_active == 0) {
    // A timing with no picture would mark its slot free again: not kept.
    memset(d, 0, sizeof *d);
    return;
  }
  d->vic = edid_dtd_to_vic(d);
}

// Gives a VIC that came without a detailed timing the same form as one that had it, so the
// capability scan and edid_find_dtd treat both alike.
void edid_add_vic_timing(hdmi_sink_t* s, uint32_t vic) {
  hdmi_dtd_t* d = free_slot(s);
  if (!d || vic == 0) return;
  for (uint32_t i = 0; i < 32; ++i) {
    hdmi_timing_t t;
    if (hdmi_get_timing(i, &t) < 0 || (t.vic != vic && t.vic_alt != vic) || t.h_active == 0) continue;
    memset(d, 0, sizeof *d);
    d->pclk = t.pclk;
    d->h_active = t.h_active;
    d->v_active = t.v_active;
    d->h_blank = uint16_t(t.h_back + t.h_front + t.h_sync);
    d->v_blank = uint16_t(t.v_back + t.v_front + t.v_sync);
    d->h_front = t.h_front;
    d->v_front = t.v_front;
    d->h_sync = t.h_sync;
    d->v_sync = t.v_sync;
    d->interlaced = (t.flags >> 2) & 1u;
    // The requested number is stored, not the row's own, as the row may have matched through
    // vic_alt.
    d->vic = uint8_t(vic);
    return;
  }
}

void edid_parse_cea(hdmi_sink_t* s, uint32_t n) {
  uint8_t* blk = cea_block(s, n);
  if (!blk) return;
  const block_view v{blk};
  const uint8_t flags = v.at(3);
  if (flags & 0x80) printk("Underscan");
  if (flags & 0x40) {
    s->audio_caps |= 0xdu;
    printk("Basic audio");
  }
  if (flags & 0x20) {
    s->color_formats |= 2;
    printk("YCbCr 4:4:4");
  }
  if (flags & 0x10) {
    s->color_formats |= 4;
    printk("YCbCr 4:2:2");
  }
  const uint32_t dtd_at = cea_dtd_offset(v);
  uint32_t svd_index = 0;
  for (uint32_t at = 4; at < dtd_at;) {
    // The header byte has the tag in its top three bits and the length below: 0x47 is tag 2 with 7
    // bytes.
    const uint32_t tag = v.at(at) >> 5, len = v.at(at) & 0x1fu;
    // A data block that runs past the detailed timings' offset ends the
    // collection: its bytes would be another structure's.
    if (at + 1 + len > dtd_at) break;
    switch (tag) {
      case 1:
        // Audio descriptors are three bytes long and are only checked for the log; an incomplete
        // one at the end is skipped.
        for (uint32_t i = 0; i + 3 <= len; i += 3) {
          const uint32_t code = (v.at(at + 1 + i) >> 3) & 0xfu;
          if (code == 0 || code > 8) printk("reserved");
        }
        break;
      case 2:
        for (uint32_t i = 0; i < len; ++i) {
          const uint8_t b = v.at(at + 1 + i);
          const uint32_t vic = b & 0x7fu;
          // The index runs on across several video data blocks and counts unknown VICs too, which
          // keeps the slots in step with the sink's own numbering.
          edid_s3d_set_vic(s, svd_index++, b);
          edid_add_vic_timing(s, vic);
          // In force_sd, bit 0 asks edid_parse to add VIC 6 and bit 1 VIC 21. A sink that lists
          // the format itself clears the bit.
          if (vic == 6 || vic == 7) s->force_sd &= uint8_t(~1u);
          if (vic == 21 || vic == 22) s->force_sd &= uint8_t(~2u);
          s->has_50hz = is_50hz_vic(vic) ? 1 : 0;
        }
        break;
      case 3: parse_vsdb(s, v, at, len); break;
      default: break;
    }
    at += 1 + len;
  }
  // Timings are 18 bytes each and must end before byte 127, the checksum. A zero pixel clock ends
  // the list.
  for (uint32_t at = dtd_at; at + 18 <= EDID_BLOCK - 1; at += 18) {
    if (blk[at] == 0 && blk[at + 1] == 0) break;
    edid_add_dtd(blk + at, s);
  }
}

int edid_parse(hdmi_sink_t* s) {
  s->force_sd = 3;
  s->cea_in_block1 = 0;
  static const uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (!s->block0_ptr || memcmp(s->block0, kHeader, 8) != 0) {
    s->error = EDID_ERR_HEADER;
    return -1;
  }
  // An error from an earlier step is kept and not overwritten by a later one.
  if (s->error) return -1;
  printk("EDID version %d.%d", s->block0[0x12], s->block0[0x13]);
  if (s->block0[0x12] != 1 || s->block0[0x13] < 3) {
    s->error = EDID_ERR_VERSION;
    return -1;
  }
  for (uint32_t i = 0; i < 8; ++i) s->std_timing_ptr[i] = s->block0 + 0x26 + 2 * i;
  for (uint32_t i = 0; i < 4; ++i) s->descriptor_ptr[i] = s->block0 + 0x36 + 18 * i;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* d = s->descriptor_ptr[i];
    // The first entry without a pixel clock ends the search for timings; the inner loop moves the
    // same i on and logs all entries from there.
    if (d[0] || d[1]) {
      edid_add_dtd(d, s);
      continue;
    }
    if (s->block0[0x18] & 0x40) printk("Prefered timing is invalid");
    printk("Try the monitor descriptors");
    for (; i < 4; ++i) log_descriptor(s->descriptor_ptr[i]);
    break;
  }
  // Cleared so that the signature tests below see only what parse_vsdb stores during this parse.
  s->vsdb_oui[0] = s->vsdb_oui[1] = s->vsdb_oui[2] = 0;
  const uint32_t count = s->block0[0x7e];
  bool stopped = false;
  if (count == 0) {
    s->error = EDID_ERR_NO_EXT;
    return -1;
  }
  if (count == 1) {
    s->cea_in_block1 = 1;
    if (s->cea_ptr && s->cea_ptr[0] == 2) edid_parse_cea(s, 1);
    if (hdmi_signature(s)) {
      s->type = 2;
    } else {
      s->error = EDID_ERR_NO_HDMI;
      stopped = true;
    }
  } else if (!s->map_ptr || s->map_ptr[0] != 0xf0) {
    s->error = EDID_ERR_BLOCK_MAP;
  } else {
    // Only the blocks read for this sink (2 and 3) are parsed.
    for (uint32_t n = 1; n <= count && n <= 2; ++n) {
      const uint8_t* blk = n == 1 ? s->block2_ptr : s->block3_ptr;
      if (!blk || blk[0] != 2) continue;
      edid_parse_cea(s, n);
      if (n == 1) {
        if (hdmi_signature(s)) {
          s->type = 2;
        } else {
          s->error = EDID_ERR_NO_HDMI;
          break;
        }
      }
    }
  }
  if (!stopped) {
    // The two SD formats are added last, after the sink's own timings have had their choice of
    // slots.
    if (s->force_sd & 1u) edid_add_vic_timing(s, 6);
    if ((s->force_sd & 2u) && s->has_50hz) edid_add_vic_timing(s, 21);
  }
  return s->error ? -1 : 0;
}

// The flags are rebuilt from the timing table and replace the old ones, so call this after parsing
// and set extra bits only afterwards.
void edid_video_caps(hdmi_sink_t* s, hdmi_settings_t* st) {
  uint32_t caps = 0;
  for (const hdmi_dtd_t& d : s->dtd)
    if (d.h_active && d.v_active) caps |= edid_vic_cap(d.vic);
  st->video_caps = caps;
  for (const auto& l : kCapLog)
    if (caps & (1u << l.bit)) printk("%s", l.text);
}

// All four values must match. The front porch separates timings of equal size: 1280x720 has 110 at
// 60 Hz and 440 at 50 Hz.
int edid_find_dtd(hdmi_sink_t* s, uint16_t h_active, uint16_t v_active, uint16_t h_front, uint8_t interlaced) {
  for (uint32_t i = 0; i < EDID_DTD_SLOTS; ++i) {
    const hdmi_dtd_t& d = s->dtd[i];
    if (d.h_active == h_active && d.v_active == v_active && d.h_front == h_front && d.interlaced == interlaced)
      return int(i);
  }
  s->error = EDID_ERR_NO_TIMING;
  return -1;
}

int edid_apply_dtd(uint32_t ch, uint32_t path, hdmi_sink_t* s, int index, uint32_t h_total, uint32_t rep) {
  if (index < 0 || index >= int(EDID_DTD_SLOTS)) return -1;
  // Repetition divides the horizontal values: 1440 active pixels with rep 2 become 720. 0 is taken
  // as 1 to avoid a division by zero.
  if (rep == 0) rep = 1;
  const hdmi_dtd_t& d = s->dtd[index];
  vout_set_hsync(ch, path, 0, d.h_sync / rep);
  vout_set_vsync(ch, path, 0, 0, 0, 0, d.v_sync);
  vout_set_vsync(ch, path, 1, h_total / 2, 0, h_total / 2, d.v_sync);
  // Blanking less the front porch leaves sync and back porch, which is where the picture starts.
  // For 720p60, 370 - 110 = 260, so pixels 260 to 1539 are active.
  const uint32_t fc = uint32_t(d.h_blank - d.h_front) / rep;
  const uint32_t lc = fc + d.h_active / rep - 1;
  const uint32_t lines = d.interlaced ? d.v_active / 2u : d.v_active;
  const uint32_t fr = uint32_t(d.v_blank - d.v_front);
  const uint32_t lr = fr + lines - 1;
  vout_set_active_top(ch, fc, lc, fr, lr);
  const uint16_t ti = s->timing_index;
  // These are the interlaced rows 1080i60, 480i, 1080i50 and 576i, whose bottom field starts one
  // line later.
  if (ti == 3 || ti == 4 || ti == 14 || ti == 15) vout_set_active_bottom(ch, fc, lc, fr + 1, lr + 1);
  return 0;
}

}  // extern "C"
