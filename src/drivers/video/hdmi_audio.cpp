// HDMI audio set-up and InfoFrames (see hdmi_audio.h).
#include "src/drivers/video/hdmi_audio.h"

#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/video/hdmi.h"

namespace {

// Turns a sample rate and a speaker allocation into register values and InfoFrames for HDMI audio.
// hdmi_set_audio runs the sequence: it looks up N and CTS, asks the current I2S source for the
// clock ratio and format, programs the input, then stores the packets and sends them. The source
// pointers below and the driver's sink and settings records are the shared state. The sink state
// and clock row are only read here, so both must be set before the call. The order of these rates
// is also the column order of kTable.
const uint32_t kRates[7] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Recommended N and CTS per pixel clock row and rate.
struct ncts {
  uint32_t n, cts;
};
// The pairs satisfy 128 * rate = pixel clock * N / CTS. At 27 MHz and 48000 Hz, 27000000 * 6144 /
// 27000 gives 6144000, which is 128 * 48000. A fractional CTS is rounded down: 210937 stands for
// 210937.5. Rows follow the numbering of hdmi_mode_clock_row and must stay in step with it.
const ncts kTable[10][7] = {
    // 25.2/1.001 MHz
    {{4576, 28125}, {7007, 31250}, {6864, 28125}, {14014, 31250}, {13728, 28125}, {28028, 31250}, {27456, 28125}},
    // 25.2 MHz
    {{4096, 25200}, {6272, 28000}, {6144, 25200}, {12544, 28000}, {12288, 25200}, {25088, 28000}, {24576, 25200}},
    // 27 MHz
    {{4096, 27000}, {6272, 30000}, {6144, 27000}, {12544, 30000}, {12288, 27000}, {25088, 30000}, {24576, 27000}},
    // 27.027 MHz
    {{4096, 27027}, {6272, 30030}, {6144, 27027}, {12544, 30030}, {12288, 27027}, {25088, 30030}, {24576, 27027}},
    // 54 MHz
    {{4096, 54000}, {6272, 60000}, {6144, 54000}, {12544, 60000}, {12288, 54000}, {25088, 60000}, {24576, 54000}},
    // 54.054 MHz
    {{4096, 54054}, {6272, 60060}, {6144, 54054}, {12544, 60060}, {12288, 54054}, {25088, 60060}, {24576, 54054}},
    // 74.25/1.001 MHz
    {{11648, 210937},
     {17836, 234375},
     {11648, 140625},
     {35672, 234375},
     {23296, 140625},
     {71344, 234375},
     {46592, 140625}},
    // 74.25 MHz
    {{4096, 74250}, {6272, 82500}, {6144, 74250}, {12544, 82500}, {12288, 74250}, {25088, 82500}, {24576, 74250}},
    // 148.5/1.001 MHz
    {{11648, 421875},
     {8918, 234375},
     {5824, 140625},
     {17836, 234375},
     {11648, 140625},
     {35672, 234375},
     {23296, 140625}},
    // 148.5 MHz
    {{4096, 148500},
     {6272, 165000},
     {6144, 148500},
     {12544, 165000},
     {12288, 148500},
     {25088, 165000},
     {24576, 148500}},
};

// Channel counts of the CEA-861 speaker allocations 0x00-0x1f.
const uint8_t kAllocChannels[32] = {2, 3, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 5, 6, 6, 7,
                                    6, 7, 7, 8, 4, 5, 5, 6, 5, 6, 6, 7, 6, 7, 7, 8};

// Without the audio core's source: no known ratio, and the DAI's format
// registers at their power-on values.
uint32_t no_ratio(uint32_t) { return 0; }
// Clearing the whole record first leaves the word position and both flag words at 0. The length is
// stored minus one, so 15 means 16 bits.
void no_format(hdmi_i2s_format_t* f) {
  memset(f, 0, sizeof *f);
  f->mode = 4;
  f->word_len = 15;
}
// Ratio 0 matches no over-sampling code, so with this source hdmi_set_audio returns -1 and skips
// the I2S registers.
const hdmi_i2s_source_t kNoCore = {no_ratio, no_format};
const hdmi_i2s_source_t* g_core = &kNoCore;  // the audio core's, once handed over
const hdmi_i2s_source_t* g_src = nullptr;    // another source; NULL: the core's

// Never NULL, because g_core falls back to kNoCore. An override in g_src wins even if a core
// source is handed over later.
const hdmi_i2s_source_t* source() { return g_src ? g_src : g_core; }

}  // namespace

extern "C" {

// Only the pointer is kept, so the record must stay valid until it is replaced.
void hdmi_audio_set_source(const hdmi_i2s_source_t* src) { g_src = src; }

void hdmi_audio_set_core_source(const hdmi_i2s_source_t* src) { g_core = src ? src : &kNoCore; }

uint32_t hdmi_speaker_channels(uint32_t alloc) { return alloc < 32 ? kAllocChannels[alloc] : 0u; }

// An unknown rate keeps column 2, the 48000 Hz one, and a row of 10 or more reads row 0, so the
// lookup stays inside the table.
void hdmi_audio_n_cts(uint32_t row, uint32_t rate, uint32_t* n, uint32_t* cts) {
  uint32_t col = 2;
  for (uint32_t i = 0; i < 7; ++i)
    if (kRates[i] == rate) col = i;
  const ncts& e = kTable[row < 10 ? row : 0][col];
  *n = e.n;
  *cts = e.cts;
}

// The three bytes after the checksum are HDMI's registered identifier 0x000c03, low byte first.
// The top three bits of the next byte select the layout: 0x20 carries a VIC, 0x40 a 3D structure
// in the high nibble (structure 6 becomes 0x60), and other values carry neither.
void hdmi_vendor_infoframe(uint32_t fmt, uint32_t vic, uint32_t structure, uint32_t ext) {
  hdmi_packet_t p;
  memset(&p, 0, sizeof p);
  p.hb[0] = HDMI_PKT_VENDOR;
  p.hb[1] = 1;
  p.pb[1] = 0x03;
  p.pb[2] = 0x0c;
  p.pb[3] = 0x00;
  p.pb[4] = uint16_t(fmt & 0xe0u);
  if (fmt == 0x20) {
    p.hb[2] = 6;
    p.pb[5] = uint16_t(vic & 0xff);
  } else if (fmt == 0x40) {
    p.hb[2] = 7;
    p.pb[5] = uint16_t((structure & 0xf) << 4);
    p.pb[6] = structure != 8 ? uint16_t((ext & 0xf) << 4) : 0;
  } else {
    p.hb[2] = 5;
  }
  for (uint32_t i = 1; i < p.hb[2]; ++i) printk("vs_info_frame.data[%d] = 0x%08x", int(i), unsigned(p.pb[i]));
  // The checksum covers the header and the body up to the length in hb[2], so it has to follow the
  // last field written.
  hdmi_packet_checksum(&p);
  hdmi_store_packet(HDMI_PKT_VENDOR, &p);
}

int hdmi_set_audio(vout_dev_t* dev, uint32_t alloc, uint32_t rate) {
  hdmi_sink_t* s = dev && dev->sink ? dev->sink : &hdmi_sink_block()->sink;
  hdmi_settings_t* st = dev && dev->settings ? dev->settings : hdmi_settings();
  // Tested before the first write, so a sink in another state leaves the registers and stored
  // packets untouched.
  if (s->state != HDMI_STATE_HDMI) return -1;
  // The mute spans the whole set-up. Later failures are kept in result instead of returning early,
  // which would leave the output muted.
  hdmi_set_avmute(1);
  if (rate != 32000 && rate != 44100 && rate != 48000) printk("Tern support 32kHz, 44.1kHz, 48kHz sample freq only !");
  uint32_t n, cts;
  hdmi_audio_n_cts(st->clock_row, rate, &n, &cts);
  const uint32_t channels = hdmi_speaker_channels(alloc);
  // Bit 1 stays clear while N and CTS are replaced and is set again only after both are written.
  hdmi_clr_bits(0x104, 2u);
  hdmi_wr(0x108, n);
  hdmi_wr(0x10c, cts & 0xfffffu);
  hdmi_set_bits(0x104, 1u);
  hdmi_set_bits(0x104, 2u);
  int result = 0;
  const hdmi_i2s_source_t* in = source();
  // A source without mclk_ratio counts as ratio 0. One that reports a supported ratio must also
  // provide dai_format, which is then called without a check.
  const uint32_t ratio = in->mclk_ratio ? in->mclk_ratio(rate) : 0;
  int code = -1;
  switch (ratio) {
    case 128: code = 0; break;
    case 256: code = 1; break;
    case 384: code = 2; break;
    case 512: code = 3; break;
    case 768: code = 4; break;
    default: break;
  }
  if (code < 0) {
    printk("Unknown audio sample rate = %d", int(ratio));
    // The audio input stays off: the set-up is reported as failed.
    result = -1;
  } else {
    hdmi_wr(0x100, uint32_t(code));
    printk("audio over sample rate = %d", int(ratio));
    hdmi_wr(0x12c, channels > 2 ? 1u : 0u);
    hdmi_i2s_format_t f;
    source()->dai_format(&f);
    hdmi_wr(0x258, f.mode & 7u);
    hdmi_wr(0x260, f.word_len & 0x1fu);
    hdmi_wr(0x264, f.word_pos & 0x1fu);
    // Bits 0 to 2 are rebuilt from the source: its bit 6 moves to bit 2 and its bit 4 to bit 0, so
    // 0x50 gives 5. The remaining bits are preserved.
    uint32_t v = hdmi_rd(0x25c) & ~7u;
    if (f.format_bits & 0x40u) v |= 4u;
    if (f.format_bits & 0x10u) v |= 1u;
    hdmi_wr(0x25c, v);
    hdmi_wr(0x270, (hdmi_rd(0x270) & ~0x20u) | (f.clock_bits & 0x40u ? 0x20u : 0u));
    if (hdmi_rd(0x00c) & 1u) {
      hdmi_wr(0x274, 1);
      dly_tsk(1);
      hdmi_wr(0x274, 0);
      hdmi_wr(0x274, 2);
    }
    // The table holds no count below 2, so the other branch is reached only for an allocation of
    // 32 or more, which yields 0.
    if (channels >= 2) {
      hdmi_wr(0x110, channels >= 5 ? 7u : channels >= 3 ? 3u : 1u);
      hdmi_wr(0x274, 2);
    } else {
      printk("No audio channel count, disable all I2S chans");
      hdmi_wr(0x110, 0);
      hdmi_wr(0x274, 0);
    }
    // The sample-rate code of the channel status sits at bit 24: 3 for 32000, 2 for 48000 and 0
    // for 44100.
    uint32_t cs0 = 0;
    if (rate == 32000) cs0 = 3u << 24;
    if (rate == 48000) cs0 = 2u << 24;
    for (uint32_t off = 0x114; off <= 0x128; off += 4) hdmi_wr(off, 0);
    hdmi_wr(0x114, cs0);
    hdmi_wr(0x118, 0);
  }
  // Audio InfoFrame.
  hdmi_packet_t p;
  memset(&p, 0, sizeof p);
  p.hb[0] = HDMI_PKT_AUDIO;
  p.hb[1] = 1;
  p.hb[2] = 10;
  // An allocation outside the table is announced as plain stereo with allocation 0. Otherwise the
  // count field holds channels minus one: 2 gives 1, 4 gives 3, 6 gives 5.
  if (channels < 2) {
    printk("Audio channels support 2, 4, or 6 channels only!");
    printk("Set to 2 channels!");
    p.pb[1] = 1;
    p.pb[4] = 0;
  } else {
    p.pb[1] = channels <= 3 ? 1 : channels <= 5 ? 3 : 5;
    p.pb[4] = uint16_t(alloc & 0xff);
  }
  hdmi_packet_checksum(&p);
  hdmi_store_packet(HDMI_PKT_AUDIO, &p);
  // SPD InfoFrame: this camcorder names no vendor or product, so the packet
  // keeps an empty body and is never sent.
  hdmi_packet_t spd;
  memset(&spd, 0, sizeof spd);
  hdmi_store_packet(HDMI_PKT_SPD, &spd);
  hdmi_sink_block_t* blk = hdmi_sink_block();
  hdmi_vendor_infoframe(blk->s3d_on ? 0x40u : 0u, 0, st->s3d_structure, st->s3d_ext);
  // Sent after the audio and vendor packets are stored, and also when the ratio was unknown.
  hdmi_send_packets();
  hdmi_set_bits(0x130, 1u << 31);
  hdmi_set_bits(0x008, 2u);
  hdmi_set_avmute(0);
  return result;
}

}  // extern "C"
