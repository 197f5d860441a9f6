// The record key's start and the dual streams, on the card manager with
// the internal memory's A: and a card's D: (block drivers of the test over
// FAT32 volumes that mkfs.fat made: their boot sectors and free clusters)
// and the application's card checks and free-time estimate: with dual
// streams set for
// the 1080-line resolution, a recording or a pre-record started on the
// internal memory switches them off ("no dual-streams with NAND") before
// the encoding is configured, so the movie is coded as one stream
// (bitstream mode 1, one video ring planned) and the start goes to the
// recorder; started on the card it keeps both streams (bitstream mode 4, a
// second ring for the secondary stream). The recorder is a stand-in that
// logs its commands and answers the plan's queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/app_util.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/sd_rig.h"

namespace {

struct SentBuffer {
  uint32_t kind, size;
};
std::vector<uint32_t> g_cmds;
std::vector<SentBuffer> g_buffers;

int init() { return 0; }
// The recorder: the figures the buffer plan asks for (30 frames a second,
// 48 kHz AAC, 64 MiB of IAV memory), the buffers it is given kept.
int rec_cmd(uint32_t code, mw_arg, mw_arg p2) {
  g_cmds.push_back(code);
  switch (code) {
    case MW_REC_GET_FRAME_RATE: return 30;
    case MW_REC_GET_AUDIO_RATE_CODE: return 47;
    case MW_REC_GET_AUDIO_FRAME_SIZE: return 1024;
    case MW_REC_GET_IAV_FREE: return 64 << 20;
    case MW_REC_GET_NONCACHED_FREE: return 1 << 20;
    case MW_REC_SET_BUFFER_SIZE: {
      const uint32_t* rec = mw_ptr<const uint32_t>(p2);
      g_buffers.push_back({rec[0], rec[1]});
      return 0;
    }
    default: return 0;
  }
}
const MW_MODULE kRecorder = {init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};
int answer(uint32_t, mw_arg, mw_arg) { return 0; }
const MW_MODULE kStandIn = {init, nullptr, nullptr, nullptr, nullptr, answer, nullptr};

uint8_t g_pref[PREF_USER_SIZE];

// The volume of the active drive, as mkfs.fat made it: its boot sector and
// its free clusters (the FSInfo sector's count).
std::vector<uint8_t> g_boot(512);
uint32_t g_free_clusters = 0, g_sectors = 0;
bool load_volume(const std::string& img) {
  FILE* f = std::fopen(img.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> fsinfo(512);
  bool ok = std::fread(g_boot.data(), 1, 512, f) == 512;
  const uint32_t fsinfo_sector = g_boot[48] | g_boot[49] << 8;
  ok = ok && std::fseek(f, static_cast<long>(fsinfo_sector) * 512, SEEK_SET) == 0 &&
       std::fread(fsinfo.data(), 1, 512, f) == 512;
  std::fclose(f);
  g_free_clusters = fsinfo[488] | fsinfo[489] << 8 | fsinfo[490] << 16 | static_cast<uint32_t>(fsinfo[491]) << 24;
  g_sectors = g_boot[32] | g_boot[33] << 8 | g_boot[34] << 16 | static_cast<uint32_t>(g_boot[35]) << 24;
  return ok && g_free_clusters != 0 && g_free_clusters != 0xffffffffu;
}
int vol_status(scardmgr_status* st) {
  *st = scardmgr_status{};
  st->present = 1;
  st->card_type = SCM_CARD_MEMORY;
  st->total_sectors = g_sectors;
  st->sector_size = 512;
  st->partition_type = 0x0c;  // FAT32
  return 0;
}
int vol_boot_sector(uint8_t* out) {
  std::memcpy(out, g_boot.data(), 512);
  return 0;
}
int vol_free_clusters() { return static_cast<int>(g_free_clusters); }
scardmgr_slot_driver g_driver[2];

struct Start {
  std::string log;
  uint32_t dual_after = 9;
  uint8_t bitstream = 0;
  bool started = false;
  std::vector<uint32_t> cmds;
  std::vector<SentBuffer> buffers;
};

// The record screen in preview with dual streams for resolution 3 (and
// pre-record on when asked), the slot's drive the active storage; the
// record key pressed.
Start start_on(int slot, bool prerecord) {
  Start out;
  cardtest::start();
  int id = -1;
  EXPECT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  EXPECT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kStandIn, &id), 0);
  std::memset(g_pref, 0, sizeof g_pref);
  app_sys_status_init(g_pref);
  app_func_reset();
  EXPECT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  // The drive of the slot is the active storage, its medium a FAT32
  // volume (as the card check took it).
  scardmgr_slot_driver& d = g_driver[slot == 0 ? 0 : 1];
  d = scardmgr_slot_driver{};
  std::snprintf(d.name, sizeof d.name, "%s", slot == 0 ? "fl1" : "sd0");
  d.get_status = vol_status;
  d.boot_sector = vol_boot_sector;
  d.fast_ecl = vol_free_clusters;
  for (int n = 0; n < SCARDMGR_SLOTS; ++n) scardmgr_unregister_slot(n);
  EXPECT_EQ(scardmgr_register_slot(slot, &d), 0);
  gsSysCardStatus.cur_slot = static_cast<int8_t>(slot + 1);
  gsSysStatus.medium_state = 0x0c;
  gsSysStatus.card_wp = 0;
  app_set_cur_index(APP_REC);
  // The movie record pipe, as the start-up makes it.
  app_rec_ids.pipe = 1;
  app_pipe_create_rec_pipe(1);
  app_record_t* r = app_record_get(APP_REC);
  r->gflags = AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  r->aflags = 0;
  gsSysStatus.record_state = 1;
  hxc_pref_set(pref_video_res, 3);
  HXC_Vin_Set_Dual_Streams();
  HXC_Vin_Check_Dual_Streams(3);
  EXPECT_EQ(hxc_pref_get(pref_dual_stream), 1u);
  hxc_pref_set(pref_prerecord, prerecord ? 1u : 0u);
  g_cmds.clear();
  g_buffers.clear();
  sdtest::clear_log();
  App_Rec_On_Button_Record(0);
  printk_flush();
  out.log = sdtest::log();
  out.dual_after = hxc_pref_get(pref_dual_stream);
  out.bitstream = gsSysStatus.bitstream_mode;
  const uint32_t running = prerecord ? AFLAGS_ACTIVE : AFLAGS_ACTIVE | AFLAGS_CAPTURING;
  out.started = (r->gflags & running) == running && (!prerecord || (r->aflags & APP_FLAG_PRERECORD_STARTING) != 0);
  out.cmds = g_cmds;
  out.buffers = g_buffers;
  App_Func_Set_PreRecord(0);
  return out;
}

bool sent(const Start& s, uint32_t code) {
  for (uint32_t c : s.cmds)
    if (c == code) return true;
  return false;
}

int rings_of(const Start& s, uint32_t kind) {
  int n = 0;
  for (const SentBuffer& b : s.buffers) n += b.kind == kind;
  return n;
}

}  // namespace

struct Case {
  const char* name;
  int slot;  // 0 A: (the NAND), 3 D: (the card)
  bool prerecord;
};
class AppRecDualStreams : public ::testing::TestWithParam<Case> {};

TEST_P(AppRecDualStreams, OnlyTheCardKeepsTheSecondStream) {
  const Case& c = GetParam();
  ASSERT_TRUE(cardtest::sh("command -v mkfs.fat >/dev/null")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path(std::string("rec_dual_") + c.name);
  ASSERT_TRUE(sdtest::mkfs_card(img, 256, "32", false));
  ASSERT_TRUE(load_volume(img));
  std::remove(img.c_str());
  sdtest::Rig rig;
  Start s;
  rig.boot([&] {
    app_dbg_set_mask(0xffffffffu);
    s = start_on(c.slot, c.prerecord);
    cardtest::stop();
  });

  const bool internal = c.slot == 0;
  EXPECT_TRUE(s.started) << s.log;
  EXPECT_TRUE(sent(s, c.prerecord ? MW_REC_TO_STATE_10 : MW_REC_TO_STATE_5)) << s.log;
  EXPECT_EQ(rings_of(s, 0), 1) << "the primary stream's ring";
  EXPECT_EQ(s.log.find("no dual-streams with NAND") != std::string::npos, internal) << s.log;
  EXPECT_EQ(s.dual_after, internal ? 0u : 1u);
  EXPECT_EQ(s.bitstream, internal ? 1 : 4);
  EXPECT_EQ(rings_of(s, 1), internal ? 0 : 1) << "the secondary stream's ring";
}

INSTANTIATE_TEST_SUITE_P(Starts, AppRecDualStreams,
                         ::testing::Values(Case{"RecordOnTheNand", 0, false}, Case{"RecordOnTheCard", 3, false},
                                           Case{"PreRecordOnTheNand", 0, true}, Case{"PreRecordOnTheCard", 3, true}),
                         [](const auto& i) { return std::string(i.param.name); });
