// The photo pipe's commands without a DSP: start-up once, the
// post-processing registrations and slots, the ISO modes' single-frame
// rule, the thumbnail size rule, the quantisation tables of a quality and
// the still configuration record.
#include <gtest/gtest.h>

#include <cstring>

#include "src/iav/jpgbrc.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "tests/mw/recorder/rec_rig.h"

namespace {

// Registers the photo kind and creates its pipeline: the pipeline id.
uint32_t photo_pipe() {
  rec_photo_reset();
  uint32_t kind = 0, pipe = 0;
  EXPECT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_photo_impl), mw_arg_of(&kind)), 0);
  EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&pipe)), 0);
  return pipe;
}

int cmd(uint32_t pipe, uint32_t code, mw_arg p) { return rec_module_cmd(code, pipe, p); }

int photo_ok(photo_postproc_info_t*) { return 0; }
const photo_postproc_impl_t kImpl = {photo_ok};

}  // namespace

TEST(RecPhotoParam, StartUpOnceWithItsDefaults) {
  recrig::run([] {
    photo_pipe();
    EXPECT_EQ(mw_photo_init(), -1);
    EXPECT_NE(recrig::log().find("mw_photo_init: Already initialized"), std::string::npos);
    const photo_private_context* c = rec_photo_ctx(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->still_capture_cmd->output_select, 5u);
    EXPECT_EQ(c->still_capture_cmd->input_format, 0xffu);
    EXPECT_EQ(c->still_capture_cmd->thumbnail_w, 160u);
    EXPECT_EQ(c->still_capture_cmd->thumbnail_active_h, 120u);
    EXPECT_EQ(c->jpeg_enc_setup->screen_thumbnail_w, 320u);
    EXPECT_EQ(c->jpeg_enc_setup->tolerance, 38u);
    EXPECT_EQ(c->capture_flags, 0x10001u);
    EXPECT_EQ(c->snapshot, &rec_snapshot_default);
    uint8_t q95[128];
    jpeg_make_qtables(q95, 95);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(std::memcmp(c->jpeg_enc_setup->quant[t], q95, 128), 0) << t;
    EXPECT_EQ(c->mux->count, 10u);
    for (const auto& row : c->pp_slot)
      for (uint8_t s : row) EXPECT_EQ(s, 0xffu);
  });
}

// The photo kind's flag query: every bit of the mask set, or -1 (and for an
// instance that does not exist, its message).
TEST(RecPhotoParam, ReferAnswersWhetherTheStateFlagHoldsTheMask) {
  recrig::run([] {
    photo_pipe();
    const uint32_t both = PHOTO_FLG_FINISH | 0x1u;
    ASSERT_EQ(rec_kind_signal_flag(&rec_photo_kind, 0, PHOTO_FLG_FINISH), 0);
    EXPECT_EQ(mw_photo_refer(0, PHOTO_FLG_FINISH), 0);
    EXPECT_EQ(mw_photo_refer(0, both), -1) << "one bit of the mask is clear";
    EXPECT_EQ(recrig::log().find("mw_photo_refer: can't reference flag."), std::string::npos);
    EXPECT_EQ(mw_photo_refer(5, PHOTO_FLG_FINISH), -1);
    EXPECT_NE(recrig::log().find("mw_photo_refer: can't reference flag."), std::string::npos);
  });
}

TEST(RecPhotoParam, PostProcessingRegistrationsAndSlots) {
  recrig::run([] {
    const uint32_t pipe = photo_pipe();
    EXPECT_EQ(cmd(pipe, mw_postproc_register, 0), -1);
    EXPECT_NE(recrig::log().find("mw_postproc_register: impl == NULL."), std::string::npos);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cmd(pipe, mw_postproc_register, mw_arg_of(&kImpl)), i);
    EXPECT_EQ(cmd(pipe, mw_postproc_register, mw_arg_of(&kImpl)), -1);
    EXPECT_NE(recrig::log().find("mw_postproc_register: too many postproc functions."), std::string::npos);
    const photo_private_context* c = rec_photo_ctx(0);
    // Raw slots 5, 6 and 7 taken by ids 1, 2 and 3; id 4 in mode 2 from slot 5
    // finds none; id 2 again finds its own slot.
    const uint32_t fill[3][3] = {{1, 2, 5}, {2, 2, 6}, {3, 8, 7}};
    for (const auto& f : fill) EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(f)), 0);
    const uint32_t none[3] = {4, 2, 5};
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(none)), -1);
    EXPECT_NE(recrig::log().find("ERROR!! No free raw_postproc slots for 4"), std::string::npos);
    EXPECT_EQ(c->pp_mode[4], 2u) << "the mode byte stays";
    const uint32_t again[3] = {2, 2, 5};
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(again)), 0);
    int twos = 0;
    for (uint8_t s : c->pp_slot[0]) twos += s == 2;
    EXPECT_EQ(twos, 1) << "no second slot for the same id";
    EXPECT_EQ(c->pp_raw, 1u);
    EXPECT_EQ(c->pp_any, 1u);
    // A YUV id into slot 7 while 7 is free, a second into 7 finds nothing.
    const uint32_t yuv1[3] = {5, 1, 7}, yuv2[3] = {6, 1, 7};
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(yuv1)), 0);
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(yuv2)), -1);
    EXPECT_NE(recrig::log().find("ERROR!! No free yuv_postproc slots for 6"), std::string::npos);
    EXPECT_EQ(c->pp_yuv, 1u);
    // Mode 0 frees the id's slot; unknown ids and modes are refused.
    const uint32_t off[3] = {2, 0, 0};
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(off)), 0);
    EXPECT_EQ(c->pp_slot[0][6], 0xffu);
    const uint32_t bad_id[3] = {8, 1, 0}, bad_mode[3] = {1, 9, 0};
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(bad_id)), -1);
    EXPECT_EQ(cmd(pipe, MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(bad_mode)), -1);
    const std::string log = recrig::log();  // the log since the last read
    EXPECT_NE(log.find("MW_REC_ENABLE_POSTPROC_FUNC: Unknown postproc ID 8"), std::string::npos);
    EXPECT_NE(log.find("MW_REC_ENABLE_POSTPROC_FUNC: Unknown mode 9"), std::string::npos);
  });
}

TEST(RecPhotoParam, ThumbnailSizesQualitiesAndTheStillConfiguration) {
  recrig::run([] {
    const uint32_t pipe = photo_pipe();
    const photo_private_context* c = rec_photo_ctx(0);
    for (const uint32_t w : {736u, 100u}) {
      const uint32_t t[2] = {w, 240};
      EXPECT_EQ(cmd(pipe, MW_REC_SET_THUMBNAIL_SIZE, mw_arg_of(t)), -1) << w;
      EXPECT_EQ(c->still_capture_cmd->thumbnail_w, 160u);
      EXPECT_EQ(c->still_capture_cmd->thumbnail_h, 120u);
    }
    const uint32_t ok[2] = {320, 240};
    EXPECT_EQ(cmd(pipe, MW_REC_SET_THUMBNAIL_SIZE, mw_arg_of(ok)), 0);
    EXPECT_EQ(c->still_capture_cmd->thumbnail_w, 320u);
    // Quality 100 is all ones, 1 is clamped to 255 where the base is large,
    // 0xff the base tables with the bit-rate control on.
    EXPECT_EQ(cmd(pipe, MW_REC_SET_JPEG_QUALITY, 100), 0);
    for (uint8_t v : c->jpeg_enc_setup->quant[0]) EXPECT_EQ(v, 1u);
    EXPECT_EQ(cmd(pipe, MW_REC_SET_JPEG_QUALITY, 1), 0);
    EXPECT_EQ(c->jpeg_enc_setup->quant[0][63], 255u);
    EXPECT_EQ(cmd(pipe, MW_REC_SET_JPEG_QUALITY, 0xff), 0);
    uint8_t base[128];
    jpeg_make_qtables(base, -1);
    EXPECT_EQ(std::memcmp(c->jpeg_enc_setup->quant[0], base, 128), 0);
    EXPECT_EQ(c->brc_enable, 1u);
    // The still configuration: counted shots, sizes, qualities and the
    // still flag; a record with a quality of 0 changes nothing.
    uint32_t rec[8] = {PHOTO_CF_COUNTED | 0x10000, 4, 160 | 120u << 16, 120u << 16, 320 | 240u << 16, 320 | 180u << 16,
                       1280 | 720u << 16,          0};
    const uint8_t q[4] = {80, 85, 90, 1};
    std::memcpy(&rec[7], q, 4);
    EXPECT_EQ(cmd(pipe, MW_REC_SET_STILL_PARAM, mw_arg_of(rec)), 0);
    EXPECT_EQ(rec_module.capture_option, 4u);
    EXPECT_EQ(c->still_capture_cmd->number_frames_to_capture, 1u);
    EXPECT_EQ(c->still_capture_cmd->encode_w, 1280u);
    EXPECT_EQ(c->still_capture_cmd->encode_h, 720u);
    EXPECT_EQ(c->jpeg_enc_setup->screen_thumbnail_active_h, 180u);
    EXPECT_EQ(c->still_flag, 1u);
    EXPECT_EQ(rec_module.capture_word, 1u);
    uint32_t bad[8];
    std::memcpy(bad, rec, sizeof bad);
    const uint8_t q0[4] = {80, 0, 90, 1};
    std::memcpy(&bad[7], q0, 4);
    bad[6] = 640 | 480u << 16;
    EXPECT_EQ(cmd(pipe, MW_REC_SET_STILL_PARAM, mw_arg_of(bad)), -1);
    EXPECT_EQ(c->still_capture_cmd->encode_w, 1280u) << "nothing changed";
  });
}

// High and low ISO take one frame only; the refusal comes before anything
// reaches the DSP. In idle the capture is refused outright.
TEST(RecPhotoParam, StillCaptureRefusals) {
  recrig::run([] {
    const uint32_t pipe = photo_pipe();
    photo_private_context* c = rec_photo_ctx(0);
    const uint8_t p[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(cmd(pipe, MW_REC_STILL_CAPTURE, mw_arg_of(p)), -1) << "idle";
    c->pipe->blk.state = PHOTO_PREVIEW;  // as the preview would leave it
    ASSERT_EQ(cmd(pipe, MW_REC_SET_CAPTURE_NUM, 2), 0);
    for (const uint32_t iso : {1u, 2u}) {
      ASSERT_EQ(cmd(pipe, MW_REC_SET_ISO_MODE, iso), 0);
      EXPECT_EQ(cmd(pipe, MW_REC_STILL_CAPTURE, mw_arg_of(p)), -1) << iso;
    }
    const std::string log = recrig::log();
    EXPECT_NE(log.find("ERROR! HiISO with capture_num > 1 !!"), std::string::npos);
    EXPECT_NE(log.find("ERROR! LowISO with capture_num > 1 !!"), std::string::npos);
    EXPECT_EQ(c->pipe->blk.recording, 0u);
    EXPECT_EQ(c->capture_count, 0u);
    c->pipe->blk.state = PHOTO_IDLE;
  });
}

// The still source record: the load function is kept as the pointer it is
// (on this 64-bit host it does not fit 32 bits), the sizes and bytes go
// into the still-processing source, an output size of 0 is the source's.
namespace {
int g_loaded = 0;
int load_fn(uint32_t, uint32_t) { return ++g_loaded; }
}  // namespace

TEST(RecPhotoParam, StillSourceKeepsItsLoadFunction) {
  recrig::run([] {
    const uint32_t pipe = photo_pipe();
    rec_still_src_req_t q{};
    q.format[0] = 1;
    q.format[1] = 2;
    q.format[2] = 3;
    q.load = load_fn;
    q.size = 640 * 480 * 2;
    q.pitch = q.chroma_pitch = 640;
    q.height = 480;
    q.width = 640;
    q.cap_cntl = 0x12;
    q.mode = 4;
    EXPECT_EQ(cmd(pipe, MW_REC_SET_STILL_SRC, mw_arg_of(&q)), 0);
    const photo_private_context* c = rec_photo_ctx(0);
    ASSERT_EQ(c->load_func, &load_fn);
    EXPECT_EQ(c->load_func(0, 0), 1);
    EXPECT_EQ(c->load_size, 640u * 480u * 2u);
    const dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
    EXPECT_EQ(m->input_format, 1u);
    EXPECT_EQ(m->resolution, 3u);
    EXPECT_EQ(m->main_w, 640u);
    EXPECT_EQ(m->main_h, 480u);
    EXPECT_EQ(m->input_center_x, 320u);
    EXPECT_EQ(m->cap_cntl, 0x12u);
    EXPECT_EQ(m->still_process_mode, 4u);
    EXPECT_EQ(cmd(pipe, MW_REC_SET_STILL_SRC, 0), -1);
  });
}

// A blend record's layer descriptors are read through their pointers: the
// area of mode 4 holds the layer's sizes (even) and addresses; a mode
// outside 4..6 is refused.
TEST(RecPhotoParam, BlendReadsItsLayerDescriptors) {
  recrig::run([] {
    const uint32_t pipe = photo_pipe();
    EXPECT_EQ(cmd(pipe, MW_REC_SET_BLEND_ENABLE, 1), 0);
    // enable, 0, then u16 width, pitch, height, x, y, 0, then the Y, UV and
    // alpha addresses.
    uint8_t layer[24] = {};
    const uint16_t h16[5] = {320, 321, 241, 16, 8};
    layer[0] = 1;
    std::memcpy(layer + 2, h16, sizeof h16);
    const uint32_t addr[3] = {0xc1000000u, 0xc1010000u, 0xc1020000u};
    std::memcpy(layer + 12, addr, sizeof addr);
    const rec_blend_req_t req{4, 1, {layer, nullptr, nullptr}};
    EXPECT_EQ(cmd(pipe, MW_REC_SET_BLEND, mw_arg_of(&req)), 0);
    const photo_private_context* c = rec_photo_ctx(0);
    const uint8_t* a = c->blend[0] + 4;
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2] | a[3] << 8, 320);
    EXPECT_EQ(a[4] | a[5] << 8, 320) << "pitch rounded down to even";
    EXPECT_EQ(a[6] | a[7] << 8, 240) << "height rounded down to even";
    uint32_t y = 0;
    std::memcpy(&y, a + 12, 4);
    EXPECT_EQ(y, 0xc1000000u);
    const rec_blend_req_t bad{7, 1, {layer, nullptr, nullptr}};
    EXPECT_EQ(cmd(pipe, MW_REC_SET_BLEND, mw_arg_of(&bad)), -1);
    EXPECT_NE(recrig::log().find("ERR: blending mode 7 in photo_pipeline is not allowed!"), std::string::npos);
  });
}
