// The image adjust on the DSP model: as the noise index, the exposure index,
// the white balance and the zoom step move, the table passes and the
// parameter store's flush put on the model's log exactly the commands that
// sending the reference values (interpolated here) through the sensor-image
// component gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/img_color.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "tests/iav/iav_rig.h"

namespace {

// Puts the model and the image layers into a known state and must run inside iavrig::run. The
// sensor-image module has to be registered because both the flush under test and the directly sent
// reference values end up there. Setting adj to 1 turns the image adjust on in the AAA control.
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
  img_store_reset();
  img_color_reset();
  adj_control_reset();
  img_aaa_ctrl c{};
  c.adj = 1;
  img_set_aaa_ctrl(&c);
}

// Two commands are equal when code and body both match. The body starts at byte 4 of the logged
// block, so the first four bytes take no part in the body comparison.
struct Sent {
  uint16_t code;
  std::vector<uint8_t> body;
  bool operator==(const Sent& o) const { return code == o.code && body == o.body; }
};
// The commands the model took while `what` ran.
std::vector<Sent> sent_by(const std::function<void()>& what) {
  // The first wait comes before the log size is read, and the second before the log is read back,
  // so the slice from that index belongs to what() alone. The log is not cleared; earlier commands
  // stay in front of the index.
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  const size_t from = iavrig::model().command_log().size();
  what();
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  std::vector<Sent> out;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i)
    out.push_back({log[i].code, {log[i].block.begin() + 4, log[i].block.end()}});
  return out;
}

// A parameter table starts all zero, so every enable and row count is off until a test sets it.
// The pointer from p() points into the vector and is good only while the Table lives.
struct Table {
  std::vector<uint8_t> b = std::vector<uint8_t>(ADJ_PARAM_SIZE, 0);
  adj_param_t* p() { return reinterpret_cast<adj_param_t*>(b.data()); }
  void u16(unsigned off, int v) { store_le16(&b[off], static_cast<uint16_t>(v)); }
  // The table argument is a byte offset in the parameter block. Values are 16-bit little-endian
  // words; a list shorter than the row leaves the rest as it was, zero in a fresh Table.
  void row(unsigned table, unsigned r, std::initializer_list<int> values) {
    unsigned i = 0;
    for (int v : values) u16(table + ADJ_ROW_BYTES * r + 2 * i++, v);
  }
  void point(unsigned i, int r_gain, int b_gain) {
    const unsigned e = ADJ_P_COLOUR + ADJ_COLOUR_ENTRIES + ADJ_COLOUR_ENTRY_BYTES * i;
    u16(e + ADJ_CE_R_GAIN, r_gain);
    u16(e + ADJ_CE_B_GAIN, b_gain);
  }
};

// The reference interpolation, written apart from the code under test. Only the distance into the
// current segment counts, so the caller picks the two rows. For x = 700, s = 10 and ends 2 and 6:
// (324 * 2 + 700 * 6) >> 10 = 4848 >> 10 = 4.
int ref(int x, int base, int s, int y0, int y1) {
  const int d = static_cast<uint16_t>(x - base);
  const int w = d % (1 << s);
  return (((1 << s) - w) * y0 + w * y1) >> s;
}

// Hands the record straight to the sensor-image component, bypassing the parameter store, to get
// the commands to compare with.
int send_record(uint32_t code, const void* rec) { return QMV_sensor_img_cmd(code, 0, mw_arg_of(rec)); }

constexpr adj_wb_t kWb{1024, 1024, 1024};

TEST(AdjDsp, NoiseIndexMovesTheBadPixelAndMctfCommands) {
  iavrig::run({}, [] {
    start();
    Table t;
    const unsigned n = ADJ_P_NOISE;
    t.b[n + ADJ_N_NF_ROWS] = 3;
    t.u16(n + ADJ_N_BP_ENABLE, 1);
    t.row(n + ADJ_N_BPCM_TABLE, 0, {0, 2, 2});
    t.row(n + ADJ_N_BPCM_TABLE, 1, {2, 6, 4});
    t.row(n + ADJ_N_BPCM_TABLE, 2, {4, 10, 10});
    t.b[n + ADJ_N_MCTF_ROWS] = 3;
    t.b[n + ADJ_N_MCTF_ENABLE] = 1;
    t.row(n + ADJ_N_MCTF_TABLE, 0, {10, 20, 30, 40, 50, 60});
    t.row(n + ADJ_N_MCTF_TABLE, 1, {100, 120, 140, 160, 180, 200});
    t.row(n + ADJ_N_MCTF_TABLE, 2, {200, 210, 220, 230, 240, 250});
    const int bp[3][3] = {{0, 2, 2}, {2, 6, 4}, {4, 10, 10}};
    const int mc[3][6] = {{10, 20, 30, 40, 50, 60}, {100, 120, 140, 160, 180, 200}, {200, 210, 220, 230, 240, 250}};
    // The indices cover row 0 exactly, a point between rows 0 and 1, the middle of rows 1 and 2,
    // and a value past the last row.
    for (uint16_t nf : {0, 700, 1536, 4096}) {
      const auto got = sent_by([&] {
        adj_load_params();
        adj_apply_nf_tables(nf, adj_record6_t{}, 0, kWb, t.p());
        img_apply_video_pending();
      });
      // From 2048 on the last row is taken as it is, since there is no row 3 to interpolate
      // towards. Index 1536 gives lo = 1 and a weight of 512, so the first bad-pixel value is (2 +
      // 4) / 2 = 3.
      const unsigned lo = nf >= 2048 ? 2 : nf >> 10;
      uint8_t bpr[3], mctf[8] = {};
      for (unsigned i = 0; i < 3; ++i)
        bpr[i] = static_cast<uint8_t>(lo == 2 ? bp[2][i] : ref(nf, 0, 10, bp[lo][i], bp[lo + 1][i]));
      for (unsigned i = 0; i < 6; ++i)
        mctf[1 + i] = static_cast<uint8_t>(lo == 2 ? mc[2][i] : ref(nf, 0, 10, mc[lo][i], mc[lo + 1][i]));
      // The order matters: the lists are compared element by element, so bad-pixel correction must
      // go out before the MCTF record.
      const auto want = sent_by([&] {
        send_record(IS2_SET_AUTO_BAD_PIXEL_CORRECTION, bpr);
        send_record(0xb6001100, mctf);
      });
      // Without this check two empty lists would compare equal and the test would pass with
      // nothing sent.
      ASSERT_FALSE(got.empty()) << nf;
      EXPECT_TRUE(got == want) << nf << ": " << got.size() << " commands against " << want.size();
    }
  });
}

TEST(AdjDsp, ExposureIndexMovesTheAntiAliasingCommand) {
  iavrig::run({}, [] {
    start();
    Table t;
    t.b[ADJ_P_EV_ROWS] = 2;
    t.u16(ADJ_P_EV_ENABLES + 2 * ADJ_EV_AA, 1);
    // The two rows differ only in their last value, 2 against 12, which is the anti-aliasing level
    // expected below.
    t.row(ADJ_P_EV_TABLE, 0, {16, 64, 0, 128, 128, 128, 2});
    t.row(ADJ_P_EV_TABLE, 1, {16, 64, 0, 128, 128, 128, 12});
    for (uint16_t ev : {0, 256, 900, 3000}) {
      const auto got = sent_by([&] {
        adj_load_params();
        adj_apply_ev_tables(ev, adj_record6_t{}, kWb, t.p());
        // The forced matrix and tone curve are not looked at here.
        reinterpret_cast<uint8_t*>(&img_store.video)[VB_RGB_TO_YUV] = 0;
        reinterpret_cast<uint8_t*>(&img_store.video)[VB_TONE_CURVE] = 0;
        img_apply_video_pending();
      });
      // Index 900 gives (124 * 2 + 900 * 12) >> 10 = 10; from 1024 on the second row's 12 holds.
      const int aa = ev >= 1024 ? 12 : ref(ev, 0, 10, 2, 12);
      const auto want = sent_by([&] { QMV_sensor_img_cmd(IS2_SET_ANTI_ALIASING, 0, static_cast<mw_arg>(aa)); });
      ASSERT_FALSE(got.empty()) << ev;
      EXPECT_TRUE(got == want) << ev;
    }
  });
}

TEST(AdjDsp, WhiteBalanceMovesTheBlackLevelCommand) {
  iavrig::run({}, [] {
    start();
    Table t;
    // Entries 0 and 2 are the end points A and B. The black row below holds four levels for A,
    // then four for B. No shutter rows are set, so the expected levels come from this row alone.
    t.point(0, 800, 1600);
    t.point(2, 1600, 800);
    const unsigned n = ADJ_P_NOISE;
    t.b[n + ADJ_N_NF_ROWS] = 1;
    t.b[n + ADJ_N_BLACK_ENABLE] = 1;
    t.row(n + ADJ_N_BLACK_TABLE, 0, {100, 200, 300, 400, 140, 240, 340, 440});
    // Red 700 and 1700 lie outside A and B and clamp to 100 and 140; red 1000 gives (100 * 600 +
    // 140 * 200) / 800 = 110.
    for (uint16_t r : {700, 1000, 1300, 1700}) {
      const adj_wb_t wb{r, 1024, 1200};
      const auto got = sent_by([&] {
        adj_apply_black_corr(0, 0, wb, t.p());
        img_apply_video_pending();
      });
      // R by r between A and B; Gr, Gb by q = r x 1024 / 1200 between 512
      // and 2048; B by b = 1200 between 800 and 1600.
      auto by = [](int x, int x0, int x1, int y0, int y1) {
        return x <= x0 ? y0 : (x >= x1 ? y1 : (y0 * (x1 - x) + y1 * (x - x0)) / (x1 - x0));
      };
      const int q = r * 1024 / 1200;
      uint8_t black[8];
      store_le16(black + 0, static_cast<uint16_t>(by(r, 800, 1600, 100, 140)));
      store_le16(black + 2, static_cast<uint16_t>(by(q, 512, 2048, 200, 240)));
      store_le16(black + 4, static_cast<uint16_t>(by(q, 512, 2048, 300, 340)));
      // Blue falls from A to B, so the ends are swapped: 800 belongs to B's 440 and 1600 to A's
      // 400. Blue 1200 is halfway, giving 420.
      store_le16(black + 6, static_cast<uint16_t>(by(1200, 800, 1600, 440, 400)));
      const auto want = sent_by([&] { send_record(IS2_SET_STATIC_BLACK_LEVEL, black); });
      ASSERT_FALSE(got.empty()) << r;
      EXPECT_TRUE(got == want) << r;
    }
  });
}

TEST(AdjDsp, ZoomStepResendsTheCfaCommandWithItsTableUnchanged) {
  iavrig::run({}, [] {
    start();
    Table t;
    const unsigned n = ADJ_P_NOISE;
    t.b[n + ADJ_N_NF_ROWS] = 1;
    t.b[n + ADJ_N_CFA_ENABLE] = 1;
    // Both CFA rows hold the same values, so one set of numbers describes the expected record.
    t.row(n + ADJ_N_CFA_A, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140});
    t.row(n + ADJ_N_CFA_B, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140});
    t.b[ADJ_P_ZOOM + ADJ_ZC_COUNT] = 7;
    t.b[ADJ_P_ZOOM + ADJ_ZC_ENABLE] = 1;
    t.u16(ADJ_P_ZOOM + ADJ_ZC_END, 100);
    for (unsigned i = 0; i < 7; ++i) {
      const unsigned c = ADJ_P_ZOOM + ADJ_ZC_CURVES + ADJ_ZC_CURVE_BYTES * i;
      t.u16(c, 64);
      t.u16(c + 4, 100);
      for (unsigned s = 1; s < 20; ++s) t.u16(c + 6 * s, 164);
    }
    // Unlike the other tests, no adj_load_params here: a repeated pass must be able to find
    // nothing changed and send nothing.
    auto pass = [&](uint16_t step) {
      return sent_by([&] {
        adj_apply_nf_tables(0, adj_record6_t{}, step, kWb, t.p());
        img_apply_video_pending();
      });
    };
    const auto first = pass(0);  // forced: the CFA record
    // The CFA record: values 9..12 as u16 at 4, 6..8 as bytes at 12, 0..5
    // and 13 as u32 from 16.
    uint8_t cfa[56] = {};
    const int v[14] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
    for (unsigned i = 0; i < 6; ++i) store_le32(cfa + 16 + 4 * i, static_cast<uint32_t>(v[i]));
    for (unsigned i = 0; i < 3; ++i) cfa[12 + i] = static_cast<uint8_t>(v[6 + i]);
    for (unsigned i = 0; i < 4; ++i) store_le16(cfa + 4 + 2 * i, static_cast<uint16_t>(v[9 + i]));
    store_le32(cfa + 40, static_cast<uint32_t>(v[13]));
    const auto want = sent_by([&] { send_record(IS2_SET_CFA_NOISE_FILTER, cfa); });
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(first == want);
    // The table did not change: no command at the same step.
    for (int p = 0; p < 5; ++p) EXPECT_TRUE(pass(0).empty()) << p;
    // A new zoom step: the multipliers move and the CFA goes out again, the
    // same bytes, at its turn.
    std::vector<Sent> again;
    // The CFA may not go out on the first pass after the step changes, so up to five are tried,
    // stopping at the first that sends. If none does, the comparison with the non-empty want
    // fails.
    for (int p = 0; p < 5 && again.empty(); ++p) again = pass(50);
    // Step 50 of 100 lies halfway between the curve's 64 and 164: 64 + 100 * 50 / 100 = 114.
    EXPECT_EQ(img_store.gain.base[0], 114);
    EXPECT_TRUE(again == want);
  });
}

}  // namespace
