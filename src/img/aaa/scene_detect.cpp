// Scene modes and the automatic scene detection (see scene_detect.h).
#include "src/img/aaa/scene_detect.h"

#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

extern "C" {
// The same values as adj_scene_reset sets, so the detection has a valid start without a reset.
adj_scene_state_t adj_scene_state = {120, 0xffff, 0, 0};
}

namespace {

constexpr uint8_t kCountdownStart = 120;

// The index is the scene number. Numbers 9, 19 and 24 have no name and hold nullptr, which keeps
// the later names in place.
const char* const kNames[SCENE_LAST + 1] = {
    "SCENE_OFF",     "SCENE_FLASH",     "SCENE_TV_OFF",   "SCENE_AV_OFF",     "SCENE_SV_OFF",
    "SCENE_TV_ONLY", "SCENE_AV_ONLY",   "SCENE_SV_ONLY",  "SCENE_NIGHT",      nullptr,
    "SCENE_SPORTS",  "SCENE_LANDSCAPE", "SCENE_PORTRAIT", "SCENE_SUNSET",     "SCENE_SAND_SNOW",
    "SCENE_FLOWER",  "SCENE_FIRE_WORK", "SCENE_WATER",    "SCENE_BACK_LIGHT", nullptr,
    "SCENE_TRIPOD",  "SCENE_BLUE_SKY",  "SCENE_MACRO",    "SCENE_MACRO_TEXT", nullptr,
    "SCENE_LAST",
};

bool hfr(uint8_t camera_mode) { return camera_mode == 11 || camera_mode == 12; }

// Two neighbouring colour zones j - 1 and j (j in [from, to]) hold more
// than 15/16 of the tiles.
bool zones_dominate(const adj_scene_inputs* in, unsigned from, unsigned to) {
  // from must be at least 1 because zone j - 1 is read. With 160 tiles the limit is 150, so a pair
  // needs 151. Without tiles the test fails, as 0 is not above 0.
  for (unsigned j = from; j <= to; ++j)
    if (in->colour_counts[j - 1] + in->colour_counts[j] > 15 * in->colour_tiles / 16) return true;
  return false;
}

// Some run of 15 consecutive histogram bins holds more than half.
bool hist_peak(const adj_scene_inputs* in) {
  // The last run starts at bin 241 and ends at bin 255. The peak needs strictly more than half:
  // 501 of 1000.
  for (unsigned start = 0; start + 15 <= SCENE_HIST_BINS; ++start) {
    uint16_t sum = 0;
    for (unsigned k = 0; k < 15; ++k) sum = static_cast<uint16_t>(sum + in->luma_hist[start + k]);
    if (sum > in->hist_count / 2) return true;
  }
  return false;
}

}  // namespace

extern "C" {

void adj_scene_reset(void) { adj_scene_state = adj_scene_state_t{kCountdownStart, 0xffff, 0, 0}; }

const char* adj_scene_name(uint32_t scene) { return scene <= SCENE_LAST ? kNames[scene] : nullptr; }

void adj_print_scene(uint32_t scene) {
  const char* n = adj_scene_name(scene);
  if (n != nullptr) printk("-------- scene_mode : %s -------", n);
}

uint32_t adj_scene_evaluate(const uint8_t* cfg, const adj_scene_inputs* in) {
  const uint8_t count = cfg[4 * SCENE_AUTO_CANDIDATES];
  const uint8_t sports = cfg[4 * SCENE_AUTO_CANDIDATES + 2], tripod = cfg[4 * SCENE_AUTO_CANDIDATES + 3];
  // The second bound keeps a larger configured count from reading past the 36 candidates into the
  // settings behind them.
  for (unsigned i = 0; i < count && i < SCENE_AUTO_CANDIDATES; ++i) {
    const uint32_t s = load_le32(cfg + 4 * i);
    bool pass = false;
    switch (s) {
      case SCENE_NIGHT: pass = in->exposure < in->luma_highlight; break;
      // This is the night test with one more condition, so it can win only if it is listed before
      // SCENE_NIGHT. SCENE_SAND_SNOW stands in the same relation to SCENE_LANDSCAPE.
      case SCENE_NIGHT_REGIONS: pass = in->regions && in->exposure < in->luma_highlight; break;
      case SCENE_SPORTS: pass = in->motion > sports && in->eis_active; break;
      case SCENE_LANDSCAPE: pass = in->exposure > in->luma_outdoor; break;
      case SCENE_PORTRAIT: pass = in->regions != 0; break;
      case SCENE_SAND_SNOW: pass = in->exposure > in->luma_outdoor && zones_dominate(in, 3, 6); break;
      case SCENE_TRIPOD: pass = in->motion < tripod && in->eis_active; break;
      case SCENE_MACRO_TEXT: pass = zones_dominate(in, 1, 10) && hist_peak(in); break;
      default:
        // A scene without a test is logged and passed over; the candidates after it still get
        // their turn.
        printk("-------- No this detection mode -------");
        adj_print_scene(s);
        break;
    }
    if (pass) return s;
  }
  return SCENE_OFF;
}

void adj_scene_detected(uint32_t scene) {
  adj_scene_state_t& st = adj_scene_state;
  if (scene != st.scene_candidate) {
    st.scene_candidate = scene;
    st.scene_stable = 0;
    return;
  }
  ++st.scene_stable;
  if (st.scene_stable <= 2) return;
  // Held at 2, the counter cannot wrap, and the next equal result passes the test above again. The
  // still scene is thus written anew on each repeat.
  st.scene_stable = 2;
  const uint16_t count = load_le16(img_store.aaa_param + AAA_OFF_SCENE_COUNT);
  // The scene number is limited to the last entry of the parameters: with 12 entries, scene 20
  // becomes 11. The test for 0 avoids a wrap of count - 1.
  const uint32_t last = count == 0 ? 0 : count - 1u;
  img_store.aaa.scene[1] = static_cast<uint8_t>(scene > last ? last : scene);
  if (st.scene_print) adj_print_scene(scene);
}

void adj_auto_scene(uint8_t camera_mode, const adj_scene_inputs* in) {
  if (!hfr(camera_mode)) return;
  uint16_t mode = 0;
  img_get_scene(1, &mode);
  // Returning here leaves the countdown as it is, so it resumes from the same value when the mode
  // is automatic again.
  if (mode != SCENE_AUTO) return;
  adj_scene_state_t& st = adj_scene_state;
  // Frames that count down do nothing else. If 5 was loaded, five frames pass and the sixth
  // evaluates; 0 evaluates on each frame.
  if (st.scene_countdown != 0) {
    --st.scene_countdown;
    return;
  }
  const uint8_t* cfg = img_store.aaa_param + AAA_OFF_SCENE_AUTO;
  st.scene_countdown = cfg[4 * SCENE_AUTO_CANDIDATES + 1];
  adj_scene_detected(adj_scene_evaluate(cfg, in));
}

uint32_t adj_scene_entry(uint8_t next_mode, uint8_t camera_mode, uint8_t* still_rows, uint8_t* flash) {
  if (next_mode == IMG_MODE_PREFLASH) {
    if (still_rows) *still_rows = 1;
    if (flash) *flash = 1;
    return 1;
  }
  if (flash) *flash = 0;
  const bool still = next_mode == IMG_MODE_CAPTURE || next_mode == IMG_MODE_CAPTURE_PREVIEW2 || hfr(camera_mode);
  if (still_rows) *still_rows = still ? 1 : 0;
  // Index 1 is the entry adj_scene_detected writes, so a detected scene takes effect here for
  // stills and the high-frame-rate modes.
  return img_store.aaa.scene[still ? 1 : 0];
}

int adj_scene_aeawb(uint16_t ev_index, uint8_t camera_mode, uint8_t binning, uint16_t* out_binning) {
  const uint8_t* video = static_cast<const uint8_t*>(img_get_adj_param(binning));
  const uint8_t* awbae = img_store.still_awbae;
  uint8_t still_rows = 0, flash = 0;
  const uint32_t s = adj_scene_entry(img_get_next_mode(), camera_mode, &still_rows, &flash);
  // The static buffer is shared by all calls, so the function must not run in two tasks at once.
  static uint8_t entry[IMG_SCENE_ENTRY_SIZE];
  img_get_ev_table_entry(static_cast<int32_t>(s), entry);
  uint8_t* out = img_store.aaa.aeawb_target;
  // Flash is tested first because adj_scene_entry sets still_rows for the pre-flash too.
  if (flash) {
    adj_ev_aeawb_target(ev_index, entry + SCENE_STILL_ROWS_OFF, awbae[AWBAE_TARGET_ROWS], awbae + AWBAE_FLASH_TABLE,
                        out);
  } else if (still_rows) {
    adj_ev_aeawb_target(ev_index, entry + SCENE_STILL_ROWS_OFF, awbae[AWBAE_TARGET_ROWS], awbae + AWBAE_TARGET_TABLE,
                        out);
  } else {
    adj_ev_aeawb_target(ev_index, entry + SCENE_VIDEO_ROWS_OFF, video[ADJ_P_TARGET_ROWS], video + ADJ_P_TARGET_TABLE,
                        out);
  }
  // This scales the limit in place, so it must follow the target calculation that fills the
  // record.
  if (!flash && s == SCENE_NIGHT)
    out[8] = adj_night_backlight(out[8], adj_luma_hist, adj_hist_dims[0], adj_hist_dims[1]);
  if (out_binning != nullptr) *out_binning = binning;
  return 0;
}

uint8_t adj_night_backlight(uint8_t limit, const uint16_t* hist, uint16_t w, uint16_t h) {
  const uint16_t n = static_cast<uint16_t>(w * h);
  uint32_t upper = 0;
  for (unsigned i = 128; i < SCENE_HIST_BINS; ++i) upper += hist[i];
  // With 32 x 24 tiles n is 768. If 60 lie in the upper bins, F is 20, k is 12 * 256 / 24 = 128
  // and a limit of 200 becomes 100. An empty histogram size gives F = 0 and so a limit of 0.
  const uint32_t F = n == 0 ? 0 : upper * 256u / n;
  const uint32_t k = F <= 8 ? 0 : F > 32 ? 256 : (F - 8) * 256 / 24;
  return static_cast<uint8_t>(limit * k / 256);
}

}  // extern "C"
