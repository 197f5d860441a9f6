/*
 * Brings up the simulated board with two display channels and runs a test body on it, then lets
 * the body check what was drawn. run() resets the modules, registers the display, switches both
 * channels on and registers the graphics before it calls the body. The body builds objects and
 * bitmaps with the helpers here, draws them through the GUI calls, and either compares the
 * composed screen with a stored PNG or reads the raw OSD buffer. Both channels load the same
 * constant palette, so a colour index means the same on each.
 */
#include "tests/ui/gfx_rig.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "kernel.h"
#include "sim/dsp/png_io.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/mw/system/display.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"
#include "src/drivers/video/vout.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "tests/iav/iav_rig.h"

namespace gfxrig {

namespace {

struct Palette {
  uint8_t rgb[768];
  uint8_t alpha[256];
  Palette() {
    for (int i = 0; i < 256; ++i) {
      // A grey ramp for the indices without a name.
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = uint8_t(i);
      alpha[i] = 15;
    }
    // Changes only the RGB entry and leaves alpha at the opaque 15 from the loop, which is why
    // C_CLEAR has its alpha zeroed separately at the end.
    auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
      rgb[3 * i] = r;
      rgb[3 * i + 1] = g;
      rgb[3 * i + 2] = b;
    };
    set(C_BLACK, 0, 0, 0);
    set(C_WHITE, 255, 255, 255);
    set(C_RED, 220, 30, 30);
    set(C_GREEN, 30, 200, 60);
    set(C_BLUE, 40, 60, 220);
    set(C_YELLOW, 250, 220, 20);
    set(C_GREY, 128, 128, 128);
    set(C_DATE, 255, 160, 0);
    set(C_DATE_OUTLINE, 20, 20, 20);
    set(C_CLEAR, 0, 0, 0);
    alpha[C_CLEAR] = 0;
  }
};
// Lives as long as the program, so the pointers put into the colour table request and returned by
// palette_rgb() and palette_alpha() stay valid.
const Palette kPalette;

IAV_VOUT_SETUP setup_rec(uint8_t ch, uint16_t w, uint16_t h) {
  IAV_VOUT_SETUP s{};
  s.output_mode = 7;  // background colour
  s.frame_rate = 60;
  s.act_width = w;
  s.act_height = h;
  s.video_width = w;
  s.video_height = h;
  s.channel = ch;
  s.bg_y = 16, s.bg_u = 128, s.bg_v = 128;  // black
  return s;
}

// A failed assertion returns from this function only; run() goes on to its next step with the test
// already marked as failed.
void channel_on(uint32_t ch, uint16_t w, uint16_t h, uint32_t device) {
  const IAV_VOUT_SETUP s = setup_rec(uint8_t(ch), w, h);
  ASSERT_EQ(iav_vout_setup(&s), 0);
  vout_mode_info_t m{};
  m.width = w;
  m.height = h;
  m.field_lines = h;
  m.rate = 60;
  vout_set_mode_info(ch, &m);
  // The second field counts from 1 where channels count from 0: channel 0 on device 0 gets {0, 1,
  // ...}, channel 1 on device 1 gets {1, 2, ...}.
  const D1_KEY key{device, ch + 1, 0x403, 0};
  ASSERT_EQ(QMV_display_cmd(D1_CMD_CONFIG_DEVICE, ch, mw_arg_of(&key)), 0);
  const D1_CTAB_REQ ct{kPalette.rgb, kPalette.alpha, 0x100};
  ASSERT_EQ(QMV_display_cmd(D1_CMD_SET_CTAB, ch, mw_arg_of(&ct)), 0);
}

}  // namespace

const uint8_t* palette_rgb() { return kPalette.rgb; }
const uint8_t* palette_alpha() { return kPalette.alpha; }

dsp::Dsp& model() { return iavrig::model(); }
bool has(const std::string& text) { return iavrig::has(text); }
std::string take() { return iavrig::take(); }

void settle() { ASSERT_EQ(iav_wait_event_c(3, 200), 0); }

void run(const Options& o, const std::function<void()>& body) {
  iavrig::Options io;
  io.board_io = true;
  io.gpio_high = {62};  // the LCD panel's rotation switch in its normal position
  iavrig::run(io, [&] {
    // These modules keep global state, so it is reset before anything is registered; otherwise a
    // test would inherit layers and registrations from the one before. An assertion that fails
    // directly in this lambda ends it, and the body is not run.
    d1_reset();
    gfx_reset();
    mw_registry_reset();
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    int id = -1;
    ASSERT_EQ(QMV_system_cmd(MW_SYS_REG_DISPLAY, mw_arg_of(&d1_module), mw_arg_of(&id)), 0);
    ASSERT_GE(id, 0);
    QMV_display_cmd(D1_CMD_SET_FLAG, 0, 0);  // a second output (the LCD) is in use
    channel_on(DISP_DCHAN, o.lcd_w, o.lcd_h, 0);
    channel_on(DISP_FCHAN, o.tv_w, o.tv_h, 1);
    ASSERT_GE(QMV_system_cmd(MW_SYS_REG_GRAPHICS, mw_arg_of(&gfx_module), mw_arg_of(&id)), 0);
    // Both are C_CLEAR, whose palette alpha is 0, so cleared areas let the background through.
    ASSERT_EQ(GUI_Set_Transparent_Color(0xFF), 0);
    ASSERT_EQ(GUI_Set_Clear_Color(0xFF), 0);
    if (o.double_buffer) {
      ASSERT_EQ(GUI_Enable_Double_Buffer(), 0);
    }
    // The option's numbers are not the command's: 3 is sent as 1, any other value but the default
    // 1 is sent as 2, and 1 sends nothing.
    if (o.osd_mode != 1) {
      ASSERT_EQ(GUI_Set_OSD_Mode(o.osd_mode == 3 ? 1 : 2), 0);
    }
    for (uint32_t ch = 0; ch < 2; ++ch)
      ASSERT_EQ(QMV_display_cmd(D1_CMD_ENABLE_LAYER, ch, D1_LAYER_OSD | D1_LAYER_VIDEO), 0);
    body();
  });
}

void expect_screen(unsigned display_ch, const std::string& name) {
  // Without this wait the picture could be composed before the last commands were taken.
  settle();
  const std::string actual = tmp_path(name + ".png");
  ASSERT_TRUE(model().write_png(display_ch, actual));
  const std::string golden = source_path("tests/ui/golden/" + name + ".png");
  if (std::getenv("VIREO_UPDATE_GOLDEN")) {
    // The variable only has to be set; its value is not looked at. Both streams close at the end
    // of this block, so the new golden is complete before it is read back and compared below.
    std::ifstream in(actual, std::ios::binary);
    std::ofstream out(golden, std::ios::binary);
    out << in.rdbuf();
  }
  unsigned gw = 0, gh = 0, aw = 0, ah = 0;
  std::vector<uint8_t> g, a;
  ASSERT_TRUE(dsp::read_png_rgb(golden, gw, gh, g)) << "no golden " << golden;
  ASSERT_TRUE(dsp::read_png_rgb(actual, aw, ah, a));
  ASSERT_EQ(aw, gw) << name;
  ASSERT_EQ(ah, gh) << name;
  // Counts differing colour bytes, not pixels, so one pixel can add up to 3. The size checks above
  // keep the two arrays in step.
  size_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff += a[i] != g[i];
  EXPECT_EQ(diff, 0u) << name << ": the screen differs from the golden; see " << actual;
  if (diff == 0) std::remove(actual.c_str());
}

// The table points into objs, so objs must not be resized and a copied Layout would still refer to
// the first one's objects. The count must be at least 1, as object 0 is always filled in as the
// screen.
Layout::Layout(uint32_t count, int16_t w, int16_t h) : objs(count), table(count) {
  for (uint32_t i = 0; i < count; ++i) {
    objs[i] = GOBJ{};
    table[i] = &objs[i];
  }
  GOBJ& s = objs[0];
  s.kind = GOBJ_SCREEN;
  s.colours = '?';
  s.resource = 28;
  s.width = w;
  s.height = h;
  layout = GOBJ_LAYOUT{count, table.data()};
}

GOBJ string_obj(uint32_t layer, uint32_t align, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t sid, uint8_t text,
                uint8_t outline) {
  GOBJ o{};
  // The layer goes into bits 8 to 11 and only the high nibble of align is kept: layer 6 with align
  // 0x40 contributes 0x0640.
  o.kind = uint16_t(GOBJ_STRING | (align & 0xf0u) | (layer << 8) | GOBJ_SRC_MEM);
  o.colours = uint32_t(text) << 8 | outline;
  o.resource = sid;
  o.x = x, o.y = y, o.width = w, o.height = h;
  return o;
}

GOBJ bitmap_obj(uint32_t layer, uint32_t src, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t bid) {
  GOBJ o{};
  o.kind = uint16_t(GOBJ_BITMAP | (layer << 8) | src);
  o.resource = bid;
  o.x = x, o.y = y, o.width = w, o.height = h;
  return o;
}

GOBJ shape_obj(uint32_t layer, uint32_t kind, uint32_t style, int16_t x, int16_t y, int16_t w, int16_t h,
               uint32_t line_width, uint8_t line, uint8_t fill, uint32_t extra) {
  GOBJ o{};
  // The layer must stay below 16 or it runs into the shape kind above it: layer 2 with kind 1
  // contributes 0x1200.
  o.kind = uint16_t(GOBJ_SHAPE | (layer << 8) | (kind << 12));
  o.colours = uint32_t(line) << 8 | fill;
  o.resource = line_width;
  o.x = x, o.y = y, o.width = w, o.height = h;
  o.flags = style & 0xf0u;
  o.extra = extra;
  return o;
}

// Codes each row by itself, so no run crosses a row end. A run is its length less 1 and the value;
// a literal is 0x80 plus its length less 1 and the bytes. The row 5 5 5 7 8 8 becomes 02 05 80 07
// 01 08. Lengths stop at 128 to fit seven bits, so 200 equal pixels take two runs, 128 and 72.
std::vector<uint8_t> rle_bitmap(const std::vector<std::vector<uint8_t>>& rows, bool keyed, uint8_t key) {
  std::vector<uint8_t> coded;
  for (const auto& r : rows) {
    size_t i = 0;
    while (i < r.size()) {
      size_t run = 1;
      while (i + run < r.size() && r[i + run] == r[i] && run < 128) ++run;
      if (run >= 2) {
        coded.push_back(uint8_t(run - 1));
        coded.push_back(r[i]);
        i += run;
        continue;
      }
      // The literal ends just before two equal pixels, leaving them to start the next run.
      size_t lit = 1;
      while (i + lit < r.size() && lit < 128 && !(i + lit + 1 < r.size() && r[i + lit] == r[i + lit + 1])) ++lit;
      coded.push_back(uint8_t(0x80 | (lit - 1)));
      coded.insert(coded.end(), r.begin() + long(i), r.begin() + long(i + lit));
      i += lit;
    }
  }
  std::vector<uint8_t> b(16 + coded.size(), 0);
  b[0] = uint8_t(0x01 | (keyed ? 0x10 : 0));
  b[1] = 8;
  // The width is taken from the first row, so all rows must have the same length. It is stored low
  // byte first: 300 becomes 2C 01.
  b[2] = uint8_t(rows.empty() ? 0 : rows[0].size());
  b[3] = uint8_t((rows.empty() ? 0 : rows[0].size()) >> 8);
  b[4] = uint8_t(rows.size());
  b[5] = uint8_t(rows.size() >> 8);
  b[8] = key;
  const uint32_t n = uint32_t(coded.size());
  b[12] = uint8_t(n), b[13] = uint8_t(n >> 8), b[14] = uint8_t(n >> 16), b[15] = uint8_t(n >> 24);
  if (!coded.empty()) std::memcpy(b.data() + 16, coded.data(), coded.size());
  return b;
}

std::vector<uint8_t> osd_buffer(unsigned display_ch, unsigned which) {
  // Starts zeroed, so if the command fills in nothing the pointer is null and the result is empty.
  D1_OSD_BUF info{};
  QMV_display_cmd(D1_CMD_GET_OSD_BUF, display_ch, mw_arg_of(&info));
  const uint8_t* p = which == 0 ? info.buf1 : info.buf2;
  if (!p) return {};
  // Copies whole lines of pitch bytes, so a pixel is at row * pitch + column and not at row *
  // width + column.
  return std::vector<uint8_t>(p, p + size_t(info.pitch) * info.height);
}

std::string source_path(const std::string& rel) { return std::string(VIREO_SOURCE_DIR) + "/" + rel; }
std::string build_path(const std::string& rel) { return std::string(VIREO_BUILD_DIR) + "/" + rel; }
std::string tmp_path(const std::string& name) {
  const char* t = std::getenv("TMPDIR");
  // The process id keeps test processes running side by side from overwriting each other's
  // pictures.
  return std::string(t ? t : "/tmp") + "/vireo_gfx_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace gfxrig
