// Parameter sets and colour-correction files: the parameter list and VIN
// tables, the register file and the 3D colour tables read from a ROMFS
// partition made by mkromfs, the scene and colour-base loaders, and the
// colour-adjustment records of the image-algorithm manager.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_algo.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/img_color.h"
#include "src/img/manager/img_mode.h"
#include "src/img/params/img_param_set.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// Collects the printk text of the running test; log_take empties it, so a check sees just the text
// printed since the previous take.
std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  // Flushing first pushes text still held by printk through log_output into g_log; without it a
  // message could turn up in a later check.
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after the last hit, so overlapping hits count too: "aa" is
  // found twice in "aaa".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A colour file: the two version words (and the size for the register
// file), then bytes that name the file.
std::string colour_file(size_t size, uint32_t major, uint32_t minor, int seed) {
  // The size must be at least 12, because the header loop below writes bytes 0 to 11 whatever the
  // size.
  std::string s(size, '\0');
  // 31 is odd, so two seeds less than 256 apart give different values at every index from 12 on.
  // Seed 1 starts with (12 * 7 + 31) & 0xff = 115.
  for (size_t i = 12; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed * 31) & 0xff);
  // Three little-endian words: major, minor, size. The colour tables get the size word as well, so
  // a table compared whole must match there too.
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<char>(major >> (8 * i));
    s[4 + i] = static_cast<char>(minor >> (8 * i));
    s[8 + i] = static_cast<char>(size >> (8 * i));
  }
  return s;
}
std::string table_name(int c, const char* kind, int n) {
  return "Vireo_CC_3d_color_" + std::to_string(c) + "_" + kind + "_" + std::to_string(n) + ".bin";
}
// Gives each of the 30 tables its own seed, from 1 for (0, 0, 0) to 1 + 15 + 10 + 4 = 30 for (1,
// 2, 4). Seed 0 is left to the register file, so a table loaded into the wrong slot shows up in a
// compare.
int seed_of(int c, int kind, int n) { return 1 + c * 15 + kind * 5 + n; }
// The order matters: the index is the kind in seed_of, and the start-up test also uses it as the
// set number for table_bytes.
const char* const kKinds[3] = {"video", "still", "hiiso"};

// The 31 files, with changes: a name mapped to "" is left out, to a
// non-empty string replaced.
std::string make_romfs(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& change = {}) {
  std::vector<std::pair<std::string, std::string>> files;
  files.push_back({"Vireo_CC_reg_ver_1_1.bin", colour_file(IMG_CC_REG_FILE_SIZE, 1, 1, 0)});
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 3; ++k)
      for (int n = 0; n < 5; ++n)
        files.push_back({table_name(c, kKinds[k], n), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(c, k, n))});
  // The tag names both the scratch directory and the image, so tests with different tags do not
  // overwrite each other's files.
  const std::string dir = fstest::scratch(tag + "_dir");
  // The directory is emptied first, since a file left by an earlier run would otherwise be packed
  // too and a left-out name would still be found.
  fstest::run("rm -rf " + dir + " && mkdir -p " + dir);
  // Bound by reference, so assigning to data below replaces the contents that are then written.
  for (auto& [name, data] : files) {
    bool skip = false;
    for (const auto& [cn, cd] : change) {
      if (cn == name) {
        if (cd.empty())
          skip = true;
        else
          data = cd;
      }
    }
    if (!skip) fstest::write_file(dir + "/" + name, data);
  }
  const std::string image = fstest::scratch(tag + ".rom");
  // A failed run is only recorded here, because the ASSERT macros cannot be used in a function
  // that returns a value; the path is returned either way.
  const auto r = fstest::run(std::string(VIREO_MKROMFS) + " " + dir + " " + image);
  EXPECT_EQ(r.status, 0) << r.output;
  return image;
}

std::string table_bytes(unsigned set, unsigned i) {
  const uint8_t* t = img_cc3d_table(set, i);
  // A null table gives an empty string, which differs from a table of zeros (IMG_CC3D_SIZE zero
  // bytes), so a compare fails instead of reading through null.
  return t ? std::string(reinterpret_cast<const char*>(t), IMG_CC3D_SIZE) : std::string();
}

// What the manager's sensor-image side was sent: the colour commands.
struct Sent {
  uint32_t code, mode;
  std::vector<uint8_t> bytes;
};
std::vector<Sent> g_sent;
int record_apply(uint32_t code, uint32_t mode, const void* setting, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(setting);
  // The bytes are copied, so a test can inspect them after the sender's buffer has been reused.
  g_sent.push_back({code, mode, std::vector<uint8_t>(p, p + size)});
  return 0;
}
int g_cc_reg = 0;
int record_cc_reg(const void*, uint32_t) {
  ++g_cc_reg;
  return 0;
}
const is2_filter_ops kOps = {record_apply, record_cc_reg};

// The VIN mode that sys_vin reports to the manager; boot sets it back to 5 so no test inherits
// another's value.
int32_t g_sys_vin = 5;
int32_t sys_vin() { return g_sys_vin; }

// Runs a test body on a freshly reset system with the given ROMFS image. The recorders are cleared
// first, then the modules are reset and registered, and the recording ops are installed before the
// body sends anything.
void boot(const std::string& romfs, const std::function<void()>& body) {
  ffrig::reset();
  ffrig::set_romfs(romfs);
  g_sent.clear();
  g_cc_reg = 0;
  g_sys_vin = 5;
  ffrig::boot([&] {
    printk_set_output(log_output);
    mw_registry_reset();
    img_algo_reset();
    img_sensor_reset();
    img_param_set_reset();
    int id = -1;
    // A failed ASSERT returns from this lambda only: the body is then skipped and the test is
    // marked as failed.
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    img_sensor_set_filter_ops(&kOps);
    app_img_set_vin_mode_source(sys_vin);
    ASSERT_EQ(img_cc3d_init(), 0);
    // Drops whatever start-up printed, so the body can compare the log exactly.
    log_take();
    body();
  });
}

TEST(ImgParamSet, ListLookupsAndVinTables) {
  boot(ffrig::build_romfs(), [] {
    // Starts as a non-null junk address, so the nullptr check below proves that the failed lookup
    // cleared the pointer itself.
    const app_param_entry* e = reinterpret_cast<const app_param_entry*>(1);
    EXPECT_EQ(app_param_get("adj_video_0", APP_PARAM_ADJ_STILL, &e), -1);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(log_take(), "app_param_get: type mismatch\r\n");
    // An unknown name fails silently, unlike a known name asked for with the wrong type.
    EXPECT_EQ(app_param_get("adj_video_9", APP_PARAM_ADJ_VIDEO, &e), -1);
    EXPECT_EQ(log_take(), "");
    ASSERT_EQ(app_param_get("aaa_default", APP_PARAM_AAA, &e), 0);
    EXPECT_EQ(e->size, AAA_PARAM_SIZE);
    EXPECT_EQ(load_le32(e->data), AAA_PARAM_VERSION);

    // VIN mode 20 is in neither table: logged, nothing sent, 0.
    img_store.adj_param[0][100] = 0x5a;
    EXPECT_EQ(app_img_on_vin_change(20, 0, 0), 0);
    EXPECT_EQ(log_take(), "cannot find param by vin:20\r\n");
    EXPECT_EQ(img_store.adj_param[0][100], 0x5a);

    // Colour base 0, then a VIN change to mode 5: the blocks of
    // "adj_video_0"; colour base 1: those of "adj_video_1".
    const app_param_entry *v0 = nullptr, *v1 = nullptr;
    ASSERT_EQ(app_param_get("adj_video_0", APP_PARAM_ADJ_VIDEO, &v0), 0);
    ASSERT_EQ(app_param_get("adj_video_1", APP_PARAM_ADJ_VIDEO, &v1), 0);
    // The entry's data is an array of block pointers, and block 0 is the one that ends up in
    // adj_param[0]. Writing markers straight into the parameter blocks shows later which entry was
    // loaded.
    uint8_t* a0 = static_cast<uint8_t* const*>(v0->data)[0];
    uint8_t* b0 = static_cast<uint8_t* const*>(v1->data)[0];
    a0[100] = 0xa0;
    b0[100] = 0xb0;
    EXPECT_EQ(app_img_set_color_base(0), 0);
    EXPECT_EQ(img_color.color_base, 0);
    EXPECT_EQ(app_img_on_vin_change(5, 0, 0), 0);
    EXPECT_EQ(img_store.adj_param[0][100], 0xa0);
    EXPECT_EQ(app_img_set_color_base(1), 0);
    // The VIN mode is 5 as before, so the colour base alone decides that the 0xb0 block is
    // expected now.
    EXPECT_EQ(app_img_on_vin_change(5, 0, 0), 0);
    EXPECT_EQ(img_store.adj_param[0][100], 0xb0);
    // The start-up's loads by name: an "adj_still..." name hands over the
    // still set, any other the video set.
    log_take();
    const app_param_entry* st = nullptr;
    ASSERT_EQ(app_param_get("adj_still_default", APP_PARAM_ADJ_STILL, &st), 0);
    // Slot 3 of the still entry is the block expected in still_high_iso; the const is cast away to
    // plant a marker in it.
    uint8_t* high_iso = static_cast<uint8_t*>(const_cast<void*>(static_cast<const void* const*>(st->data)[3]));
    high_iso[100] = 0x3c;
    EXPECT_EQ(app_img_init_adj_params("adj_still_default"), 0);
    EXPECT_EQ(img_store.still_high_iso[100], 0x3c);
    // The marker goes in through the "adj_video_0" block but is expected after loading
    // "adj_video_default", so both names must lead to the same block 0 data.
    a0[100] = 0xa1;
    EXPECT_EQ(app_img_init_adj_params("adj_video_default"), 0);
    EXPECT_EQ(img_store.adj_param[0][100], 0xa1);
    EXPECT_EQ(log_take(), "");
    // A colour base of 5 is stored as 1.
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_COLOR_BASE, 5, 0), 0);
    uint8_t base = 0;
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_GET_COLOR_BASE, mw_arg_of(&base), 0), 0);
    EXPECT_EQ(base, 1);
    EXPECT_EQ(app_img_load_adj_param("adj_video_0", 7), -1);
    EXPECT_NE(log_take().find("Unknown ADJ param type"), std::string::npos);
  });
}

TEST(ImgColourFiles, StartUpLoadsTheRegisterFileAndTheTablesOfScene0) {
  boot(make_romfs("all"), [] {
    EXPECT_EQ(img_load_cc_reg_file(), 0);
    EXPECT_EQ(g_cc_reg, 1);
    // The scene comes first, then the pipe: pipe 0 fills the video and still sets, pipe 1 the
    // high-ISO set. app_img_set_scene_mode takes the same two the other way round.
    EXPECT_EQ(img_load_cc3d_by_scene(0, 0), 0);
    EXPECT_EQ(img_load_cc3d_by_scene(0, 1), 0);
    EXPECT_EQ(log_take(), "");
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned n = 0; n < 5; ++n)
        EXPECT_EQ(table_bytes(k, n), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(0, k, n))) << k << n;
    EXPECT_EQ(img_load_cc3d_by_scene(25, 0), -1);
    EXPECT_EQ(log_take(), "scene_mode 25 exceeds max. scene mode\r\n");
  });
}

TEST(ImgColourFiles, SceneChangeLoadsTheSetTheSceneNames) {
  boot(make_romfs("scene"), [] {
    // Scene 7 uses colour set 1 in the default 3A parameters' scene table.
    const app_param_entry* aaa = nullptr;
    ASSERT_EQ(app_param_get("aaa_default", APP_PARAM_AAA, &aaa), 0);
    // The first byte of a scene entry is its colour set number. It must be patched before
    // app_img_load_aaa_param below hands the block over.
    static_cast<uint8_t*>(aaa->data)[AAA_OFF_SCENE_ENTRIES + 7 * IMG_SCENE_ENTRY_SIZE] = 1;
    ASSERT_EQ(img_cc3d_init(), 0);
    ASSERT_EQ(app_img_load_aaa_param("aaa_default", APP_PARAM_AAA), 0);
    // Loads colour set 0 first, so that finding the bytes of set 1 afterwards proves the scene
    // change replaced the tables.
    ASSERT_EQ(img_load_cc3d_by_scene(0, 0), 0);
    g_sent.clear();
    EXPECT_EQ(app_img_set_scene_mode(0, 7), 0);
    EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 2), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(1, 0, 2)));
    EXPECT_EQ(table_bytes(IMG_CC3D_STILL, 4), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(1, 1, 4)));
    // Pipe 0 does not touch the high-ISO set, which still holds zeros here.
    EXPECT_EQ(table_bytes(IMG_CC3D_HIGH_ISO, 0), std::string(IMG_CC3D_SIZE, '\0'));
    uint16_t scene = 0;
    // The result pointer is the second argument here, while MW_IA_GET_COLOR_BASE and
    // MW_IA_GET_IMAGE_ADJUST take it as the first.
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_GET_SCENE, 0, mw_arg_of(&scene)), 0);
    EXPECT_EQ(scene, 7);
    // The same scene again reads no file but is still sent: change a table
    // and see that it stays.
    img_cc3d_table(IMG_CC3D_VIDEO, 2)[100] ^= 0xff;
    const std::string kept = table_bytes(IMG_CC3D_VIDEO, 2);
    scene = 0;
    // A wrong scene is planted, so finding 7 again shows that the command went out although no
    // file was read.
    img_store.aaa.scene[0] = 3;
    EXPECT_EQ(app_img_set_scene_mode(0, 7), 0);
    EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 2), kept);
    EXPECT_EQ(img_store.aaa.scene[0], 7);  // MW_IA_SET_SCENE was sent
    // The still pipe loads the high-ISO set.
    EXPECT_EQ(app_img_set_scene_mode(1, 7), 0);
    EXPECT_EQ(table_bytes(IMG_CC3D_HIGH_ISO, 3), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(1, 2, 3)));
  });
}

TEST(ImgColourFiles, MissingFirstFileLogsOnceAndTheOthersLoad) {
  boot(make_romfs("missing", {{table_name(0, "video", 0), ""}}), [] {
    // One failed file does not fail the call; compare the -1 below when all five tables of the
    // high-ISO set are absent.
    EXPECT_EQ(img_load_cc3d_by_scene(0, 0), 0);
    EXPECT_EQ(log_take(), "load cc 3D from ROMFS error\r\n");
    EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 0), std::string(IMG_CC3D_SIZE, '\0'));
    EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 1), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(0, 0, 1)));
  });
}

TEST(ImgColourFiles, ShortOrWrongVersionFilesLeaveTheLiveTablesAsTheyWere) {
  // Seeds 99 and 98 lie outside the 1 to 30 of seed_of, so a rejected file's bytes cannot be
  // mistaken for a regular table's.
  const std::string full = colour_file(IMG_CC3D_SIZE, 1, 1, 99);
  boot(make_romfs("bad", {{table_name(0, "video", 1), full.substr(0, IMG_CC3D_SIZE - 100)},
                          {table_name(0, "video", 2), colour_file(IMG_CC3D_SIZE, 2, 1, 98)},
                          {"Vireo_CC_reg_ver_1_1.bin", colour_file(IMG_CC_REG_FILE_SIZE, 1, 1, 0).substr(0, 1000)}}),
       [] {
         // The 0x33 fill differs from both zeros and the file contents, so a table that was
         // cleared or partly overwritten would be caught too.
         for (unsigned n = 0; n < 5; ++n) std::memset(img_cc3d_table(IMG_CC3D_VIDEO, n), 0x33, IMG_CC3D_SIZE);
         EXPECT_EQ(img_load_cc3d_by_scene(0, 0), 0);
         EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 1), std::string(IMG_CC3D_SIZE, '\x33'));
         EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 2), std::string(IMG_CC3D_SIZE, '\x33'));
         EXPECT_EQ(table_bytes(IMG_CC3D_VIDEO, 3), colour_file(IMG_CC3D_SIZE, 1, 1, seed_of(0, 0, 3)));
         // A short register file is not handed over.
         EXPECT_EQ(img_load_cc_reg_file(), -1);
         EXPECT_EQ(g_cc_reg, 0);
       });
}

TEST(ImgColourFiles, NoFilesAtAll) {
  // Left out are the register file and the five high-ISO tables of colour set 0, which are what
  // the two calls below ask for.
  boot(make_romfs("none", {{"Vireo_CC_reg_ver_1_1.bin", ""},
                           {table_name(0, "hiiso", 0), ""},
                           {table_name(0, "hiiso", 1), ""},
                           {table_name(0, "hiiso", 2), ""},
                           {table_name(0, "hiiso", 3), ""},
                           {table_name(0, "hiiso", 4), ""}}),
       [] {
         EXPECT_EQ(img_load_cc_reg_file(), -1);
         EXPECT_EQ(img_load_cc3d_by_scene(0, 1), -1);
         // One message for each absent table, so five for the set.
         EXPECT_EQ(count(log_take(), "load cc 3D from ROMFS error"), 5u);
       });
}

// ---- Colour records -----------------------------------------------------------------------

std::vector<int16_t> matrix_of(const Sent& s) {
  // Unpacks the 12 little-endian words of a matrix command: three rows of three for Y, U and V,
  // then the three offsets. The cast to int16_t restores negative coefficients; the command must
  // hold at least 24 bytes.
  std::vector<int16_t> m;
  for (unsigned i = 0; i < 12; ++i) m.push_back(static_cast<int16_t>(load_le16(s.bytes.data() + 2 * i)));
  return m;
}

TEST(ImgColour, UserSettingsGoToThePipeOfTheImageMode) {
  boot(ffrig::build_romfs(), [] {
    // Set before the image mode is chosen: the user record is kept and shapes the matrices sent
    // later. 64 is neutral, so 32 halves the colour.
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_SATURATION, 32, 0), 0);
    // The still preview the camcorder records in: the video pipe with the
    // video defaults, half the saturation in the U and V rows (A = 32 and
    // B = 0; the rows shift right, rounding down).
    ASSERT_EQ(img_set_curr_mode(IMG_MODE_STILL_PREVIEW), 0);
    g_sent.clear();
    // A hue of 0 changes nothing but still sends the matrix, which is how the earlier saturation
    // becomes visible.
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_HUE, 0, 0), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, IS2_SET_RGB_TO_YUV_MATRIX);
    EXPECT_EQ(g_sent[0].mode, 0u);
    // The shift rounds towards minus infinity: 32 * -103 = -3296, and -3296 >> 6 is -52, where a
    // division would give -51.
    EXPECT_EQ(matrix_of(g_sent[0]), (std::vector<int16_t>{187, 629, 63, (32 * -103) >> 6, (32 * -346) >> 6, 225, 225,
                                                          (32 * -409) >> 6, (32 * -41) >> 6, 16, 128, 128}));
    // Another image mode: the still pipe with the still defaults.
    ASSERT_EQ(img_set_curr_mode(IMG_MODE_VIDEO), 0);
    g_sent.clear();
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_BRIGHTNESS, 10, 0), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].mode, 1u);
    EXPECT_EQ(matrix_of(g_sent[0])[0], 306);
    // Word 9 is the Y offset, which is where the brightness lands.
    EXPECT_EQ(matrix_of(g_sent[0])[9], 10);
    // The effect also sends the tone curve.
    g_sent.clear();
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, 2, 0), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].code, IS2_SET_TONE_CURVE);
    // Entry 255 is the last of the first channel, at the 10-bit maximum.
    EXPECT_EQ(load_le16(g_sent[1].bytes.data() + 2 * 255), 1023);
    uint8_t adj[8] = {};
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_GET_IMAGE_ADJUST, mw_arg_of(adj), 0), 0);
    // The record is read as 16-bit words: brightness at byte 0, saturation at 4 and hue at 6, as
    // set by the commands above.
    EXPECT_EQ(load_le16(adj), 10);
    EXPECT_EQ(load_le16(adj + 4), 32);
    EXPECT_EQ(load_le16(adj + 6), 0);
  });
}

// The matrices the effects and the hue give on the video pipe's start
// matrix, with the user record neutral unless the row says.
TEST(ImgColour, EffectsAndHueShapeTheMatrix) {
  struct Row {
    const char* name;
    uint8_t effect;
    int16_t hue;
    std::vector<int16_t> want;
  };
  // Vivid scales the U and V rows by 5/4 and rich by 3/2, dropping the fraction towards zero: -103
  // * 5/4 = -128.75 gives -128. Negative flips all nine coefficients and lifts the Y offset to 16
  // + 124 = 140, where 879 = 187 + 629 + 63. Hue mixes the rows: U becomes A * U + B * V, and V
  // becomes A * V - B * U.
  const Row rows[] = {
      {"none", 0, 0, {187, 629, 63, -103, -346, 450, 450, -409, -41, 16, 128, 128}},
      {"vivid", 1, 0, {187, 629, 63, -128, -432, 562, 562, -511, -51, 16, 128, 128}},
      {"sepia", 2, 0, {187, 629, 63, 0, 0, 0, 0, 0, 0, 16, 103, 153}},
      {"negative", 3, 0, {-187, -629, -63, 103, 346, -450, -450, 409, 41, 16 + (879 * 145 >> 10), 128, 128}},
      {"mono", 4, 0, {187, 629, 63, 0, 0, 0, 0, 0, 0, 16, 128, 128}},
      {"rich", 5, 0, {187, 629, 63, -154, -519, 675, 675, -613, -61, 16, 128, 128}},
      // Hue -15 at saturation 64: A = 55, B = -32.
      {"hue -15",
       0,
       -15,
       {187, 629, 63, (55 * -103 + -32 * 450) >> 6, (55 * -346 + -32 * -409) >> 6, (55 * 450 + -32 * -41) >> 6,
        (32 * -103 + 55 * 450) >> 6, (32 * -346 + 55 * -409) >> 6, (32 * 450 + 55 * -41) >> 6, 16, 128, 128}},
  };
  boot(ffrig::build_romfs(), [&rows] {
    ASSERT_EQ(img_set_curr_mode(IMG_MODE_STILL_PREVIEW), 0);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      // The hue travels as an unsigned 16-bit argument, so -15 is passed as 0xfff1. It is set for
      // every row, so no row depends on the one before.
      ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_HUE, static_cast<uint16_t>(r.hue), 0), 0);
      // Setting the hue sends a matrix of its own; clearing here leaves just the two commands of
      // the effect.
      g_sent.clear();
      ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, r.effect, 0), 0);
      ASSERT_EQ(g_sent.size(), 2u);
      EXPECT_EQ(g_sent[0].mode, 0u);
      EXPECT_EQ(matrix_of(g_sent[0]), r.want);
    }
  });
}

// The vivid effect lifts the tone curve by 32 entries; the others leave it.
TEST(ImgColour, VividLiftsTheToneCurve) {
  boot(ffrig::build_romfs(), [] {
    ASSERT_EQ(img_set_curr_mode(IMG_MODE_STILL_PREVIEW), 0);
    g_sent.clear();
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, 1, 0), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    const uint8_t* c = g_sent[1].bytes.data();
    EXPECT_EQ(load_le16(c + 2 * 0), 0);
    // Entry i takes the value of entry i + 32, so entry 1 becomes 33 * 4 = 132, while entry 0
    // stays 0.
    EXPECT_EQ(load_le16(c + 2 * 1), 33 * 4);
    // 223 + 32 = 255 is the last entry that can be looked up, hence 1023. Entry 224 would need
    // entry 256, so it keeps its own 224 * 4 = 896.
    EXPECT_EQ(load_le16(c + 2 * 223), 1023);
    EXPECT_EQ(load_le16(c + 2 * 224), 224 * 4);
    EXPECT_EQ(load_le16(c + 2 * (256 + 100)), 132 * 4);  // every channel
    g_sent.clear();
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, 4, 0), 0);
    EXPECT_EQ(load_le16(g_sent[1].bytes.data() + 2 * 1), 4);
  });
}

TEST(ImgColour, StillOverrideServesOneApplication) {
  boot(ffrig::build_romfs(), [] {
    // The tweak applies while image adjust is enabled.
    img_aaa_ctrl ctrl{};
    // The control record is read first and written back with one field changed, so the other
    // settings stay as they are.
    img_get_aaa_ctrl(&ctrl);
    ctrl.adj = 1;
    img_set_aaa_ctrl(&ctrl);
    img_color_set_override(1, 32, 0);
    g_sent.clear();
    // The first call uses up the override: word 3 is halved to -5536 >> 6 = -87. The second call
    // is identical but gets the plain -173 again.
    ASSERT_EQ(img_matrix_apply(1, nullptr), 0);
    ASSERT_EQ(img_matrix_apply(1, nullptr), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(matrix_of(g_sent[0])[3], (32 * -173) >> 6);
    EXPECT_EQ(matrix_of(g_sent[1])[3], -173);
  });
}

}  // namespace
