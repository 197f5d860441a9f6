// The parameter list, the VIN tables and the colour-correction files (see
// img_param_set.h).
#include "src/img/params/img_param_set.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

// ---- The default blocks (their contents are the camera's tuning; the
// version words are set before the first use) ----------------------------------
struct Defaults {
  // Set on the first defaults_ready() call, so later calls leave the blocks as they are.
  bool ready;
  uint8_t img[IMG_PARAM_SIZE];
  uint8_t aaa[AAA_PARAM_SIZE];
  uint8_t adj[2][ADJ_PARAM_COUNT][ADJ_PARAM_SIZE];  // sets A and B, one per binning state
  uint8_t still_awbae[ADJ_STILL_AWBAE_SIZE];
  uint8_t still_fast[ADJ_STILL_FAST_SIZE];
  uint8_t still_low_iso[ADJ_STILL_LOW_ISO_SIZE];
  uint8_t still_high_iso[ADJ_STILL_HIGH_ISO_SIZE];
  // Pointers to the adj blocks of each set, filled by defaults_ready(); the list hands out these
  // pointer arrays, not the blocks themselves.
  const void* video_set[2][ADJ_PARAM_COUNT];
  const void* still_set[4];
};
Defaults d;
constexpr uint16_t kUnityGain = 1024;  // a gain of 1x (Q10)

// Searched by name in app_param_get() up to the entry of size -1, whose null name must never be
// compared. The addresses are fixed at build time, but what they point to is valid only after
// defaults_ready(). "adj_video_default" and "adj_video_0" share the same array, so a change
// through one shows in the other.
app_param_entry g_list[] = {
    {"img_default", APP_PARAM_IMG, d.img, IMG_PARAM_SIZE},
    {"aaa_default", APP_PARAM_AAA, d.aaa, AAA_PARAM_SIZE},
    {"adj_video_default", APP_PARAM_ADJ_VIDEO, d.video_set[0], 16},
    {"adj_still_default", APP_PARAM_ADJ_STILL, d.still_set, 16},
    {"adj_video_0", APP_PARAM_ADJ_VIDEO, d.video_set[0], 16},
    {"adj_video_1", APP_PARAM_ADJ_VIDEO, d.video_set[1], 16},
    {nullptr, 0, nullptr, -1},
};

// Fills in the few non-zero fields and the pointer arrays once. Bytes not written here stay zero,
// because d has static storage. Both app_param_get() and img_cc3d_init() call it before they use
// d.
void defaults_ready() {
  if (d.ready) return;
  d.ready = true;
  store_le32(d.img, IMG_PARAM_VERSION);
  store_le32(d.aaa, AAA_PARAM_VERSION);
  store_le16(d.aaa + AAA_OFF_SCENE_COUNT, IMG_CC_SCENES);
  // The global digital gain (the AE limits' first field) at 1x: every
  // frame's white-balance gains are multiplied by it.
  store_le16(d.aaa + AAA_OFF_AE_LIMITS, kUnityGain);
  // The AF configuration's start value: continuous AF and zoom tracking
  // (the application's focus mode gives the rest), the still search
  // bounded by two seconds.
  store_le32(d.aaa + AAA_OFF_ADJ_CFG, 0x5u);
  store_le16(d.aaa + AAA_OFF_ADJ_CFG + 18, 2000);
  for (unsigned s = 0; s < 2; ++s) {
    for (unsigned b = 0; b < ADJ_PARAM_COUNT; ++b) {
      store_le32(d.adj[s][b], ADJ_PARAM_VERSION);
      d.video_set[s][b] = d.adj[s][b];
    }
  }
  uint8_t* still[4] = {d.still_awbae, d.still_fast, d.still_low_iso, d.still_high_iso};
  for (unsigned i = 0; i < 4; ++i) {
    store_le32(still[i], ADJ_STILL_VERSION);
    d.still_set[i] = still[i];
  }
}

// ---- VIN tables -------------------------------------------------------------------------
struct VinEntry {
  int32_t vin_mode;
  const char* name;
};
constexpr unsigned kVinEntries = 20;
// Entry i stands for VIN mode i + 1, and the last one is the terminator. With 20 entries, i = 0
// gives mode 1, i = 18 gives mode 19 and i = 19 gives {-1, nullptr}. Mode 0 has no entry.
constexpr VinEntry make_entry(unsigned table, unsigned i) {
  return i + 1 < kVinEntries ? VinEntry{static_cast<int32_t>(i + 1), table == 0 ? "adj_video_0" : "adj_video_1"}
                             : VinEntry{-1, nullptr};
}
// Expands the index sequence into one make_entry() call per entry, so the whole table is built at
// compile time.
template <unsigned T, unsigned... I>
constexpr auto vin_table(std::integer_sequence<unsigned, I...>) {
  return std::array<VinEntry, kVinEntries>{make_entry(T, I)...};
}
constexpr auto kVinTable0 = vin_table<0>(std::make_integer_sequence<unsigned, kVinEntries>{});
constexpr auto kVinTable1 = vin_table<1>(std::make_integer_sequence<unsigned, kVinEntries>{});

// 0 selects kVinTable0 and any other value kVinTable1.
uint32_t vin_table_index = 1;

// ---- Colour-correction files ---------------------------------------------------------
constexpr const char* kCcRegFile = "Vireo_CC_reg_ver_1_1.bin";

// The 3D table names of a colour set: video 0-4, still 0-4, hiiso 0-4.
struct NameEntry {
  int32_t colour_set;
  const char* names[3 * IMG_CC3D_TABLES];
};
// The argument is used both as the number and, through #c, as text in the file names, so it must
// be a plain literal.
#define CC3D_NAMES(c)                                                                     \
  {                                                                                       \
    c, {                                                                                  \
      "Vireo_CC_3d_color_" #c "_video_0.bin", "Vireo_CC_3d_color_" #c "_video_1.bin",     \
          "Vireo_CC_3d_color_" #c "_video_2.bin", "Vireo_CC_3d_color_" #c "_video_3.bin", \
          "Vireo_CC_3d_color_" #c "_video_4.bin", "Vireo_CC_3d_color_" #c "_still_0.bin", \
          "Vireo_CC_3d_color_" #c "_still_1.bin", "Vireo_CC_3d_color_" #c "_still_2.bin", \
          "Vireo_CC_3d_color_" #c "_still_3.bin", "Vireo_CC_3d_color_" #c "_still_4.bin", \
          "Vireo_CC_3d_color_" #c "_hiiso_0.bin", "Vireo_CC_3d_color_" #c "_hiiso_1.bin", \
          "Vireo_CC_3d_color_" #c "_hiiso_2.bin", "Vireo_CC_3d_color_" #c "_hiiso_3.bin", \
          "Vireo_CC_3d_color_" #c "_hiiso_4.bin"                                          \
    }                                                                                     \
  }
// The search stops at the first negative colour set, so new sets go before the last entry.
const NameEntry kNameList[] = {CC3D_NAMES(0), CC3D_NAMES(1), {-1, {}}};
#undef CC3D_NAMES

struct CcState {
  uint8_t* table[IMG_CC3D_SETS][IMG_CC3D_TABLES];  // DRAM
  // The allocator's own pointer, kept beside the aligned one. Non-null also means that the table
  // pointers are set.
  void* raw;
  // The colour set of each scene, compared with NameEntry::colour_set when files are loaded.
  uint32_t scene_map[IMG_CC_SCENES];
  uint8_t staging[IMG_CC3D_SIZE];  // a file is read here, checked, then copied
};
CcState g_cc;

// Uses the drive letter the slot manager reports; if the query fails or gives no letter, the
// letter is counted from 'A' by slot number.
char rom_drive() {
  scardmgr_slot_info si{};
  return scardmgr_get_slot_info(IMG_CC_SLOT, &si) == 0 && si.drive ? si.drive : static_cast<char>('A' + IMG_CC_SLOT);
}

// Opens "X:\name" with a UTF-16 path.
FF_FILE* open_rom(const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "%c:\\%s", rom_drive(), name);
  char16_t wide[64];
  unsigned i = 0;
  // The bound keeps one element for the terminator. The cast to unsigned char stops sign
  // extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (; path[i] != 0 && i + 1 < sizeof wide / sizeof wide[0]; ++i) wide[i] = static_cast<unsigned char>(path[i]);
  wide[i] = 0;
  // The code mode is changed just for this open and then put back, so other users of the file
  // system keep theirs.
  const int was = fs_get_codemode();
  fs_set_codemode(1);
  FF_FILE* f = ff_fopen(wide, "rb");
  fs_set_codemode(was);
  return f;
}

// Reads one 3D table file into the staging buffer; the table changes only
// for a whole file with the right version words. true when it changed.
bool load_table(const char* name, uint8_t* table) {
  FF_FILE* f = open_rom(name);
  if (f == nullptr) return false;
  const uint32_t n = ff_fread(g_cc.staging, 1, IMG_CC3D_SIZE, f);
  ff_fclose(f);
  // Elements are one byte, so n is a byte count and a short file fails here, before the version
  // words are looked at.
  if (n != IMG_CC3D_SIZE || load_le32(g_cc.staging) != 1 || load_le32(g_cc.staging + 4) != 1) return false;
  std::memcpy(table, g_cc.staging, IMG_CC3D_SIZE);
  // The copy may still sit in the data cache; cleaning it writes the table out to DRAM, where
  // hardware reads it by bus address.
  clean_d_cache(dram_bus(table), IMG_CC3D_SIZE);
  return true;
}

}  // namespace

int app_param_get(const char* name, uint32_t type, const app_param_entry** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (name == nullptr) return -1;
  defaults_ready();
  for (const app_param_entry* e = g_list; e->size != -1; ++e) {
    if (std::strcmp(e->name, name) != 0) continue;
    // A name found with another type ends the search, since names in the list are unique.
    if (e->type != type) {
      printk("app_param_get: type mismatch");
      return -1;
    }
    *out = e;
    return 0;
  }
  return -1;
}

int app_param_get_name_by_vin(int32_t vin_mode, const char** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  const auto& table = vin_table_index == 0 ? kVinTable0 : kVinTable1;
  for (const VinEntry& e : table) {
    // Tested before the comparison, so a request for mode -1 fails instead of matching the
    // terminator and returning its null name.
    if (e.vin_mode == -1) break;
    if (e.vin_mode == vin_mode) {
      *out = e.name;
      return 0;
    }
  }
  printk("cannot find param by vin:%d", static_cast<int>(vin_mode));
  return -1;
}

// Goes from mode to name to list entry. With table 1 selected, mode 5 gives "adj_video_1", whose
// data is d.video_set[1]. On failure *out stays null.
int app_param_find_by_vin(int32_t vin_mode, const app_param_entry** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  const char* name = nullptr;
  if (app_param_get_name_by_vin(vin_mode, &name) != 0) return -1;
  printk("vin:%d name:%s", static_cast<int>(vin_mode), name);
  return app_param_get(name, APP_PARAM_ADJ_VIDEO, out);
}

int app_param_select_set(uint32_t index) {
  vin_table_index = index;
  return 0;
}
uint32_t app_param_selected_set(void) { return vin_table_index; }

int img_cc3d_init(void) {
  defaults_ready();
  // The memory is allocated on the first call only. A later call keeps the loaded tables but sets
  // the scene map again, dropping changes made through img_cc3d_scene_map().
  if (g_cc.raw == nullptr) {
    void* aligned = nullptr;
    const uint32_t total = IMG_CC3D_SETS * IMG_CC3D_TABLES * IMG_CC3D_SIZE;
    if (get_align_buf(&aligned, &g_cc.raw, total, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
      g_cc.raw = nullptr;
      return -1;
    }
    std::memset(aligned, 0, total);
    uint8_t* p = static_cast<uint8_t*>(aligned);
    // Cuts the block into tables, set by set: table i of set s starts at (s * IMG_CC3D_TABLES + i)
    // * IMG_CC3D_SIZE.
    for (unsigned s = 0; s < IMG_CC3D_SETS; ++s) {
      for (unsigned i = 0; i < IMG_CC3D_TABLES; ++i, p += IMG_CC3D_SIZE) g_cc.table[s][i] = p;
    }
  }
  // Only the first byte of each scene entry is taken, as the colour set.
  for (unsigned s = 0; s < IMG_CC_SCENES; ++s)
    g_cc.scene_map[s] = d.aaa[AAA_OFF_SCENE_ENTRIES + s * IMG_SCENE_ENTRY_SIZE];
  return 0;
}

// Also null for valid indexes until img_cc3d_init() has set the pointers.
uint8_t* img_cc3d_table(unsigned set, unsigned index) {
  return set < IMG_CC3D_SETS && index < IMG_CC3D_TABLES ? g_cc.table[set][index] : nullptr;
}

// Returns the live array, so a write here changes which files the next img_load_cc3d_by_scene()
// picks.
uint32_t* img_cc3d_scene_map(void) { return g_cc.scene_map; }

int img_cc3d_scene_set(uint32_t scene) { return scene < IMG_CC_SCENES ? static_cast<int>(g_cc.scene_map[scene]) : -1; }

int img_load_cc_reg_file(void) {
  uint32_t bus = 0;
  // The sensor module supplies the buffer as a bus address; the CPU needs it converted before the
  // file can be read into it.
  if (QMV_sensor_img_cmd(IS2_GET_CC_REG_BUF, 0, mw_arg_of(&bus)) < 0) return -1;
  uint8_t* buf = static_cast<uint8_t*>(dram_ptr(bus));
  if (buf == nullptr) return -1;
  FF_FILE* f = open_rom(kCcRegFile);
  if (f == nullptr) return -1;
  int r = -1;
  if (ff_fread(buf, 1, IMG_CC_REG_FILE_SIZE, f) == IMG_CC_REG_FILE_SIZE) {
    // Must come before the set command, so that the data is in DRAM when the registers are loaded
    // from it.
    clean_d_cache(bus, IMG_CC_REG_FILE_SIZE);
    r = QMV_sensor_img_cmd(IS2_SET_CC_REG, 0, mw_arg_of(&bus));
  }
  ff_fclose(f);
  return r;
}

int img_load_cc3d_by_scene(uint32_t scene, uint32_t high_iso) {
  if (scene >= IMG_CC_SCENES) {
    printk("scene_mode %d exceeds max. scene mode", static_cast<int>(scene));
    return -1;
  }
  // Without img_cc3d_init() the table pointers are null and load_table() would copy to them.
  if (g_cc.raw == nullptr) return -1;
  const int32_t colour_set = static_cast<int32_t>(g_cc.scene_map[scene]);
  const NameEntry* entry = nullptr;
  for (const NameEntry* e = kNameList; e->colour_set >= 0; ++e) {
    if (e->colour_set == colour_set) {
      entry = e;
      break;
    }
  }
  if (entry == nullptr) return -1;
  int result = -1;
  // Loads consecutive names into one set, starting at first_name. A table whose file is rejected
  // keeps its former contents, and the result becomes 0 once a table has loaded.
  auto load_set = [&](unsigned set, unsigned first_name) {
    for (unsigned i = 0; i < IMG_CC3D_TABLES; ++i) {
      if (load_table(entry->names[first_name + i], g_cc.table[set][i])) result = 0;
      if (result == -1) printk("load cc 3D from ROMFS error");
    }
  };
  // Names come in groups of five: video from 0, still from 5, high ISO from 10. For colour set 1
  // at normal ISO, names[5] is "Vireo_CC_3d_color_1_still_0.bin" and goes to still table 0.
  if (high_iso == 0) {
    load_set(IMG_CC3D_VIDEO, 0);
    load_set(IMG_CC3D_STILL, IMG_CC3D_TABLES);
  } else {
    load_set(IMG_CC3D_HIGH_ISO, 2 * IMG_CC3D_TABLES);
  }
  return result;
}

// Clears the table pointers and raw together, so img_cc3d_init() must run again before tables can
// be loaded. The default blocks are left alone.
void img_param_set_reset(void) {
  vin_table_index = 1;
  std::memset(g_cc.table, 0, sizeof g_cc.table);
  g_cc.raw = nullptr;
  std::memset(g_cc.scene_map, 0, sizeof g_cc.scene_map);
}
