// The E-EDID reader and parser on sinks plugged into the HDMI connector
// model, checked against what edid-decode reports of the same images, and
// on hostile images (every read bounded by its block: the CEA parser is
// also run on blocks in buffers of exactly 128 bytes, so AddressSanitizer
// sees any byte read beyond).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "src/drivers/video/edid.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout_dev.h"
#include "tests/drivers/video/edid_fixtures.h"
#include "tests/drivers/video/hdmi_rig.h"
#include "tests/support/shell_out.h"

namespace {

using edidfix::Bytes;

// What edid-decode says about an image (blocks up to `last_block`).
struct Facts {
  bool ok = false;
  std::string why;  // when not ok
  int version = 0, revision = 0;
  int extensions = 0;
  bool hdmi = false;
  int phys[4] = {0, 0, 0, 0};
  bool basic_audio = false, ycc444 = false, ycc422 = false;
  std::vector<int> vics;
  struct Timing {
    int w, h, hfront;
    bool interlaced;
  };
  std::vector<Timing> dtds;
};

Facts decode(const std::string& file, int last_block) {
  Facts f;
  // edid-decode's status counts conformity warnings, so its output decides.
  const std::string cmd = "edid-decode '" + file + "'";
  const vtest::ToolRun r = vtest::run_tool(cmd);
  const std::string out = r.out + r.err;
  if (out.find("Block 0, Base EDID") == std::string::npos) {
    f.why = vtest::have_tool("edid-decode") ? "'" + cmd + "' printed no base block:\n" + out.substr(0, 2000)
                                            : vtest::tool_failure("edid-decode", "edid-decode", cmd, r);
    return f;
  }
  f.ok = true;
  std::istringstream in(out);
  std::string line;
  int block = -1;
  const std::regex re_block(R"(^Block (\d+),)"), re_ver(R"(Version & Revision: (\d+)\.(\d+))"),
      re_ext(R"(Extension blocks: (\d+))"), re_pa(R"(Source physical address: (\d+)\.(\d+)\.(\d+)\.(\d+))"),
      re_vic(R"(^\s+VIC\s+(\d+):)"), re_dtd(R"(DTD\s+\d+:\s+(\d+)x(\d+)(i?))"), re_hf(R"(Hfront\s+(\d+))");
  std::smatch m;
  bool want_hfront = false;
  Facts::Timing pending{};
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, re_block)) block = std::stoi(m[1]);
    if (block > last_block) continue;
    if (std::regex_search(line, m, re_ver)) {
      f.version = std::stoi(m[1]);
      f.revision = std::stoi(m[2]);
    }
    if (std::regex_search(line, m, re_ext)) f.extensions = std::stoi(m[1]);
    if (line.find("Vendor-Specific Data Block (HDMI)") != std::string::npos) f.hdmi = true;
    if (std::regex_search(line, m, re_pa))
      for (int i = 0; i < 4; ++i) f.phys[i] = std::stoi(m[i + 1]);
    if (line.find("Basic audio support") != std::string::npos) f.basic_audio = true;
    if (line.find("Supports YCbCr 4:4:4") != std::string::npos) f.ycc444 = true;
    if (line.find("Supports YCbCr 4:2:2") != std::string::npos) f.ycc422 = true;
    if (std::regex_search(line, m, re_vic)) f.vics.push_back(std::stoi(m[1]));
    if (std::regex_search(line, m, re_dtd)) {
      pending = {std::stoi(m[1]), std::stoi(m[2]), 0, m[3] == "i"};
      want_hfront = true;
    } else if (want_hfront && std::regex_search(line, m, re_hf)) {
      pending.hfront = std::stoi(m[1]);
      f.dtds.push_back(pending);
      want_hfront = false;
    }
  }
  return f;
}

struct SinkCase {
  const char* name;
  Bytes (*image)();
  int blocks_parsed;  // blocks the record holds (edid-decode is read up to the last of them)
  uint8_t error;
  uint8_t type;
};

class EdidFacts : public ::testing::TestWithParam<SinkCase> {};

TEST_P(EdidFacts, RecordHoldsWhatEdidDecodeReports) {
  const SinkCase& c = GetParam();
  const Bytes img = c.image();
  const std::string file = edidfix::write_file(std::string(c.name) + ".bin", img);
  const Facts f = decode(file, c.blocks_parsed - 1);
  ASSERT_TRUE(f.ok) << f.why;
  hdmirig::run([&](hdmirig::Rig& r) {
    r.sink->plug(img);
    vout_dev_check_sink(1);
    const hdmi_sink_t& s = *vout_dev_get(1)->sink;
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.block0[0x12], f.version);
    EXPECT_EQ(s.block0[0x13], f.revision);
    EXPECT_EQ(s.block0[0x7e], f.extensions);
    EXPECT_EQ(s.type == 2, f.hdmi);
    if (f.hdmi) {
      EXPECT_EQ(s.phys_addr[0], f.phys[0] << 4 | f.phys[1]);
      EXPECT_EQ(s.phys_addr[1], f.phys[2] << 4 | f.phys[3]);
      EXPECT_EQ(vout_dev_get_phys_addr(1), f.phys[0] << 12 | f.phys[1] << 8 | f.phys[2] << 4 | f.phys[3]);
    }
    if (c.type == 2) {
      EXPECT_EQ(s.audio_caps == 0xdu, f.basic_audio);
      EXPECT_EQ((s.color_formats & 2) != 0, f.ycc444);
      EXPECT_EQ((s.color_formats & 4) != 0, f.ycc422);
      // Every VIC of the parsed blocks has its timing in the record.
      std::set<int> ours;
      for (const hdmi_dtd_t& d : s.dtd)
        if (d.h_active) ours.insert(d.vic);
      for (int v : f.vics)
        if (v <= 34) {
          EXPECT_TRUE(ours.count(v)) << "VIC " << v;
        }
    }
    // Every detailed timing edid-decode lists is in the record (base block
    // timings for every sink; the extensions' for HDMI sinks).
    for (const Facts::Timing& t : f.dtds) {
      bool found = false;
      for (const hdmi_dtd_t& d : s.dtd)
        found = found || (d.h_active == t.w && d.v_active == (t.interlaced ? t.h / 2 : t.h) && d.h_front == t.hfront &&
                          d.interlaced == t.interlaced);
      EXPECT_TRUE(found) << t.w << "x" << t.h << (t.interlaced ? "i" : "") << " front " << t.hfront;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Sinks, EdidFacts,
                         ::testing::Values(SinkCase{"tv_1080p_audio", edidfix::tv_1080p_audio, 2, 0, 2},
                                           SinkCase{"dvi_monitor", edidfix::dvi_monitor, 1, EDID_ERR_NO_EXT, 4},
                                           SinkCase{"sink_720p_only", edidfix::sink_720p_only, 2, 0, 2},
                                           SinkCase{"many_extensions", edidfix::many_extensions, 4, 0, 2},
                                           SinkCase{"vics_4_16_31", edidfix::vics_4_16_31, 2, 0, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Edid, Vics4_16_31GiveTheirCapabilityBitsAndTheForcedSdTimings) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::vics_4_16_31());
    EXPECT_EQ(vout_dev_check_sink(1), 0);
    const hdmi_sink_t& s = *vout_dev_get(1)->sink;
    EXPECT_EQ(s.force_sd, 3);
    EXPECT_EQ(s.has_50hz, 1);
    const uint8_t expect[5] = {4, 16, 31, 6, 21};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.dtd[i].vic, expect[i]) << "slot " << i;
    EXPECT_EQ(s.dtd[5].h_active, 0);
    hdmi_settings_t st;
    ASSERT_EQ(vout_dev_get_settings(1, &st), 0);
    EXPECT_EQ(st.video_caps, (1u << 0) | (1u << 1) | (1u << 5) | (1u << 6) | (1u << 9));
    EXPECT_EQ(busrig::log_count("Video cap : HDMI_VO_1080P50"), 1);
  });
}

// A timing the sink lists is found in its slot; one it does not list is
// reported as error 0x21.
TEST(Edid, TimingLookUpFindsTheSlotOrReportsNoTiming) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::vics_4_16_31());
    EXPECT_EQ(vout_dev_check_sink(1), 0);
    hdmi_sink_t* s = vout_dev_get(1)->sink;
    const hdmi_dtd_t d = s->dtd[1];
    EXPECT_EQ(edid_find_dtd(s, d.h_active, d.v_active, d.h_front, d.interlaced), 1);
    EXPECT_EQ(s->error, EDID_ERR_NONE);
    EXPECT_EQ(edid_find_dtd(s, 1234, 567, 8, 0), -1);
    EXPECT_EQ(s->error, EDID_ERR_NO_TIMING);
  });
}

TEST(Edid, OlderVersionIsRefused) {
  hdmirig::run([](hdmirig::Rig& r) {
    Bytes img = edidfix::sink_720p_only();
    Bytes base(img.begin(), img.begin() + 128);
    base[0x13] = 2;
    edidfix::fix_checksum(base);
    std::copy(base.begin(), base.end(), img.begin());
    r.sink->plug(img);
    vout_dev_check_sink(1);
    EXPECT_EQ(vout_dev_get(1)->sink->error, EDID_ERR_VERSION);
    EXPECT_EQ(busrig::log_count("EDID version 1.2"), 1);
    // Forced formats for a sink the parser could not read.
    hdmi_settings_t st;
    vout_dev_get_settings(1, &st);
    EXPECT_EQ(st.video_caps & 0x14u, 0x14u);
  });
}

TEST(Edid, ShortVendorBlockIsNoHdmiSignature) {
  hdmirig::run([](hdmirig::Rig& r) {
    edidfix::Cea c;
    c.blocks = {edidfix::video_block({4}), Bytes{uint8_t(3 << 5 | 4), 0x03, 0x0c, 0x00, 0x10}};
    r.sink->plug(
        edidfix::join({edidfix::base_block({edidfix::dtd_bytes(edidfix::dtd_720p60())}, 1), edidfix::cea_block(c)}));
    vout_dev_check_sink(1);
    EXPECT_EQ(vout_dev_get(1)->sink->error, EDID_ERR_NO_HDMI);
    EXPECT_EQ(busrig::log_count("Illegal length!"), 1);
    EXPECT_EQ(busrig::log_count("No extension fields in VSDB"), 1);
  });
}

TEST(Edid, AnotherSinkWithManyExtensionsParsesNothingOfTheFirst) {
  hdmirig::run([](hdmirig::Rig& r) {
    // A sink whose blocks 2 and 3 carry a VSDB and 3D entries, then one
    // announcing six extensions but serving only two blocks after the map.
    r.sink->plug(edidfix::many_extensions());
    ASSERT_EQ(vout_dev_check_sink(1), 0);
    vout_dev_shutdown(1);
    Bytes img = edidfix::hostile_ext_count();
    r.sink->plug(img);
    vout_dev_check_sink(1);
    const hdmi_sink_t& s = *vout_dev_get(1)->sink;
    // The block after the map is beyond the image (0xff bytes): bad
    // checksum, so nothing of the earlier sink's block 2 was taken.
    EXPECT_EQ(s.error, EDID_ERR_READ);
    EXPECT_EQ(s.type, 0);
  });
}

// Hostile CEA blocks parsed from buffers of exactly one block.
struct HostileCase {
  const char* name;
  Bytes (*image)();
};

class EdidHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(EdidHostile, ReadsStayInsideTheBlock) {
  const Bytes img = GetParam().image();
  ASSERT_GE(img.size(), 256u);
  auto sink = std::make_unique<hdmi_sink_t>();
  std::memset(sink.get(), 0, sizeof *sink);
  std::unique_ptr<uint8_t[]> blk(new uint8_t[128]);
  std::memcpy(blk.get(), img.data() + 128, 128);
  sink->block3_ptr = blk.get();
  sink->force_sd = 3;
  hdmirig::run([&](hdmirig::Rig&) {
    edid_parse_cea(sink.get(), 2);
    for (const hdmi_dtd_t& d : sink->dtd)
      if (d.h_active) {
        EXPECT_LE(d.h_active, 4096);
      }
  });
}

TEST_P(EdidHostile, SinkIsDrivenSafely) {
  const Bytes img = GetParam().image();
  hdmirig::run([&](hdmirig::Rig& r) {
    r.sink->plug(img);
    vout_dev_check_sink(1);
    const hdmi_sink_t& s = *vout_dev_get(1)->sink;
    EXPECT_TRUE(s.type == 2 || s.state == HDMI_STATE_DVI || s.error != 0);
    // The mode set still works (as HDMI or DVI).
    const int m = vout_dev_set_mode(1, 1, 0x1009);
    EXPECT_TRUE(m == 0 || m == -2) << m;
  });
}

INSTANTIATE_TEST_SUITE_P(Images, EdidHostile,
                         ::testing::Values(HostileCase{"dtd_offset", edidfix::hostile_dtd_offset},
                                           HostileCase{"block_length", edidfix::hostile_block_length},
                                           HostileCase{"vsdb_3d", edidfix::hostile_vsdb_3d},
                                           HostileCase{"ext_count", edidfix::hostile_ext_count}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Edid, HostileVsdb3dTakesOnlyItsOwnBytes) {
  hdmirig::run([](hdmirig::Rig& r) {
    r.sink->plug(edidfix::hostile_vsdb_3d());
    vout_dev_check_sink(1);
    const hdmi_sink_t& s = *vout_dev_get(1)->sink;
    EXPECT_EQ(s.type, 2);
    // Structure-all and mask were inside the block; the 0x08 filler after
    // the block's end never became a 3D entry.
    EXPECT_EQ(s.vsdb.s3d_structure_all, 0xffff);
    for (const auto& p : s.vsdb.pairs) EXPECT_EQ(p[0], 0);
  });
}

}  // namespace
