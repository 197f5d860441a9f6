// A tuning file applied to the running pipeline and the pipeline collected
// into one: the REGs a file gives reach the DSP as the filter layer's
// commands (the DSP model's log), those it does not give send nothing, and
// a save after a collect writes what the pipeline holds. Files live in a
// file API of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_data.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "tests/fio/mem_fs.h"
#include "tests/iav/iav_rig.h"

namespace {

void start() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  mw_registry_reset();
  img_sensor_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
  ASSERT_EQ(is2_init(), 0);
  memfs::reset_files();
  ASSERT_EQ(imgtune_ops.register_all(), 0);
}

size_t mark() {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  return iavrig::model().command_log().size();
}
std::vector<std::vector<uint8_t>> bodies(uint16_t code, size_t from) {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  std::vector<std::vector<uint8_t>> out;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].code == code) out.emplace_back(log[i].block.begin() + 4, log[i].block.end());
  return out;
}

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
int load(const std::string& text) {
  memfs::g_files["d:\\tune.txt"] = std::vector<uint8_t>(text.begin(), text.end());
  const std::u16string p = w("d:\\tune.txt");
  return imgtune_ops.load(reinterpret_cast<const uint16_t*>(p.c_str()));
}

const char kLeakage[] =
    "cfa_leakage_filter.enable 1\ncfa_leakage_filter.alpha_rr -20\ncfa_leakage_filter.alpha_rb 7\n"
    "cfa_leakage_filter.alpha_br -56\ncfa_leakage_filter.alpha_bb -1\ncfa_leakage_filter.saturation_level 1000\n";

TEST(ImgtuneApply, FileRegsReachTheDspAsTheirCommands) {
  iavrig::run({}, [] {
    start();
    std::string noise = "cfa_noise_filter.enable 1\ncfa_noise_filter.iso_thresh_k0_close 4000\n";
    noise += "cfa_noise_filter.iso_thresh_k1_blue 9\ncfa_noise_filter.direct_grad_thresh 123456\n";
    ASSERT_EQ(load(std::string(kLeakage) + noise), 0);
    const size_t from = mark();
    ASSERT_EQ(imgtune_ops.apply(0), 0);
    // The leakage filter: enable word, the four alphas, the saturation level.
    const auto leak = bodies(0x200c, from);
    ASSERT_EQ(leak.size(), 1u);
    EXPECT_EQ(load_le32(leak[0].data()), 1u);
    EXPECT_EQ(leak[0][4], 0xec);  // -20
    EXPECT_EQ(leak[0][5], 7);
    EXPECT_EQ(leak[0][6], 0xc8);  // -56
    EXPECT_EQ(leak[0][7], 0xff);
    EXPECT_EQ(load_le16(leak[0].data() + 8), 1000);
    // The noise filter: 21 words in PARAM order.
    const auto cfa = bodies(0x2107, from);
    ASSERT_EQ(cfa.size(), 1u);
    EXPECT_EQ(load_le32(cfa[0].data()), 1u);
    EXPECT_EQ(load_le32(cfa[0].data() + 4 * 7), 4000u);
    EXPECT_EQ(load_le32(cfa[0].data() + 4 * 10), 9u);
    EXPECT_EQ(load_le32(cfa[0].data() + 4 * 20), 123456u);
    // REGs the file does not give send nothing.
    EXPECT_TRUE(bodies(0x2002, from).empty());
    EXPECT_TRUE(bodies(0x210d, from).empty());
    const std::string log = iavrig::take();
    EXPECT_NE(log.find("[EXEC]cfa_leakage_filter"), std::string::npos);
    EXPECT_NE(log.find("[SKIP]chroma_median_filter"), std::string::npos);
    // The video mode passes over the high-ISO REGs entirely.
    EXPECT_NE(log.find("[SKIP]video_mctf"), std::string::npos);
    EXPECT_EQ(log.find("luma_control"), std::string::npos);
  });
}

TEST(ImgtuneApply, CollectedPipelineSavesWhatItHolds) {
  iavrig::run({}, [] {
    start();
    ASSERT_EQ(load(kLeakage), 0);
    ASSERT_EQ(imgtune_ops.apply(0), 0);
    // A fresh table knows nothing until it collects the pipeline.
    ASSERT_EQ(imgtune_ops.register_all(), 0);
    imgtune_set_tool_state(0, 0);
    ASSERT_EQ(imgtune_set_defaults("", nullptr), 0);
    ASSERT_EQ(imgtune_ops.collect(0), 0);
    const std::u16string p = w("d:\\saved.txt");
    ASSERT_EQ(imgtune_ops.save(reinterpret_cast<const uint16_t*>(p.c_str())), 0);
    const auto& f = memfs::g_files["d:\\saved.txt"];
    const std::string t(f.begin(), f.end());
    EXPECT_NE(t.find(kLeakage), std::string::npos) << t.substr(std::min(t.size(), t.find("cfa_leakage")), 400);
    EXPECT_NE(t.find("system.tuning_mode IMG_MODE_VIDEO\n"), std::string::npos);
    // The video mode leaves the high-ISO and low-ISO REGs out, keeps MCTF.
    EXPECT_EQ(t.find("luma_control."), std::string::npos);
    EXPECT_EQ(t.find("chroma_noise_reduction."), std::string::npos);
    EXPECT_NE(t.find("video_mctf.enable"), std::string::npos);
    // The same table collected in the high-ISO mode keeps those, drops MCTF.
    ASSERT_EQ(imgtune_set_defaults("", nullptr), 0);
    ASSERT_EQ(imgtune_ops.collect(3), 0);
    ASSERT_EQ(imgtune_ops.save(reinterpret_cast<const uint16_t*>(p.c_str())), 0);
    const auto& g = memfs::g_files["d:\\saved.txt"];
    const std::string h(g.begin(), g.end());
    EXPECT_NE(h.find("luma_control.global_strength"), std::string::npos);
    EXPECT_EQ(h.find("video_mctf."), std::string::npos);
  });
}

// The colour-correction tables travel in companion files beside the text:
// a save writes them and names them in the text, a load reads them back
// into the pipeline's tables; a missing one is logged and skipped.
TEST(ImgtuneApply, ColourCorrectionTablesTravelInCompanionFiles) {
  iavrig::run({}, [] {
    start();
    imgtune_set_tool_state(0, 0);
    ASSERT_EQ(imgtune_set_defaults("", nullptr), 0);
    ASSERT_EQ(imgtune_ops.collect(0), 0);
    const std::u16string p = w("D:\\TUNE\\VIDEO.TXT");
    ASSERT_EQ(imgtune_ops.save(reinterpret_cast<const uint16_t*>(p.c_str())), 0);
    ASSERT_EQ(memfs::g_files.count("d:\\tune\\video_cc_reg.bin"), 1u);
    ASSERT_EQ(memfs::g_files.count("d:\\tune\\video_cc_3d.bin"), 1u);
    EXPECT_EQ(memfs::g_files["d:\\tune\\video_cc_reg.bin"].size(), 0x4940u);
    EXPECT_EQ(memfs::g_files["d:\\tune\\video_cc_3d.bin"].size(), 0x4480u);
    const auto& f = memfs::g_files["d:\\tune\\video.txt"];
    const std::string t(f.begin(), f.end());
    EXPECT_NE(t.find("\ncolor_correction.reg_path D:\\TUNE\\VIDEO_cc_reg.bin\n"
                     "color_correction.three_d_path D:\\TUNE\\VIDEO_cc_3d.bin\n"),
              std::string::npos);

    // A changed 3D table comes back into the video mode's table.
    std::vector<uint8_t>& table = memfs::g_files["d:\\tune\\video_cc_3d.bin"];
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> want = table;
    ASSERT_EQ(imgtune_ops.register_all(), 0);
    ASSERT_EQ(imgtune_ops.load(reinterpret_cast<const uint16_t*>(p.c_str())), 0);
    iavrig::take();
    ASSERT_EQ(imgtune_ops.apply(0), 0);
    uint32_t bus = 0;
    ASSERT_EQ(QMV_sensor_img_cmd(IS2_GET_COLOR_CORRECTION, 0, mw_arg_of(&bus)), 0);
    ASSERT_NE(iavrig::at(bus), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(iavrig::at(bus), iavrig::at(bus) + want.size()), want);
    EXPECT_NE(iavrig::take().find("three_d_path D:\\TUNE\\VIDEO_cc_3d.bin"), std::string::npos);

    // Without the files the tables are skipped; the other REGs still go.
    memfs::g_files.erase("d:\\tune\\video_cc_3d.bin");
    memfs::g_files.erase("d:\\tune\\video_cc_reg.bin");
    const size_t from = mark();
    ASSERT_EQ(imgtune_ops.apply(0), 0);
    EXPECT_FALSE(bodies(0x200c, from).empty());
    const std::string log = iavrig::take();
    EXPECT_NE(log.find("[Imgtune]Ext file open fails!"), std::string::npos) << log.substr(0, 3000);
  });
}

// The vignette gains come from the companion file into the still pipe's
// tables (and the video pipe's in the video mode), with the REG's enable
// and gain shift; a save after a collect writes them back beside the text.
TEST(ImgtuneApply, VignetteGainsComeFromTheirCompanionFile) {
  iavrig::run({}, [] {
    start();
    std::vector<uint8_t> gains(4 * IS2_VIGNETTE_TABLE);
    for (size_t i = 0; i < gains.size(); i += 2) {
      gains[i] = static_cast<uint8_t>(i / 2);
      gains[i + 1] = static_cast<uint8_t>(1 + (i / 2) % 3);
    }
    memfs::g_files["d:\\gain.bin"] = gains;
    ASSERT_EQ(load("vignette_compensation.enable 1\nvignette_compensation.gain_shift 2\n"
                   "vignette_compensation.gain_path d:\\gain.bin\n"),
              0);
    ASSERT_EQ(imgtune_ops.apply(0), 0);
    for (uint32_t pipe : {0u, 1u}) {
      uint8_t rec[20] = {};
      ASSERT_EQ(QMV_sensor_img_cmd(IS2_VIGNETTE_CORE_GET, pipe, mw_arg_of(rec)), 0);
      EXPECT_EQ(rec[0], 1) << pipe;
      EXPECT_EQ(rec[1], 2) << pipe;
      for (unsigned t = 0; t < 4; ++t) {
        const uint8_t* table = iavrig::at(load_le32(rec + 4 + 4 * t));
        ASSERT_NE(table, nullptr) << pipe << " " << t;
        EXPECT_EQ(
            std::vector<uint8_t>(table, table + IS2_VIGNETTE_TABLE),
            std::vector<uint8_t>(gains.begin() + t * IS2_VIGNETTE_TABLE, gains.begin() + (t + 1) * IS2_VIGNETTE_TABLE))
            << pipe << " " << t;
      }
    }
    ASSERT_EQ(imgtune_set_defaults("", nullptr), 0);
    ASSERT_EQ(imgtune_ops.collect(1), 0);
    const std::u16string p = w("d:\\still.txt");
    ASSERT_EQ(imgtune_ops.save(reinterpret_cast<const uint16_t*>(p.c_str())), 0);
    EXPECT_EQ(memfs::g_files["d:\\still_vignette_gain.bin"], gains);
    const auto& f = memfs::g_files["d:\\still.txt"];
    const std::string t(f.begin(), f.end());
    EXPECT_NE(t.find("vignette_compensation.enable 1\nvignette_compensation.gain_shift 2\n"
                     "vignette_compensation.gain_path d:\\still_vignette_gain.bin\n"),
              std::string::npos);
  });
}

}  // namespace
