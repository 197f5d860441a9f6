// Imgtune: the value conversion, the REG registry, the line reader and
// writer, the whole-file load and save and the "system" REG (see
// imgtune.h).
#include "src/img/params/imgtune.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/img/params/imgtune_file.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"

// Moves tuning values between a text file and the value records of the registered REGs, both ways
// through the same code. The global declared here picks the direction: a REG's locator finds the
// field, and the conversion below it reads text at 1 and writes text at 0. A load cuts the file
// into lines and looks up REG and PARAM for each; a save walks the present REGs and builds their
// lines in the same shared buffer. The loaded system REG then drives a raw reprocessing through
// the installed hooks. Code that switches the global to 0 puts it back to 1 when done.
uint32_t imgtune_mode = 1;

namespace {

// Predeclared helpers.
void parse_line(char* line);                  // one line of a file being loaded
int write_reg(FF_FILE* f, IMGTUNE_REG* reg);  // the lines of one present REG
int system_field(uint32_t index, IMGTUNE_PARAM* param, void* record);
int internal_field(uint32_t index, IMGTUNE_PARAM* param, void* record);

// The slot in regs matters more than the name: the save and the processing take slot 0 as system
// and slot 1 as internal. REGs and hooks are kept as pointers, so they have to outlive their use
// here.
struct Registry {
  uint32_t tuning_mode;
  uint32_t raw;
  uint32_t count;
  IMGTUNE_REG* regs[IMGTUNE_MAX_REGS];
  uint32_t still_proc[IMGTUNE_MODES];
  const imgtune_hooks* hooks;
};
Registry g{};
imgtune_system g_system{};
imgtune_internal g_internal{};
// Lines are read into and built in the text buffer: the module's own, or
// the one the caller handed over.
char g_own_line[IMGTUNE_LINE_SIZE];
char* g_line = g_own_line;
uint32_t g_line_size = sizeof g_own_line;

// A name's position is its image mode number, which also indexes still_proc; reordering the names
// would change what a caller's mode number selects.
constexpr char kModeNames[IMGTUNE_MODES][32] = {"IMG_MODE_VIDEO", "IMG_MODE_STILL", "IMG_MODE_LOW_ISO_STILL",
                                                "IMG_MODE_HIGH_ISO_STILL"};

// Entry i belongs to pointer i in system_field, so a PARAM has to be added at the same place in
// both. A string's count is the size of its field, so the cut follows the record. text stays null
// here; users copy the entry and set it in the copy.
constexpr IMGTUNE_PARAM kSystemParams[] = {
    {0, "tsracam_rev", IMGTUNE_STRING, sizeof(imgtune_system::tsracam_rev), nullptr},
    {1, "chip_rev", IMGTUNE_STRING, sizeof(imgtune_system::chip_rev), nullptr},
    {2, "sensor_id", IMGTUNE_STRING, sizeof(imgtune_system::sensor_id), nullptr},
    {3, "user_mode", IMGTUNE_STRING, sizeof(imgtune_system::user_mode), nullptr},
    {4, "tuning_mode", IMGTUNE_STRING, sizeof(imgtune_system::tuning_mode), nullptr},
    {5, "raw_path", IMGTUNE_STRING, sizeof(imgtune_system::raw_path), nullptr},
    {6, "raw_width", IMGTUNE_U16, 1, nullptr},
    {7, "raw_height", IMGTUNE_U16, 1, nullptr},
    {8, "raw_pitch", IMGTUNE_U16, 1, nullptr},
    {9, "raw_resolution", IMGTUNE_U16, 1, nullptr},
    {10, "raw_bayer", IMGTUNE_U16, 1, nullptr},
    {11, "main_width", IMGTUNE_U16, 1, nullptr},
    {12, "main_height", IMGTUNE_U16, 1, nullptr},
};
constexpr IMGTUNE_PARAM kInternalParams[] = {
    {0, "internal_u16_0", IMGTUNE_U16, 1, nullptr}, {1, "internal_u16_1", IMGTUNE_U16, 1, nullptr},
    {2, "internal_u16_2", IMGTUNE_U16, 1, nullptr}, {3, "internal_s32_0", IMGTUNE_S32, 1, nullptr},
    {4, "internal_s32_1", IMGTUNE_S32, 1, nullptr}, {5, "internal_s32_2", IMGTUNE_S32, 1, nullptr},
    {6, "internal_s32_3", IMGTUNE_S32, 1, nullptr}, {7, "internal_s32_4", IMGTUNE_S32, 1, nullptr},
};
constexpr uint32_t kSystemCount = sizeof kSystemParams / sizeof kSystemParams[0];
constexpr uint32_t kInternalCount = sizeof kInternalParams / sizeof kInternalParams[0];

// Gives the element stride of a number field; 0 marks a string or an unknown type, which
// imgtune_param_access turns into -1.
uint32_t type_size(uint32_t type) {
  switch (type) {
    case IMGTUNE_U8:
    case IMGTUNE_S8: return 1;
    case IMGTUNE_U16:
    case IMGTUNE_S16: return 2;
    case IMGTUNE_U32:
    case IMGTUNE_S32: return 4;
    default: return 0;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

using imgtune_files::File;

// The path in 8-bit characters, for the log.
void narrow(const uint16_t* path, char* out, uint32_t size) {
  // Keeps the low byte of each UTF-16 unit and reserves the last byte for the terminator, so a
  // 128-byte buffer shows at most 127 characters.
  uint32_t i = 0;
  for (; path[i] != 0 && i + 1 < size; ++i) out[i] = static_cast<char>(path[i]);
  out[i] = 0;
}

void banner() {
  printk("---------------------");
  printk("Imgtune ver. %d.%d", 1, 0);
  printk("---------------------");
}

}  // namespace

// ---- values -------------------------------------------------------------------------

int imgtune_convert_param(IMGTUNE_PARAM* param, void* addr) {
  if (param == nullptr || addr == nullptr || param->text == nullptr) return -1;
  if (param->type < IMGTUNE_U8 || param->type > IMGTUNE_S32) return -1;
  if (imgtune_mode == 1) {
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so the text may run on into further
    // tokens: "12 34" gives 12. Text without a number leaves the field as it was.
    const long long v = std::strtoll(param->text, &end, 10);
    if (end == param->text) return -1;
    // The 64-bit result is cut to the width of the field, not clamped: 300 stored as a u8 becomes
    // 44, and -1 stored as a u16 becomes 65535.
    switch (param->type) {
      case IMGTUNE_U8: *static_cast<uint8_t*>(addr) = static_cast<uint8_t>(v); break;
      case IMGTUNE_S8: *static_cast<int8_t*>(addr) = static_cast<int8_t>(v); break;
      case IMGTUNE_U16: *static_cast<uint16_t*>(addr) = static_cast<uint16_t>(v); break;
      case IMGTUNE_S16: *static_cast<int16_t*>(addr) = static_cast<int16_t>(v); break;
      case IMGTUNE_U32: *static_cast<uint32_t*>(addr) = static_cast<uint32_t>(v); break;
      default: *static_cast<int32_t*>(addr) = static_cast<int32_t>(v); break;
    }
    return 0;
  }
  long long v = 0;
  switch (param->type) {
    case IMGTUNE_U8: v = *static_cast<const uint8_t*>(addr); break;
    case IMGTUNE_S8: v = *static_cast<const int8_t*>(addr); break;
    case IMGTUNE_U16: v = *static_cast<const uint16_t*>(addr); break;
    case IMGTUNE_S16: v = *static_cast<const int16_t*>(addr); break;
    // Every element is written as a signed 32-bit value, so a u32 above
    // 0x7fffffff reads back to the same bits.
    case IMGTUNE_U32: v = static_cast<int32_t>(*static_cast<const uint32_t*>(addr)); break;
    default: v = *static_cast<const int32_t*>(addr); break;
  }
  const int n = std::sprintf(param->text, "%d", static_cast<int>(static_cast<int32_t>(v)));
  // The position now rests on the terminator sprintf wrote, so the next separator or line end
  // overwrites it and the pieces join up.
  param->text += n;
  return 0;
}

int imgtune_param_access(IMGTUNE_PARAM* param, void* addr) {
  if (param == nullptr || addr == nullptr || param->text == nullptr) return -1;
  if (param->type == IMGTUNE_STRING) {
    char* field = static_cast<char*>(addr);
    // A count of 0 has to be refused here, as count - 1 below would wrap to a huge length.
    if (param->count == 0) return -1;
    if (imgtune_mode == 1) {
      // Verbatim, cut to the field.
      std::strncpy(field, param->text, param->count - 1);
      field[param->count - 1] = 0;
    } else {
      // The scan is bounded by the field, so a string without a terminator still ends: a 16-byte
      // field gives at most 15 characters.
      uint32_t n = 0;
      while (n + 1 < param->count && field[n] != 0) ++n;
      std::memcpy(param->text, field, n);
      param->text += n;
      *param->text = 0;
    }
    return 0;
  }
  const uint32_t size = type_size(param->type);
  if (size == 0) return -1;
  uint8_t* at = static_cast<uint8_t*>(addr);
  if (imgtune_mode == 1) {
    char* p = param->text;
    // Each token takes one element position even when it holds no number: "5 x 7" with count 3
    // sets elements 0 and 2 and leaves element 1 alone. Tokens beyond count are ignored.
    for (uint32_t i = 0; i < param->count; ++i) {
      while (is_blank(*p)) ++p;
      if (*p == 0) break;
      IMGTUNE_PARAM one = *param;
      one.text = p;
      imgtune_convert_param(&one, at + i * size);
      while (*p != 0 && !is_blank(*p)) ++p;
    }
    return 0;
  }
  // Converting moves param->text forward, so the blank lands right behind the previous number: 1,
  // -2 and 300 become "1 -2 300" with no trailing blank.
  for (uint32_t i = 0; i < param->count; ++i) {
    if (i != 0) *param->text++ = ' ';
    imgtune_convert_param(param, at + i * size);
  }
  return 0;
}

int imgtune_aaa_function_field(uint32_t index, IMGTUNE_PARAM* param, void* storage) {
  // The index doubles as the byte offset, so the four values have to stay single adjacent bytes.
  // The conversion result is dropped; a value without digits still gives 0.
  if (index > 3) return -1;
  imgtune_convert_param(param, static_cast<uint8_t*>(storage) + index);
  return 0;
}

int imgtune_ae_info_field(uint32_t index, IMGTUNE_PARAM* param, void* storage) {
  // The storage holds shutter_index first, although the file lists
  // agc_index first.
  static constexpr uint32_t kOffset[4] = {4, 0, 8, 12};
  if (index > 3) return -1;
  imgtune_convert_param(param, static_cast<uint8_t*>(storage) + kOffset[index]);
  return 0;
}

namespace {

int system_field(uint32_t index, IMGTUNE_PARAM* param, void* record) {
  imgtune_system* s = static_cast<imgtune_system*>(record);
  // The order has to match kSystemParams, because the index found by name there selects the
  // pointer here. A missing pointer would compile and leave a null at the end.
  void* const kField[kSystemCount] = {s->tsracam_rev, s->chip_rev,    s->sensor_id,   s->user_mode,  s->tuning_mode,
                                      s->raw_path,    &s->raw_width,  &s->raw_height, &s->raw_pitch, &s->raw_resolution,
                                      &s->raw_bayer,  &s->main_width, &s->main_height};
  if (index >= kSystemCount) return -1;
  return imgtune_param_access(param, kField[index]);
}

int internal_field(uint32_t index, IMGTUNE_PARAM* param, void* record) {
  imgtune_internal* r = static_cast<imgtune_internal*>(record);
  void* const kField[kInternalCount] = {&r->internal_u16_0, &r->internal_u16_1, &r->internal_u16_2, &r->internal_s32_0,
                                        &r->internal_s32_1, &r->internal_s32_2, &r->internal_s32_3, &r->internal_s32_4};
  if (index >= kInternalCount) return -1;
  return imgtune_param_access(param, kField[index]);
}

}  // namespace

// ---- registry -----------------------------------------------------------------------

int imgtune_init(void) {
  // The hooks are carried across the reset because they are installed separately from the REG
  // table. The value records and the chosen text buffer are not part of the registry and keep
  // their contents.
  const imgtune_hooks* hooks = g.hooks;
  g = Registry{};
  g.hooks = hooks;
  g.raw = 1;
  imgtune_mode = 1;
  return 0;
}

void imgtune_set_hooks(const imgtune_hooks* hooks) { g.hooks = hooks; }

int imgtune_register_reg(IMGTUNE_REG* reg) {
  if (reg == nullptr) return -1;
  if (g.count >= IMGTUNE_MAX_REGS) {
    printk("[Imgtune]Exceed maximum REG number");
    return -1;
  }
  // The first two REGs get their PARAM table, record and locator from here, replacing what the
  // caller set. The name is left to the caller, and lookups by name depend on it.
  if (g.count == 0) {
    reg->param_count = kSystemCount;
    reg->params = kSystemParams;
    reg->record = &g_system;
    reg->locate = system_field;
  } else if (g.count == 1) {
    reg->param_count = kInternalCount;
    reg->params = kInternalParams;
    reg->record = &g_internal;
    reg->locate = internal_field;
  }
  reg->index = static_cast<int32_t>(g.count);
  g.regs[g.count++] = reg;
  return 0;
}

IMGTUNE_REG* imgtune_find_reg(const char* name) {
  for (uint32_t i = 0; i < g.count; ++i)
    if (std::strcmp(g.regs[i]->name, name) == 0) return g.regs[i];
  printk("[Imgtune]Unknown REG:%s", name);
  return nullptr;
}

uint32_t imgtune_reg_count(void) { return g.count; }
IMGTUNE_REG* imgtune_reg_at(uint32_t i) { return i < g.count ? g.regs[i] : nullptr; }

void imgtune_set_tool_state(uint32_t tuning_mode, uint32_t raw) {
  // A mode out of range falls back to 0, which keeps the index into kModeNames in
  // imgtune_set_defaults within the table.
  g.tuning_mode = tuning_mode < IMGTUNE_MODES ? tuning_mode : 0;
  g.raw = raw;
}
uint32_t imgtune_get_raw_flag(void) { return g.raw; }
uint32_t imgtune_get_tuning_mode(void) { return g.tuning_mode; }

int imgtune_set_text_buffer(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    g_line = g_own_line;
    g_line_size = sizeof g_own_line;
    return 0;
  }
  // The buffer is only borrowed, so it has to stay valid until another one is set.
  if (size < IMGTUNE_MIN_TEXT_BUFFER) return -1;
  g_line = buffer;
  g_line_size = size;
  return 0;
}

// ---- load ---------------------------------------------------------------------------

namespace {

void parse_line(char* line) {
  if (line[0] == 0 || line[0] == '#') return;
  // The line is cut in place into three strings: "a.b 120" becomes "a", "b" and "120". The first
  // dot splits, so a value such as a file path may contain dots of its own.
  char* dot = std::strchr(line, '.');
  if (dot == nullptr) return;
  char* param = dot + 1;
  char* sep = param;
  while (*sep != 0 && !is_blank(*sep)) ++sep;
  if (*sep == 0) return;
  *dot = 0;
  *sep = 0;
  IMGTUNE_REG* reg = imgtune_find_reg(line);
  if (reg == nullptr) return;
  // Set before the PARAM is looked up, so a line with an unknown PARAM still marks its REG as
  // seen; a line without a value returned earlier and does not.
  reg->present = 1;
  for (uint32_t i = 0; i < reg->param_count; ++i) {
    if (std::strcmp(reg->params[i].name, param) != 0) continue;
    IMGTUNE_PARAM work = reg->params[i];
    // Exactly one separator is skipped. A second blank becomes part of a string value, while
    // numbers skip it later.
    work.text = sep + 1;
    reg->locate(i, &work, reg->record);
    return;
  }
  printk("[Imgtune]Unknown PARAM:%s", param);
}

}  // namespace

int imgtune_load(const uint16_t* path) {
  char name[128];
  narrow(path, name, sizeof name);
  banner();
  printk("file to load:%s", name);
  if (g.count == 0) return -1;
  imgtune_mode = 1;
  // Cleared before the file is opened, so after a failed open no REG counts as seen and
  // imgtune_process_system refuses to run on the values of an earlier load.
  for (uint32_t i = 0; i < g.count; ++i) g.regs[i]->present = 0;
  // These values mean "not given" to send_internal. Without the reset, a file that omits them
  // would send those of the previous load again.
  g_internal.internal_u16_1 = 0;
  g_internal.internal_s32_0 = g_internal.internal_s32_1 = g_internal.internal_s32_2 = -1;
  g_internal.internal_s32_3 = g_internal.internal_s32_4 = -1;
  File file(path, "r");
  if (file.f == nullptr) {
    printk("[Imgtune]File open fails!");
    return -1;
  }
  // Lines end at CR or LF; a line longer than the buffer is skipped whole.
  char block[512];
  // Length and skip state live outside the block loop, so a line that straddles two 512-byte
  // blocks is put together correctly.
  uint32_t len = 0;
  bool too_long = false;
  for (;;) {
    const uint32_t got = ff_fread(block, 1, sizeof block, file.f);
    for (uint32_t i = 0; i < got; ++i) {
      const char c = block[i];
      // CR LF ends the line twice; the second time the line is empty and parse_line ignores it.
      if (c == '\r' || c == '\n') {
        g_line[len] = 0;
        if (!too_long) parse_line(g_line);
        len = 0;
        too_long = false;
      } else if (len + 1 < g_line_size) {
        g_line[len++] = c;
      } else if (!too_long) {
        too_long = true;
        printk("[Imgtune]Line too long, skipped");
      }
    }
    // A short count ends the loop. A file of exactly 1024 bytes therefore takes a third read,
    // which returns 0.
    if (got < sizeof block) break;
  }
  // The last line may lack a line end and would otherwise be lost.
  if (len != 0 && !too_long) {
    g_line[len] = 0;
    parse_line(g_line);
  }
  return 0;
}

// ---- save ---------------------------------------------------------------------------

namespace {

int write_reg(FF_FILE* f, IMGTUNE_REG* reg) {
  for (uint32_t i = 0; i < reg->param_count; ++i) {
    const IMGTUNE_PARAM& p = reg->params[i];
    // The worst case of the line must fit the buffer: the names and the
    // widest number of the type with its blank (a string is cut to its
    // field).
    static constexpr uint32_t kWidest[] = {1, 4, 5, 6, 7, 12, 12};
    // The table is indexed by type and counts the widest text plus a blank: 6 for a u16 ("65535
    // "), 12 for 32 bits ("-2147483648 "). The type check keeps the index inside it.
    const uint32_t values = p.type > IMGTUNE_S32 ? 0 : kWidest[p.type] * p.count;
    // The 4 covers the dot, the blank, the line end and the terminator. For system.raw_width that
    // is 6 + 9 + 6 + 4 = 25 bytes. The test has to come before the locator runs, since the
    // conversions do not know the buffer size; a PARAM that might not fit is left out of the file.
    if (std::strlen(reg->name) + std::strlen(p.name) + values + 4 > g_line_size) continue;
    const int n = std::snprintf(g_line, g_line_size, "%s.%s ", reg->name, p.name);
    IMGTUNE_PARAM work = p;
    work.text = g_line + n;
    if (reg->locate(i, &work, reg->record) != 0) continue;
    *work.text++ = '\n';
    // The line end has replaced the terminator, so the length comes from the pointer and the
    // buffer is no longer a C string.
    const uint32_t len = static_cast<uint32_t>(work.text - g_line);
    if (ff_fwrite(g_line, 1, len, f) != len) return -1;
  }
  return 0;
}

}  // namespace

int imgtune_save(const uint16_t* path) {
  char name[128];
  narrow(path, name, sizeof name);
  banner();
  printk("file to save:%s", name);
  File file(path, "w");
  if (file.f == nullptr) {
    printk("[Imgtune]File open fails!");
    return -1;
  }
  // Switched after the open, so the early return above leaves load mode in place. Errors in the
  // loop fall through to the switch back instead of returning.
  imgtune_mode = 0;
  int er = 0;
  // The internal REG (the second) is never saved.
  for (uint32_t i = 0; i < g.count && er == 0; ++i)
    if (g.regs[i]->present && i != 1) er = write_reg(file.f, g.regs[i]);
  imgtune_mode = 1;
  if (er != 0) printk("[Imgtune]File write fails!");
  return er;
}

// ---- the system REG -----------------------------------------------------------------

int imgtune_mode_index(const char* name) {
  for (int i = 0; i < IMGTUNE_MODES; ++i)
    if (std::strcmp(kModeNames[i], name) == 0) return i;
  return -1;
}

const char* imgtune_mode_name(uint32_t mode) { return mode < IMGTUNE_MODES ? kModeNames[mode] : ""; }

int imgtune_set_defaults(const char* raw_path, const imgtune_raw_info* raw) {
  for (uint32_t i = 0; i < g.count; ++i) g.regs[i]->present = std::strcmp(g.regs[i]->name, "internal") != 0;
  img_sensor_mode_info_t info{};
  QMV_sensor_img_cmd(IS2_GET_VIN_STATUS, mw_arg_of(&info), 0);
  uint8_t sensor[16] = {};
  QMV_sensor_img_cmd(IS2_GET_SENSOR_INPUT, mw_arg_of(sensor), 0);
  imgtune_system& s = g_system;
  // Clearing the record removes values of an earlier load and supplies the terminator for the
  // strncpy below, which copies at most 63 characters.
  s = imgtune_system{};
  std::strcpy(s.tsracam_rev, "2.2.0");
  std::strcpy(s.chip_rev, "Vireo");
  std::strcpy(s.sensor_id, "MT9J001_ID");
  std::strcpy(s.user_mode, "Normal");
  std::strcpy(s.tuning_mode, kModeNames[g.tuning_mode]);
  if (raw_path != nullptr) {
    std::strncpy(s.raw_path, raw_path, sizeof s.raw_path - 1);
  }
  if (raw == nullptr) {
    // The VIN status carries one frame size, the video mode's, which the
    // still modes capture at too.
    s.raw_width = info.width;
    s.raw_height = info.height;
    // Rounds the width up to a multiple of 16 and allows two bytes a pixel: 4000 gives 250 * 32 =
    // 8000, and 4010 gives 251 * 32 = 8032.
    s.raw_pitch = static_cast<uint16_t>((info.width + 15) / 16 * 32);
    s.main_width = info.width;
    s.main_height = info.height;
  } else {
    s.raw_pitch = raw->pitch;
    s.raw_width = raw->width;
    s.raw_height = raw->height;
    s.main_width = raw->main_width;
    s.main_height = raw->main_height;
  }
  s.raw_resolution = 14;
  s.raw_bayer = sensor[3];
  return 0;
}

void imgtune_get_system(imgtune_system* out) {
  if (out != nullptr) *out = g_system;
}

int imgtune_set_still_proc(uint32_t mode, uint32_t value) {
  if (mode >= IMGTUNE_MODES) return -1;
  g.still_proc[mode] = value;
  return 0;
}

int imgtune_check_raw_path(const char* path) {
  File f(path, "r");
  if (f.f == nullptr) {
    printk_color(1, "raw_path:%s file:%d", path, 0);
    return -1;
  }
  return 0;
}

void imgtune_read_raw(void* buffer) {
  File f(g_system.raw_path, "r");
  if (f.f == nullptr || buffer == nullptr) return;
  // Path and size are taken from the system record at the time of the call, so the record has to
  // stay unchanged until the reader has run. The buffer needs raw_pitch * raw_height bytes, which
  // the request's buffer_size covers.
  ff_fread(buffer, static_cast<uint32_t>(g_system.raw_pitch) * g_system.raw_height, 1, f.f);
}

namespace {

// The internal REG's sensor-image sub-commands.
void send_internal(bool present) {
  uint32_t flag = 1;
  if (present) {
    const imgtune_internal& r = g_internal;
    flag = r.internal_u16_1 == 1 ? 0 : 1;
    // A pair is sent only when both halves were given; one value alone sends nothing.
    if (r.internal_s32_0 != -1 && r.internal_s32_1 != -1) {
      int32_t w[2] = {r.internal_s32_0, r.internal_s32_1};
      QMV_sensor_img_cmd(IS2_SUB_COMMAND, 1, mw_arg_of(w));
    }
    if (r.internal_s32_2 != -1 && r.internal_s32_3 != -1) {
      int32_t w[2] = {r.internal_s32_2, r.internal_s32_3};
      QMV_sensor_img_cmd(IS2_SUB_COMMAND, 2, mw_arg_of(w));
    }
    if (r.internal_s32_4 != -1) {
      int32_t w[2] = {r.internal_s32_4, 0};
      QMV_sensor_img_cmd(IS2_SUB_COMMAND, 4, mw_arg_of(w));
    }
  }
  // Sent in every case, after the others: the flag is 0 only when the REG is present and
  // internal_u16_1 is 1.
  QMV_sensor_img_cmd(IS2_SUB_COMMAND, 3, flag);
}

}  // namespace

int imgtune_process_system(void) {
  IMGTUNE_REG* sys = g.count > 0 ? g.regs[0] : nullptr;
  if (sys == nullptr || !sys->present) {
    printk("[Imgtune]no system REG found. Process abort.");
    return -1;
  }
  const imgtune_system& s = g_system;
  const int m = imgtune_mode_index(s.tuning_mode);
  if (m < 0) {
    printk("[Imgtune]Unknown tuning mode. Process abort.");
    return -1;
  }
  if (g.raw && imgtune_check_raw_path(s.raw_path) != 0) {
    printk("[Imgtune]RAW path is invalid. Process abort.");
    return -1;
  }
  // A different mode only warns. The mode named in the file, not the tool's, selects still_proc
  // below.
  if (static_cast<uint32_t>(m) != g.tuning_mode)
    printk("[Imgtune]Warning:tuning mode(%d) of configuration file is different with Imgtune(%d)", m,
           static_cast<int>(g.tuning_mode));
  if (!g.raw) return 0;
  imgtune_raw_request req{};
  req.bayer = static_cast<uint8_t>(s.raw_bayer);
  req.resolution = static_cast<uint8_t>(s.raw_resolution);
  req.read_raw = imgtune_read_raw;
  // The buffer takes the larger of the two sizes: a raw pitch of 8000 with 3000 lines needs
  // 24000000 bytes, a 1920 x 1080 main image 4147200, so 24000000 is requested.
  const uint32_t raw_size = static_cast<uint32_t>(s.raw_pitch) * s.raw_height;
  const uint32_t main_size = static_cast<uint32_t>(s.main_width) * s.main_height * 2;
  req.buffer_size = raw_size > main_size ? raw_size : main_size;
  req.pitch = s.raw_pitch;
  req.height = s.raw_height;
  req.width = s.raw_width;
  req.main_height = s.main_height;
  req.main_width = s.main_width;
  req.still_proc = static_cast<uint8_t>(g.still_proc[m]);
  if (g.hooks == nullptr || g.hooks->reprocess_raw == nullptr || g.hooks->set_raw_format == nullptr) {
    printk("[Imgtune]No raw reprocessing in this build. Process abort.");
    return -1;
  }
  // A source the recorder refuses is never coded: the capture that would
  // code it is not started.
  if (g.hooks->reprocess_raw(&req) < 0) {
    printk("[Imgtune]RAW reprocessing request fails. Process abort.");
    return -1;
  }
  if (g.hooks->set_raw_format(s.raw_width, s.raw_height, static_cast<uint8_t>(s.raw_bayer)) < 0) {
    printk("[Imgtune]RAW input format fails. Process abort.");
    return -1;
  }
  send_internal(g.count > 1 && g.regs[1]->present);
  for (uint32_t i = 0; i < kSystemCount; ++i) {
    IMGTUNE_PARAM work = kSystemParams[i];
    char value[80];
    work.text = value;
    // The locator writes text only in mode 0. The value is printed from the start of the array
    // because work.text has moved to its end.
    imgtune_mode = 0;
    system_field(i, &work, &g_system);
    imgtune_mode = 1;
    printk("%s %s", work.name, value);
  }
  return 0;
}
