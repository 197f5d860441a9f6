// DSP command builders, field tables and the command queue on the simulated
// machine. Expected words are worked out by hand from the command layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/print_daemon.h"
#include "src/iav/cavlc/cavlc_enc.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_pipeline.h"
#include "src/iav/img_rgb2yuv.h"
#include "src/iav/dsp/ucld.h"
#include "tests/comsvc/log_rig.h"
#include "src/iav/iav_standin.h"

// IAV objects of the tests: object n has its bits ring at 0xc2800000 +
// n MiB and its descriptor ring at 0xc3000000 + n * 64 KiB.
static uint32_t standin_get_bitbuffer_base(uint32_t id) { return 0xc2800000u + id * 0x100000u; }
// The limit is the ring's last byte, not the one after it: object 1 has 0xc2900000 to 0xc29fffff.
// Ids must stay below 8, because the bits ring of object 8 would start at 0xc3000000, where the
// descriptor rings begin.
static uint32_t standin_get_bitbuffer_limit(uint32_t id) { return 0xc2800000u + id * 0x100000u + 0xfffffu; }
static uint32_t standin_get_descbuffer_base(uint32_t id) { return 0xc3000000u + id * 0x10000u; }
// Inclusive as well: object 1 ends at 0xc301ffff, one byte before the ring of object 2.
static uint32_t standin_get_descbuffer_limit(uint32_t id) { return 0xc3000000u + id * 0x10000u + 0xffffu; }

namespace {

constexpr uint32_t kCmdBuf = 0xc0100000u;
// Lies 0x4000 bytes above the command buffer. setup() clears both, so neither the buffer nor a
// change to its size may reach past that gap.
constexpr uint32_t kDefArea = 0xc0104000u;

uint8_t* cmdbuf() { return static_cast<uint8_t*>(dram_ptr(kCmdBuf)); }
// Words are read as little-endian whatever the host's byte order. Word 0 is the sequence number
// written at a commit, word 1 the number of blocks, and the blocks follow from byte 8.
uint32_t buf_word(unsigned i) { return dspf_le_get(cmdbuf() + 4 * i, 4); }
// last() subtracts one from this count, so a test must have queued a block before it calls last().
uint32_t buf_count() { return buf_word(1); }
// Word w of block k of the DSP command buffer.
uint32_t blk_word(unsigned k, unsigned w) { return dspf_le_get(cmdbuf() + 8 + 128 * k + 4 * w, 4); }
// Word w of the last block queued.
uint32_t last(unsigned w) { return blk_word(buf_count() - 1, w); }

// A fresh command layer with the gate open.
void setup() {
  // Clears what an earlier test may have left: some tests expect zeros in the unused words of a
  // block or in the block after the last one.
  memset(cmdbuf(), 0, IAV_CMD_BUF_SIZE);
  memset(dram_ptr(kDefArea), 0, IAV_DEFAULT_AREA_SIZE);
  iav_cmd_reset();
  dsp_ctl_reset();
  ASSERT_EQ(iav_cmd_init(cmdbuf(), 256, 2048, dram_ptr(0xc0110000u)), 0);
  iav_default_cmd_init(dram_ptr(kDefArea), 32);
  iav_alloc_param_bufs();
  // With 0 the commands go to the command buffer; with 1 some of them are stored in the default
  // area instead, which one queue test turns on for itself.
  dsp_set_default_config(0);
  iav_dsp_log_set(0);
  iav_idsp_log_set(0);
  // These two globals outlive a test and change later commands, so each test must start with the
  // same values.
  vin_mipi_flag = 0;
  vignette_bank = 0;
  // Opened once the buffer and its ring are set up. While the gate is closed, commands go to the
  // ring and return 1, and last() would not see them.
  iav_cmd_enable();
  print_daemon_init();
}

// Every body starts in the simulated machine with an empty buffer and both dumps off, so
// buf_count() counts that test's own blocks.
void run(const std::function<void()>& body) {
  logtest::run([&] {
    setup();
    body();
  });
}

// ---- system and codec set-up -----------------------------------------------------------

TEST(DspCmdSys, H264EncodeSetupPacksBitFieldsRatesAndStreamWord) {
  run([] {
    dsp_h264_encode_setup_rec r{};
    r.enc_mode = 2;
    r.mode = 7;  // overridden by the mode byte
    r.M = 3;
    r.N = 15;
    r.quality = 0x22;
    r.average_bitrate = 0x01020304;
    r.vbr_setting = 5;
    r.allow_I_adv = 1;
    r.cpb_buf_idc = 2;
    r.en_panic_rc = 3;
    r.cpb_cmp_idc = 1;
    r.fast_rc_idc = 0xf;
    r.vin_rate_code = 0x132;
    r.enc_rate_code = 0x81;
    r.channel = 2;
    r.stream = 1;
    r.obj_id = 1;
    ASSERT_EQ(dsp_h264_encode_setup(&r), 0);
    // The top byte carries the stream from bit 30 and the channel from bit 24: 1 << 30 | 2 << 24
    // gives 0x42000000, added to command code 0x1002.
    EXPECT_EQ(last(0), 0x42001002u);
    EXPECT_EQ(last(1), 0x220f0302u);
    // From the top byte down: quality 0x22, N 15, M 3, and 2 from enc_mode in place of the 7 given
    // in mode.
    EXPECT_EQ(last(2), 0x01020304u);
    // The top byte packs three fields: en_panic_rc 3, cpb_cmp_idc 1 << 2 and fast_rc_idc 0xf << 4
    // make 0xf7. Below it come cpb_buf_idc 2, allow_I_adv 1 and vbr_setting 5.
    EXPECT_EQ(last(4), 0xf7020105u);
    for (unsigned w = 6; w <= 9; ++w) EXPECT_EQ(last(w), 0u) << "FIFO word " << w << " of stream 1";
    EXPECT_EQ(last(10), 0x00813200u);  // vin 0x32, encoder 0x01 | 0x80
    // A rate code is split after its low 7 bits and the rest goes here: 0x132 >> 7 is 2 and 0x81
    // >> 7 is 1.
    EXPECT_EQ(last(14), 0x01020000u);  // vin ext 2, encoder ext 1
    // Stream 0 of channel 0 takes its rings from the object, as DSP addresses.
    r.channel = 0;
    r.stream = 0;
    r.enc_rate_code = 3;  // bit 7 stays clear
    ASSERT_EQ(dsp_h264_encode_setup(&r), 0);
    EXPECT_EQ(last(0), 0x1002u);
    // Object 1's ring at 0xc2900000 with just the low 29 bits kept, which is the form the DSP
    // addresses have.
    EXPECT_EQ(last(6), 0x02900000u);
    EXPECT_EQ(last(7), 0x029fffffu);
    EXPECT_EQ(last(8), 0x03010000u);
    EXPECT_EQ(last(9), 0x0301ffffu);
    EXPECT_EQ(last(10), 0x00033200u);
  });
}

TEST(DspCmdSys, ScalarCommandsAndRefusedChipType) {
  run([] {
    ASSERT_EQ(dsp_debug_level_setup(3, 2, 0x81), 0);
    EXPECT_EQ(last(0), 0x100du);
    EXPECT_EQ(last(1), 0x00810203u);
    EXPECT_EQ(dsp_chip_select(-1), -1);
    // A refused command must not take a block: the count still stands at the one from the debug
    // level.
    EXPECT_EQ(buf_count(), 1u);
    ASSERT_EQ(dsp_chip_select(5), 0);
    EXPECT_EQ(last(1), 5u);
    for (unsigned w = 2; w < 32; ++w) EXPECT_EQ(last(w), 0u);
  });
}

TEST(DspCmdSys, JpegEncodeSetupFlagZeroesFifosButFillsQuantTables) {
  run([] {
    static dsp_jpeg_encode_setup_rec r{};
    r.chroma_format = 1;
    r.is_mjpeg = 1;
    r.mctf_mode = 0x12;
    r.frame_rate_division_factor = 0xab;
    r.rate_curve_dram_addr = 0xc2801000u;
    for (unsigned i = 0; i < 128; ++i) r.quant[1][i] = static_cast<uint8_t>(i);
    r.obj_id = 2;
    ASSERT_EQ(dsp_jpeg_encode_setup(&r, 1), 0);
    EXPECT_EQ(last(1), 1u);
    // With the flag set the FIFO words stay 0 although object 2 has rings of its own.
    for (unsigned w = 2; w <= 5; ++w) EXPECT_EQ(last(w), 0u);
    // The division factor starts at bit 9 and so crosses a byte boundary: 0xab << 9 is 0x15600,
    // and the whole word is 0x15712.
    EXPECT_EQ(last(8), 0x12u | (1u << 8) | (0xabu << 9));
    EXPECT_EQ(last(11), 0x02801000u);
    // The block does not point at the caller's table but at parameter buffer 1, into which the
    // builder copied it; the memcmp below proves the copy.
    EXPECT_EQ(last(14), dram_bus(iav_param_buf(1)) & 0x1fffffffu);
    EXPECT_EQ(memcmp(iav_param_buf(1), r.quant[1], 128), 0);
  });
}

// ---- image pipeline --------------------------------------------------------------------

TEST(DspCmdImg, SignedArraysFixedFieldsAndFrameBufferAddress) {
  run([] {
    dsp_rgb_to_rgb_setup_rec m{};
    const int16_t v[9] = {-1, 2, -3, 4, -0x800, 6, 7, 8, -9};
    for (unsigned i = 0; i < 9; ++i) m.matrix_values[i] = v[i];
    ASSERT_EQ(dsp_rgb_to_rgb_setup(&m), 0);
    EXPECT_EQ(last(0), 0x2006u);
    // Two 16-bit values share a word, the earlier one in the low half: -1 is 0xffff and 2 goes
    // above it.
    EXPECT_EQ(last(1), 0x0002ffffu);
    EXPECT_EQ(last(2), 0x0004fffdu);
    EXPECT_EQ(last(3), 0x0006f800u);
    // The ninth value has no partner, so the upper half must be 0; a sign extended past 16 bits
    // would show up there as 0xffff.
    EXPECT_EQ(last(5), 0x0000fff7u);
    dsp_rgb_gain_adjust_rec g{};
    g.group_index = 5;
    ASSERT_EQ(dsp_rgb_gain_adjust(&g), 0);
    EXPECT_EQ(last(5), 0u) << "group_index is always sent as 0";
    dsp_modify_frame_buffer_rec fb{};
    fb.dramStart = 0xd0100000u;
    fb.dramSize = 0x1000;
    ASSERT_EQ(dsp_modify_frame_buffer(&fb), 0);
    // The whole top hex digit is dropped here. Keeping 29 bits, as other commands do with their
    // addresses, would give 0x10100000.
    EXPECT_EQ(last(1), 0x00100000u);
    EXPECT_EQ(last(2), 0x1000u);
    dsp_enable_second_stream_rec s{};
    s.frame_rate_code = 0x0132;
    ASSERT_EQ(dsp_enable_second_stream(&s), 0);
    // The byte takes the low half of the code: 0x0132 leaves 0x32.
    EXPECT_EQ(last(1) >> 24, 0x32u);
  });
}

TEST(DspCmdImg, VignetteBanksAlternateAndMipiFlagFollowsWindow) {
  run([] {
    static uint8_t tab[4][2178];
    for (unsigned i = 0; i < 4; ++i) memset(tab[i], int(i + 1), sizeof tab[i]);
    dsp_vignette_compensation_rec r{};
    r.enable = 1;
    for (unsigned i = 0; i < 4; ++i) r.table[i] = tab[i];
    ASSERT_EQ(dsp_vignette_compensation(&r), 0);
    const uint32_t red1 = last(2);
    // The first call after the reset of vignette_bank uses parameter buffer 7 for its first table,
    // the second call buffer 3. A new set thus does not overwrite the one that the command before
    // it points to.
    EXPECT_EQ(red1, dram_bus(iav_param_buf(7)) & 0x1fffffffu);
    ASSERT_EQ(dsp_vignette_compensation(&r), 0);
    EXPECT_EQ(last(2), dram_bus(iav_param_buf(3)) & 0x1fffffffu);
    EXPECT_EQ(last(5), dram_bus(iav_param_buf(6)) & 0x1fffffffu);
    // The last byte of the fourth table, so the copy covers all 2178 bytes.
    EXPECT_EQ(iav_param_buf(6)[2177], 4);
    dsp_vin_capture_window_rec w{};
    // Any capture window command rewrites vin_mipi_flag, set for 0x0010 and cleared for 0, and the
    // flag stays in force for commands that come later.
    w.mipi_cfg1_reg = 0x0010;
    ASSERT_EQ(dsp_vin_capture_window(&w), 0);
    EXPECT_EQ(vin_mipi_flag, 1);
    w.mipi_cfg1_reg = 0;
    ASSERT_EQ(dsp_vin_capture_window(&w), 0);
    EXPECT_EQ(vin_mipi_flag, 0);
  });
}

// ---- encode and capture ----------------------------------------------------------------

TEST(DspCmdEnc, VideoPreprocessingRatesFactorAndMipiBit) {
  run([] {
    struct Case {
      uint16_t vin;
      uint32_t w1_top, factor, ext;
    };
    // The factor equals the input rate over 60, rounded up: 200 / 60 gives 4 and 30 / 60 gives 1.
    // The rate is again split after 7 bits, so 200 becomes 72 with extension 1, and 300 becomes 44
    // with extension 2.
    const Case cases[] = {{120, 120, 2, 0}, {200, 72, 4, 1}, {300, 300 & 0x7f, 5, 2}, {30, 30, 1, 0}};
    vin_mipi_flag = 1;
    for (const Case& c : cases) {
      dsp_video_preprocessing_rec r{};
      r.vin_rate_code = c.vin;
      r.main_rate_code = 0x9e;  // 30 | 1 << 7
      ASSERT_EQ(dsp_video_preprocessing(&r), 0);
      EXPECT_EQ(last(1) >> 24, c.w1_top) << c.vin;
      // For an input rate of 200 this is 1 | 4 << 8 | 0x1e << 16 | 1 << 24 = 0x011e0401; the last
      // two parts are the main rate code 0x9e, split the same way.
      EXPECT_EQ(last(17), c.ext | (c.factor << 8) | (0x1eu << 16) | (1u << 24)) << c.vin;
      EXPECT_EQ(last(18) >> 8 & 0xffu, 0x08u) << "no_vin_reset_exiting, bit 3 of byte 73";
      // The getter must follow the command sent last, so it is read inside the loop.
      EXPECT_EQ(dsp_get_vdsp_int_factor(), c.factor);
    }
  });
}

TEST(DspCmdEnc, PerStreamStopStillFifosAndCavlcResults) {
  run([] {
    dsp_h264_encode_stop_rec s{};
    s.stop_method = 1;
    s.channel = 2;
    s.stream = 1;
    ASSERT_EQ(dsp_h264_encode_stop(&s), 0);
    EXPECT_EQ(last(0), 0x42003007u);
    EXPECT_EQ(last(1), 1u);
    static dsp_still_capture_rec c{};
    ASSERT_EQ(dsp_still_capture(&c, 1), 0);
    // With the flag set the two FIFO words are all ones here, where the JPEG set-up sends zeros.
    EXPECT_EQ(last(13), 0xffffffffu);
    EXPECT_EQ(last(14), 0xffffffffu);
    c.obj_id = 3;
    ASSERT_EQ(dsp_still_capture(&c, 0), 0);
    EXPECT_EQ(last(13), 0x02b00000u);
    EXPECT_EQ(last(14), 0x03030000u);
    CAVLC_ENC_CTX* cv = cavlc_enc_ctx();
    // This is the index of the last filled slot, not a count: 2 means three results, the 3
    // expected in word 1.
    cv->result_slot = 2;
    for (unsigned i = 0; i < 3; ++i) {
      // Gives every result its own value, so that a swapped row and column would show:
      // results[2][1] is 22 and must appear in word 10.
      for (unsigned k = 0; k < 4; ++k) cv->results[i][k] = 10 * (k + 1) + i;
      cv->total_bits[i] = 100 + i;
    }
    ASSERT_EQ(dsp_cavlc_results_report(0x123), 0);
    EXPECT_EQ(last(1), 3u | (0x123u << 8));
    // The block holds five groups of six words from word 2 on: the four result columns, then
    // total_bits. 2 + 5 * 6 is 32, which fills the block, so a seventh result has no room. Unused
    // slots must read 0.
    for (unsigned i = 0; i < 6; ++i) {
      const bool used = i < 3;
      EXPECT_EQ(last(2 + i), used ? 10 + i : 0u);
      EXPECT_EQ(last(8 + i), used ? 20 + i : 0u);
      EXPECT_EQ(last(14 + i), used ? 30 + i : 0u);
      EXPECT_EQ(last(20 + i), used ? 40 + i : 0u);
      EXPECT_EQ(last(26 + i), used ? 100 + i : 0u);
    }
    // Seven results do not fit the block: refused, nothing queued.
    const uint32_t n = buf_count();
    cv->result_slot = 6;
    EXPECT_EQ(dsp_cavlc_results_report(1), -1);
    EXPECT_EQ(buf_count(), n);
    // The context is shared by the whole process, so the index goes back to 0 for whatever uses it
    // next.
    cv->result_slot = 0;
  });
}

// ---- decode and video output -----------------------------------------------------------

TEST(DspCmdDec, SceneBitFieldsAndCaptureAreas) {
  run([] {
    dsp_multi_scene_decode_adv2_rec r{};
    r.thumbnail_id[0] = 0x7ff;
    r.decode_only[0] = 1;
    r.input_offset_x[1] = -2;
    ASSERT_EQ(dsp_multi_scene_decode_adv2(&r), 0);
    // thumbnail_id takes 11 bits from bit 4 and decode_only is bit 15: 0x7ff0 | 0x8000 is 0xfff0.
    EXPECT_EQ(last(10) & 0xffffu, 0xfff0u);
    EXPECT_EQ(last(11) & 0xffffu, 0xfffeu);  // second record at offset 44
    static dsp_capture_video_picture_rec c{};
    c.obj_id = 1;
    ASSERT_EQ(dsp_capture_video_picture(&c), 0);
    // The bits ring of object 1 is cut up from its end, with inclusive bounds. The last 204800
    // bytes form one area, the 51200 before them another, and the rest, up to l - 256000, the
    // first. Each area must start one byte after the end of the one before it.
    const uint32_t l = 0x029fffffu;
    EXPECT_EQ(last(1), 0x02900000u);
    EXPECT_EQ(last(2), l - 256000u);
    EXPECT_EQ(last(3), l - 255999u);
    EXPECT_EQ(last(4), l - 204800u);
    EXPECT_EQ(last(11), l - 204799u);
    EXPECT_EQ(last(12), l);
    dsp_h264_decode_rec d{};
    d.bits_fifo_start = 0xc2800000u;
    // Start and end differ in their top three bits on purpose: the mask removes these, so both
    // come out in the same DSP address range.
    d.bits_fifo_end = 0xe2900000u;
    ASSERT_EQ(dsp_h264_decode(&d), 0);
    EXPECT_EQ(last(1), 0x02800000u);
    EXPECT_EQ(last(2), 0x02900000u);
  });
}

TEST(DspCmdVout, GenericDebugAddressAndDefaultImageFlag) {
  run([] {
    const uint32_t w[2] = {0x42003007u, 9};
    // The second argument is the index of the last word to send. 0 sends the command word alone,
    // so the 9 must not appear, and 32 would mean 33 words, one more than a block holds.
    ASSERT_EQ(dsp_set_generic(w, 0), 0);
    EXPECT_EQ(last(0), 0x42003007u);
    for (unsigned i = 1; i < 32; ++i) EXPECT_EQ(last(i), 0u);
    uint32_t words[33];
    for (unsigned i = 0; i < 33; ++i) words[i] = 0x100 + i;
    EXPECT_EQ(dsp_set_generic(words, 32), -1);
    const uint32_t a = 0xc3000000u;
    ASSERT_EQ(dsp_debug_0(&a), 0);
    EXPECT_EQ(last(1), 0x03000000u);
    dsp_vout_video_setup_rec v{};
    v.default_img_y_addr = 0xc4000000u;
    ASSERT_EQ(dsp_vout_video_setup(&v), 0);
    // The image address is sent only when rsv_31 is set; otherwise the word stays 0 although the
    // caller gave an address.
    EXPECT_EQ(last(5), 0u);
    v.rsv_31 = 1;
    ASSERT_EQ(dsp_vout_video_setup(&v), 0);
    EXPECT_EQ(last(5), 0xc4000000u) << "VOUT addresses go as the caller gives them";
  });
}

// ---- table, dump and decoder ------------------------------------------------------------

TEST(DspCmdTable, EveryFieldReadsBackWhatWasStoredWithoutTouchingOthers) {
  // All fields of a command are stored before any is read back. If two fields overlapped, the
  // later store would spoil the earlier value and the comparison would name the field.
  for (const dsp_cmd_family& fam : dsp_cmd_families)
    for (size_t i = 0; i < fam.count; ++i) {
      const dsp_cmd_desc& d = fam.cmds[i];
      DSP_CMD blk{};
      // Starting from the command code makes the values differ between commands yet repeat on
      // every run, so a failure can be reproduced.
      uint32_t seed = 0x9e3779b9u * (d.code + 1);
      std::vector<uint32_t> want;
      for (size_t j = 0; j < d.nfields; ++j)
        for (unsigned k = 0; k < d.fields[j].count; ++k) {
          seed = seed * 1664525u + 1013904223u;
          const dsp_field& f = d.fields[j];
          // Gets the full 32 bits, not the masked value, so bits beyond the field's width must be
          // cut off by the store itself.
          dspf_put_raw(&blk, f, k, seed);
          uint32_t v = seed & dspf_mask(f);
          // A signed field reads back sign-extended: in a 4-bit one 0xa has its top bit set and
          // becomes 0xfffffffa.
          if (dspf_signed(f.type) && f.width < 32 && (v >> (f.width - 1)) & 1u) v |= ~dspf_mask(f);
          want.push_back(v);
        }
      // Counts through want in the order in which the values were pushed, so both loops must visit
      // fields and elements alike.
      size_t n = 0;
      for (size_t j = 0; j < d.nfields; ++j)
        for (unsigned k = 0; k < d.fields[j].count; ++k, ++n)
          EXPECT_EQ(dspf_get(&blk, d.fields[j], k), want[n]) << d.builder << " " << d.fields[j].name << "[" << k << "]";
    }
}

TEST(DspCmdTable, DumpPrintsEveryFieldByNameAndDecoderNamesThem) {
  run([] {
    iav_dsp_log_set(1);
    iav_idsp_log_set(0);
    dsp_system_info_setup_rec s{};
    s.multiple_stream = 0x41;
    s.power_mode = 1;
    s.lcd_max_width = 320;
    ASSERT_EQ(dsp_system_info_setup(&s), 0);
    dsp_rgb_gain_adjust_rec g{};
    ASSERT_EQ(dsp_rgb_gain_adjust(&g), 0);  // image switch off: no dump
    // The dump is printed some time after the command is queued, so the console is read after a
    // pause.
    logtest::settle();
    const std::string& out = logtest::console();
    const dsp_cmd_desc& d = dsp_cmd_desc_of(0x100b);
    EXPECT_NE(out.find(" system info setup command"), std::string::npos);
    for (size_t i = 0; i < d.nfields; ++i) {
      if (d.fields[i].dump == DSPF_D_HIDE) continue;
      EXPECT_NE(out.find(std::string("DSP_LOG: ") + d.fields[i].name + "\t"), std::string::npos) << d.fields[i].name;
    }
    EXPECT_NE(out.find("DSP_LOG: multiple_stream\t\t= 0x41"), std::string::npos) << out;
    EXPECT_NE(out.find("DSP_LOG: lcd_max_width\t\t\t= 0x140"), std::string::npos) << out;
    EXPECT_EQ(out.find("RGB gain adjustment"), std::string::npos);
    // Labels that repeat or hold a space are printed as such.
    iav_idsp_log_set(1);
    dsp_aaa_statistics_debug3_rec d3{};
    // This field and the one without the _2 are dumped under one label. That is why the label is
    // searched for a second time, from first + 1.
    d3.af_horizontal_filter2_stage1_enb_2 = 7;
    ASSERT_EQ(dsp_aaa_statistics_debug3(&d3), 0);
    dsp_set_sensor_repeat_frame_rec rf{};
    rf.repeat_frame = 2;
    ASSERT_EQ(dsp_set_sensor_repeat_frame(&rf), 0);
    logtest::settle();
    const std::string& out2 = logtest::console();
    const std::string lab = "DSP_LOG: af_horizontal_filter2_stage1_enb\t";
    const size_t first = out2.find(lab);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out2.find(lab, first + 1), std::string::npos);
    EXPECT_NE(out2.find("= 0x7"), std::string::npos);
    EXPECT_NE(out2.find("DSP_LOG: repeat frame\t"), std::string::npos);
    // The decoder reads the queued block back into the same names.
    DSP_CMD blk;
    // Takes block 0, the system info command, although three more blocks have been queued since.
    memcpy(blk.b, cmdbuf() + 8, 128);
    uint32_t v = 0;
    // The descriptor is found by the code read out of the block here, and by the literal 0x100b
    // below; both must lead to the same fields.
    ASSERT_TRUE(dsp_cmd_read(*dsp_cmd_find(dsp_cmd_code(&blk)), &blk, "power_mode", 0, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(dsp_cmd_read(*dsp_cmd_find(0x100b), &blk, "multiple_stream", 0, &v));
    EXPECT_EQ(v, 0x41u);
  });
}

// ---- command queue ----------------------------------------------------------------------

TEST(IavCmdQueue, DefaultAreaBeforeModeStartDirectCommandsToBuffer) {
  run([] {
    dsp_set_default_config(1);
    iav_dsp_log_set(1);
    ASSERT_EQ(dsp_hd_echo_setup(1), 0);
    ASSERT_EQ(dsp_jpeg_stop(), 0);  // a direct command
    logtest::settle();
    // The switch lays the DSP control's area out and queues the chip select.
    const uint8_t* area = static_cast<const uint8_t*>(dsp_get_default_config_area());
    ASSERT_NE(area, nullptr);
    // The chip select comes first, then the echo set-up. The area is laid out like the command
    // buffer, with 8 bytes ahead of blocks of 128 bytes.
    EXPECT_EQ(iav_default_cmd_count(), 2u);
    EXPECT_EQ(dspf_le_get(area + 8, 4), 0x1009u);
    EXPECT_EQ(dspf_le_get(area + 8 + 128, 4), 0x100au);
    EXPECT_EQ(buf_count(), 1u);
    EXPECT_EQ(blk_word(0, 0), 0x4005u);
    EXPECT_NE(logtest::console().find("[default_cmd]: hd echo setup command"), std::string::npos);
    // Sixty more commands make 62 with the two already stored. 31 of them are in the extension and
    // so 31 in the area itself; with both full the next command is refused.
    for (int i = 1; i < 61; ++i) ASSERT_EQ(dsp_hd_echo_setup(1), 0) << i;
    EXPECT_EQ(iav_ext_default_cmd_count(), 31u);
    EXPECT_EQ(dsp_hd_echo_setup(1), -1);
    dsp_set_default_config(0);
  });
}

TEST(IavCmdQueue, ThirtySecondBlockWaitsForNextPeriodAndSequenceRises) {
  run([] {
    // A builder returns 0 when its block went into the buffer, 1 when it went to the ring and a
    // negative value when it was refused.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(dsp_jpeg_bits_fifo_update(0xc2800000u + i), 0);
    EXPECT_EQ(dsp_jpeg_bits_fifo_update(0xc2900000u), 1);
    EXPECT_EQ(buf_count(), 31u);
    EXPECT_EQ(iav_cmd_ring_count(0), 1u);
    // The gate is closed before the sequence is written, so that no writer can add a block to a
    // buffer already handed over.
    iav_cmd_disable();
    iav_cmd_set_seq(0);
    EXPECT_EQ(buf_word(0), 1u);
    EXPECT_EQ(dsp_jpeg_stop(), 1) << "after the commit, to the ring";
    // Must run before the gate opens, or a new command could get into the buffer ahead of the
    // older ones in the ring.
    iav_cmd_sync(0);  // the DSP took the buffer: the ring moves in
    iav_cmd_enable();
    // The block that found the buffer full and the stop sent after the commit, in the order in
    // which they were made.
    EXPECT_EQ(buf_count(), 2u);
    EXPECT_EQ(blk_word(0, 1), 0x02900000u);
    EXPECT_EQ(blk_word(1, 0), 0x4005u);
    iav_cmd_disable();
    iav_cmd_set_seq(0);
    EXPECT_EQ(buf_word(0), 2u);
  });
}

// The message side's part, as its handlers will do it: a VDSP period every
// 33 ms opens the gate after moving the ring in; a 1 ms cyclic handler
// commits 15 ms into the period. Two tasks race to queue blocks.
struct PeriodRig {
  // Shared by the handlers and the test body. They live as long as the process, so the test sets
  // them to zero before it creates the handlers that use them.
  static inline uint32_t countdown, commits, max_count, periods, seq_changes, last_seq, filled;
  // Runs every millisecond. vdsp_cyc sets the countdown to 15, fourteen calls bring it to 1 and
  // the next one commits. Going to 0 then keeps it from committing again before the next period.
  static void commit_cyc(VP_INT) {
    if (countdown > 1) {
      --countdown;
    } else if (countdown == 1) {
      if (!iav_cmd_is_disabled()) {
        // Measured before the commit, while the buffer still holds what this period's writers put
        // in.
        if (buf_count() > max_count) max_count = buf_count();
        if (buf_count()) ++filled;
        iav_cmd_disable();
        iav_cmd_set_seq(0);
        ++commits;
        // Compared with the value of the commit before; a commit of an empty buffer leaves the
        // sequence alone, which is why filled is counted apart from commits.
        if (buf_word(0) != last_seq) ++seq_changes;
        last_seq = buf_word(0);
      }
      countdown = 0;
    }
  }
  // A handler writer beside the two tasks: one block every 2 ms.
  static inline uint32_t handler_sent, handler_refused, tick;
  static void writer_cyc(VP_INT) {
    // Called every millisecond, it skips the odd ticks, which gives the one block per 2 ms.
    if (++tick % 2) return;
    const uint32_t a = 0xc2f00000u + tick;
    if (dsp_h264_encode_bits_fifo_update(&a) < 0)
      ++handler_refused;
    else
      ++handler_sent;
  }
  static void vdsp_cyc(VP_INT) {
    iav_count_vdsp();
    // Moves the waiting blocks in while the gate is still closed; they must precede those of the
    // new period.
    iav_cmd_sync(0);
    iav_cmd_enable();
    ++periods;
    countdown = 15;
  }
};

TEST(IavCmdQueue, CommitOncePerPeriodFromCyclicHandlerWithRacingWriters) {
  run([] {
    PeriodRig::countdown = PeriodRig::commits = PeriodRig::max_count = PeriodRig::periods = 0;
    PeriodRig::seq_changes = PeriodRig::last_seq = PeriodRig::filled = 0;
    // setup() left the gate open; closing it makes the first period start like all later ones,
    // from vdsp_cyc.
    iav_cmd_disable();
    T_CCYC c1 = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&PeriodRig::commit_cyc), 1, 0};
    T_CCYC c2 = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&PeriodRig::vdsp_cyc), 33, 0};
    const ER_ID a = acre_cyc(&c1);
    const ER_ID b = acre_cyc(&c2);
    // Set to zero before acre_cyc, because TA_STA starts the handler as soon as it is created.
    PeriodRig::handler_sent = PeriodRig::handler_refused = PeriodRig::tick = 0;
    T_CCYC c3 = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&PeriodRig::writer_cyc), 1, 0};
    const ER_ID w = acre_cyc(&c3);
    ASSERT_GT(w, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Static, so that the tasks can use them without a capture and they remain valid for as long
    // as a task runs.
    static int sent[2], refused[2];
    sent[0] = sent[1] = refused[0] = refused[1] = 0;
    for (int t = 0; t < 2; ++t)
      logtest::spawn(9, [t] {
        for (int i = 0; i < 60; ++i) {
          const int r = dsp_jpeg_bits_fifo_update(0xc2800000u + 0x1000u * i + t);
          if (r < 0)
            ++refused[t];
          else
            ++sent[t];
          // After each burst of 20 the task sleeps longer than one 33 ms period, so the next burst
          // meets a buffer that has been renewed.
          if (i % 20 == 19) dly_tsk(40);
        }
      });
    // Long enough for 400 / 33 = 12 periods, of which at least 10 are asked for, and for both
    // tasks to finish their 60 blocks.
    dly_tsk(400);
    stp_cyc(w);
    stp_cyc(a);
    stp_cyc(b);
    EXPECT_GT(PeriodRig::handler_sent, 100u);
    EXPECT_LE(PeriodRig::max_count, 31u);
    EXPECT_EQ(PeriodRig::max_count, 31u) << "the racing writers filled a period";
    EXPECT_GE(PeriodRig::periods, 10u);
    EXPECT_LE(PeriodRig::commits, PeriodRig::periods) << "at most one commit per period";
    EXPECT_GE(PeriodRig::filled, 3u);
    EXPECT_EQ(PeriodRig::seq_changes, PeriodRig::filled) << "each commit of a non-empty buffer raises the sequence";
    // Two tasks with 60 blocks each: every call was counted once, either as sent or as refused.
    EXPECT_EQ(sent[0] + sent[1] + refused[0] + refused[1], 120);
  });
}

// ---- iavinfo -----------------------------------------------------------------------------

TEST(IavInfo, CmdSendsGivenWordsAndNeverMoreThanTheBlock) {
  run([] {
    char name[] = "iavinfo", op[] = "cmd";
    std::vector<std::string> vals = {"0x1234", "1", "2"};
    std::vector<char*> argv = {name, op};
    // argv holds pointers into the strings of vals, so vals must not grow or change after this
    // loop.
    for (auto& v : vals) argv.push_back(v.data());
    ASSERT_EQ(iavinfo_cmd(nullptr, static_cast<int>(argv.size()), argv.data()), 0);
    EXPECT_EQ(last(0), 0x1234u);
    EXPECT_EQ(last(1), 1u);
    EXPECT_EQ(last(2), 2u);
    EXPECT_EQ(last(3), 0u);
    // 32 words fill the block exactly; the block after it stays untouched.
    std::vector<std::string> all;
    // The words are passed in decimal here and in hex above, so both notations have to be
    // understood.
    for (int i = 0; i < 32; ++i) all.push_back(std::to_string(0x7000 + i));
    std::vector<char*> argv2 = {name, op};
    for (auto& v : all) argv2.push_back(v.data());
    const uint32_t n = buf_count();
    ASSERT_EQ(iavinfo_cmd(nullptr, static_cast<int>(argv2.size()), argv2.data()), 0);
    EXPECT_EQ(buf_count(), n + 1);
    EXPECT_EQ(last(31), uint32_t(0x7000 + 31));
    // Blocks count from 0, so the new one is block n and this is the one behind it, still zero
    // from setup().
    EXPECT_EQ(blk_word(n + 1, 0), 0u);
    char* one[] = {name, op};
    EXPECT_EQ(iavinfo_cmd(nullptr, 2, one), -1);
    logtest::settle();
    EXPECT_NE(logtest::console().find("Please enter [u32_0 (command id)] at least."), std::string::npos);
  });
}

// ---- Image pipeline helpers --------------------------------------------------------------

TEST(ImgPipelineDsp, CfaNoiseFilterUploadWordsAndModes) {
  run([] {
    // Set explicitly, because a still in progress would let the upload through in any mode and
    // hide the refusal below.
    img_still_processing = 0;
    img_cfa_noise_rec rec{};
    for (unsigned i = 0; i < 4; ++i) rec.a[i] = static_cast<uint8_t>(0xf0 + i);
    for (unsigned i = 0; i < 4; ++i) rec.b[i] = 0xffff;
    for (unsigned i = 0; i < 3; ++i) rec.c[i] = static_cast<uint8_t>(i + 1);
    for (unsigned i = 0; i < 10; ++i) rec.d[i] = 0x80000000u + i;
    iav_set_dsp_mode(ENCODE_MODE);
    ASSERT_EQ(img_cfa_noise_filter_upload(&rec), 0);
    EXPECT_EQ(last(0), 0x2107u);
    EXPECT_EQ(last(1), 0xf0u);
    EXPECT_EQ(last(4), 0xf3u);
    // 0xffff must arrive zero-extended; a signed conversion would send 0xffffffff. Each value of
    // a, b, c and d has a whole word, in that order from word 1.
    for (unsigned w = 5; w < 9; ++w) EXPECT_EQ(last(w), 0x0000ffffu) << w;
    EXPECT_EQ(last(11), 3u);
    EXPECT_EQ(last(12), 0x80000000u);
    EXPECT_EQ(last(21), 0x80000009u);
    // In DECODE_MODE nothing is sent, the kept copy still follows.
    iav_set_dsp_mode(DECODE_MODE);
    const uint32_t n = buf_count();
    rec.c[0] = 9;
    EXPECT_EQ(img_cfa_noise_filter_upload(&rec), -1);
    EXPECT_EQ(buf_count(), n);
    // The copy is renewed before the mode is checked, so it follows even an upload that returns
    // -1.
    EXPECT_EQ(img_cfa_kept.c[0], 9);
    // A still being processed lets it through.
    img_still_processing = 1;
    // The mode is still DECODE_MODE here; the still flag alone makes the difference.
    EXPECT_EQ(img_cfa_noise_filter_upload(&rec), 0);
    EXPECT_EQ(buf_count(), n + 1);
    iav_set_dsp_mode(UNKNOWN_MODE);
  });
}

TEST(ImgPipelineDsp, Rgb2yuvArtStrength) {
  struct Case {
    uint8_t s;
    int16_t row[3], y;
    int16_t out_row[3], out_y;
  };
  // The strength divides the luma row and the y offset. With 2, 77 becomes 38 and 16 becomes 8; 0
  // leaves the row as it is. Division cuts towards zero, so -77 / 3 is -25. The offset is then
  // held within 0 to 255: -300 / 128 gives 0 and 1000 gives 255.
  const Case kCases[] = {
      {0, {77, 150, 29}, 16, {77, 150, 29}, 16}, {2, {77, 150, 29}, 16, {38, 75, 14}, 8},
      {128, {77, 150, 29}, -300, {0, 1, 0}, 0},  {1, {77, 150, 29}, 1000, {77, 150, 29}, 255},
      {3, {-77, 150, 29}, 16, {-25, 50, 9}, 5},
  };
  for (const Case& c : kCases) {
    IMG_RGB2YUV in{{c.row[0], c.row[1], c.row[2], -43, -85, 128, 128, -107, -21}, c.y, 128, 128, 7};
    IMG_RGB2YUV out{};
    img_rgb2yuv_art(&in, c.s, &out);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(out.matrix_values[i], c.out_row[i]) << int(c.s) << " " << i;
    // The two chroma rows must pass through untouched, whatever the strength.
    for (unsigned i = 3; i < 9; ++i) EXPECT_EQ(out.matrix_values[i], in.matrix_values[i]);
    EXPECT_EQ(out.y_offset, c.out_y) << int(c.s);
    EXPECT_EQ(out.u_offset, 128);
    EXPECT_EQ(out.group_index, 0u);
  }
  run([] {
    img_rgb2yuv_reset();
    ASSERT_EQ(img_set_art_strength(2), 0);
    // 128 is the highest strength accepted; a refused value leaves the one set before in place.
    EXPECT_EQ(img_set_art_strength(129), -1);
    EXPECT_EQ(img_get_art_strength(), 2);
    iav_set_dsp_mode(ENCODE_MODE);
    const IMG_RGB2YUV m{{77, 150, 29, -43, -85, 128, 128, -107, -21}, 16, 128, 128, 7};
    ASSERT_EQ(img_rgb2yuv_apply(&m), 0);
    EXPECT_EQ(last(0), 0x2007u);
    // The DSP got the scaled luma row; the current record is the input.
    EXPECT_EQ(last(1) & 0x1fffu, 38u);
    IMG_RGB2YUV* cur = nullptr;
    img_get_rgb2yuv(&cur);
    // The unscaled input is what is kept. If the scaled matrix were stored, applying the strength
    // again would divide it a second time.
    EXPECT_EQ(std::memcmp(cur, &m, sizeof m), 0);
    img_set_art_strength(0);
    iav_set_dsp_mode(UNKNOWN_MODE);
  });
}

}  // namespace

// The doubles above answer in place of the firmware's own calls.
[[maybe_unused]] const bool kIavStandinsGiven = [] {
  IAV_STANDIN s{};
  s.get_bitbuffer_base = standin_get_bitbuffer_base;
  s.get_bitbuffer_limit = standin_get_bitbuffer_limit;
  s.get_descbuffer_base = standin_get_descbuffer_base;
  s.get_descbuffer_limit = standin_get_descbuffer_limit;
  iav_set_standin(s);
  return true;
}();
