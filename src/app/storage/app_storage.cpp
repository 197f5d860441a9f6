// The application's storage estimates and wrappers (see app_storage.h).
#include "src/app/storage/app_storage.h"

#include "src/app/framework/app_util.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/system/mw_system.h"
#include "src/base/byteorder.h"

namespace {

// Byte layout of the partition table that fw_get_part_table fills: entries of 28 bytes, with the
// version number 4 bytes and the version date 8 bytes into an entry, both little-endian words. Six
// entries can be asked for, so the last one starts at byte 140.
constexpr uint32_t kPtbEntry = 28, kPtbVerNum = 4, kPtbVerDate = 8, kPtbEntries = 6;

// Both cases give the same index: 'D' and 'd' are 3. A character below 'A' gives a negative value
// and others can lie past the last slot, so callers check the range before using the result.
int index_of(char16_t letter) {
  return letter > 0x60 ? static_cast<int>(letter - u'a') : static_cast<int>(letter - u'A');
}

// The slot status of a named drive: present and a memory card.
bool memory_present(const char16_t* drive, scardmgr_status* st) {
  if (drive == nullptr) return false;
  const int i = index_of(drive[0]);
  if (i < 0 || i >= SCARDMGR_SLOTS) return false;
  return scardmgr_get_status(i, st) >= 0 && st->present && (st->card_type & SCM_CARD_MEMORY) != 0;
}

// Free KB of the current drive beyond the reserve (at least 0).
int usable_kb(int free_kb) {
  // The reserve is cast to int so that a nearly full drive gives a negative difference instead of
  // a huge unsigned one: 10000 KB free gives -2288, which becomes 0.
  const int u = free_kb - static_cast<int>(HXC_STORAGE_RESERVE_KB);
  return u > 0 ? u : 0;
}

// With no current drive the letter is 0 and the result is 0 KB, so the estimates built on it come
// out as 0 too.
int cur_free_kb() {
  const char16_t drive[3] = {static_cast<char16_t>(app_get_cur_drive()), u':', 0};
  return drive[0] ? app_get_drive_free_space(drive) : 0;
}

// Shared buffer that app_get_part_version reads the whole table into again on each call.
uint8_t g_ptb[FW_PART_TABLE_SIZE];

// What a movie takes beside its pictures: the sound track (IMA ADPCM
// stereo at 48 kHz, the largest the recorder writes) and the container's
// headers and index, in bit/s.
constexpr uint32_t kMovieOverhead = 400000u;

// The KB per second that the last movie of each resolution code really
// took on the card (0: none measured since power-on), and the movie being
// measured.
constexpr uint32_t kCodes = 64;
constexpr uint32_t kMeasureSeconds = 5;
// Indexed by the value of pref_video_res. Zero can mean "not measured" because
// hxc_storage_movie_ended rounds up and so stores at least 1.
uint32_t g_took[kCodes];
// Filled at a movie's start, updated with its length, and used up at its end; the other fields
// count only while "on" is set.
struct Measure {
  bool on;
  uint32_t code;
  int free_kb;
  uint32_t seconds;
} g_measure;

// KB per second of movie at the current settings: what the last movie of
// the resolution took, else the encoder's rate (a constant rate: the
// stream carries it whatever the pictures) with the sound and the
// container.
uint32_t movie_kb_per_second(uint32_t bits_per_second) {
  const uint32_t code = hxc_pref_get(pref_video_res);
  if (code < kCodes && g_took[code] != 0) return g_took[code];
  // Bits per second to KB per second: 1 KB is 8192 bits, hence the shift by 13. At 8000000 bit/s
  // the sum is 8400000, which gives 1025 KB/s.
  const uint32_t kb = (bits_per_second + kMovieOverhead) >> 13;
  // The result is used as a divisor, so 0 must not leave here.
  return kb != 0 ? kb : 1;
}

}  // namespace

extern "C" {

// Values without a case of their own count as 1700 KB. No result is 0, which
// hxc_storage_still_count relies on when it divides.
uint32_t hxc_storage_still_size(uint32_t still_res) {
  switch (still_res) {
    case 6: return 1200;
    case 7: return 4000;
    case 8: return 4300;
    case 9: return 3800;
    default: return 1700;
  }
}

// Works from the given bit rate alone, without the measured rate or the sound and container
// allowance that HXC_Storage_Get_Free_Video uses. Example: 112288 KB free leaves 100000 KB after
// the reserve; 8192000 bit/s is 1000 KB/s, so 100 seconds fit.
int hxc_storage_video_seconds(int free_kb, uint32_t bits_per_second) {
  const uint32_t rate = bits_per_second >> 13;
  if (rate == 0) return 0;
  return static_cast<int>(static_cast<uint32_t>(usable_kb(free_kb)) / rate);
}

// Example: 112288 KB free and resolution value 7 give 100000 / 4000 = 25 photos.
int hxc_storage_still_count(int free_kb, uint32_t still_res) {
  return static_cast<int>(static_cast<uint32_t>(usable_kb(free_kb)) / hxc_storage_still_size(still_res));
}

// The log shows the free space before the reserve is taken off; the returned value is after it.
int HXC_Storage_Get_Free_Space(void) {
  const int letter = app_get_cur_drive();
  const int free_kb = cur_free_kb();
  app_dbg_printf(APP_DBG_INFO, "HXC_Storage_Get_Free_Space(%c) = %d", letter ? letter : '-', free_kb);
  return usable_kb(free_kb);
}

// Takes the free space before the movie grows, as hxc_storage_movie_ended gets the space used from
// the difference. A second start simply begins the measurement again.
void hxc_storage_movie_started(void) {
  g_measure.on = true;
  g_measure.code = hxc_pref_get(pref_video_res);
  g_measure.free_kb = cur_free_kb();
  g_measure.seconds = 0;
}

// Keeps the latest nonzero length. A 0 does not wipe a length already told, and calls outside a
// measured movie are ignored.
void hxc_storage_movie_seconds(uint32_t seconds) {
  if (g_measure.on && seconds != 0) g_measure.seconds = seconds;
}

void hxc_storage_movie_ended(void) {
  if (!g_measure.on) return;
  // Cleared before the checks below, so a rejected measurement cannot be used by a second call.
  g_measure.on = false;
  const uint32_t seconds = g_measure.seconds;
  // Free space is read again on the drive that is current now. If more is free than at the start,
  // the difference is negative and the measurement is dropped.
  const int used = g_measure.free_kb - cur_free_kb();

  // A short movie, or one whose card changed meanwhile, tells nothing.
  if (seconds < kMeasureSeconds || used <= 0 || g_measure.code >= kCodes ||
      g_measure.code != hxc_pref_get(pref_video_res))
    return;
  // Rounded up, so the estimate does not promise more time than the measured rate allows: 5001 KB
  // in 5 seconds is stored as 1001 KB/s.
  g_took[g_measure.code] = (static_cast<uint32_t>(used) + seconds - 1) / seconds;
  app_dbg_printf(APP_DBG_INFO, "movie took %d KB in %d s", used, static_cast<int>(seconds));
}

int HXC_Storage_Get_Free_Video(void) {
  HXC_VIN_BITRATE rc{};
  HXC_Vin_Get_Video_Bitrate(&rc);
  // Tested on the encoder's rate before any measured rate is looked up: below 8192 bit/s the
  // answer is 0 even if an earlier movie was measured.
  if ((rc.bitrate >> 13) == 0) {
    app_dbg_printf(APP_DBG_INFO, "HXC_Storage_Get_Free_Video() = 0");
    return 0;
  }
  // What a second of movie takes on the card: measured on the last movie
  // of this resolution, else what the encoder writes with the sound and
  // container.
  const uint32_t rate = movie_kb_per_second(rc.bitrate);
  const int seconds = static_cast<int>(static_cast<uint32_t>(usable_kb(cur_free_kb())) / rate);
  app_dbg_printf(APP_DBG_INFO, "HXC_Storage_Get_Free_Video()=%d, bitrate=%d(KB)", seconds, static_cast<int>(rate));
  // One or two remaining seconds are reported as 0, so a caller sees either 0 or at least 3.
  if (seconds > 2) return seconds;
  app_dbg_printf(APP_DBG_INFO, "HXC_Storage_Get_Free_Video() = 0");
  return 0;
}

int HXC_Storage_Get_Free_Still(void) {
  const uint32_t res = hxc_pref_get(pref_photo_res);
  app_dbg_printf(APP_DBG_INFO, "HXC_Storage_Get_Free_Still(still_res=%d)", static_cast<int>(res));
  const int photos = hxc_storage_still_count(cur_free_kb(), res);
  app_dbg_printf(APP_DBG_INFO, "remain photo=%d, target size=%d(KB)", photos,
                 static_cast<int>(hxc_storage_still_size(res)));
  return photos;
}

int HXC_Storage_Set_File_Split(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Storage_Set_File_Split()");
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    app_dbg_printf(APP_DBG_INFO, "break by record_state...");
    return 0;
  }
  // Two commands make up the split, the mode and then the size; only the second one's result is
  // returned. 3750 MB stays below the 4 GB file limit of FAT32.
  QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, 0, HXC_STORAGE_SPLIT_MODE_4GB);
  return QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, 0, HXC_STORAGE_SPLIT_SIZE_4GB);
}

int app_param_set_drive_info(const char16_t* drive) { return QMV_system_cmd(MW_SYS_SET_ROOT, mw_arg_of(drive), 0); }

// The command gets the address of this parameter, not its value; that address is valid only until
// the call returns.
int app_param_set_default_drive(int32_t drive) { return QMV_system_cmd(MW_SYS_SET_ROOT_INDEX, mw_arg_of(&drive), 0); }

int app_param_get_default_drive(void) { return QMV_system_cmd(MW_SYS_GET_ROOT, 0, 0); }

int app_get_drive_free_space(const char16_t* drive) {
  scardmgr_status st{};
  if (!memory_present(drive, &st)) return 0;
  // A negative result of the command is turned into 0, so callers cannot tell a failed query from
  // a full drive.
  const int kb = QMV_system_cmd(MW_SYS_FREE_SPACE, static_cast<mw_arg>(drive[0]), 0);
  return kb > 0 ? kb : 0;
}

uint64_t app_get_drive_capacity(const char16_t* drive) {
  scardmgr_status st{};
  if (!memory_present(drive, &st)) return 0;
  FF_DEVINFO dev{};
  if (ff_getdev(drive[0], &dev) != 0) return 0;
  const uint64_t sectors = dev.total_clusters * dev.sectors_per_cluster;
  // Shifting before multiplying gives KB directly: 2097152 sectors of 512 bytes are 2048 * 512 =
  // 1048576 KB. A remainder of fewer than 1024 sectors is dropped.
  return (sectors >> 10) * dev.bytes_per_sector;
}

// Unlike the free-space and capacity calls, this accepts any slot, whether or not a memory card is
// present. The record is left untouched for a null pointer or a letter without a slot.
int app_get_drive_info(const char16_t* drive, APP_DRIVE_INFO* out) {
  if (drive == nullptr || out == nullptr) return -1;
  const int i = index_of(drive[0]);
  if (i < 0 || i >= SCARDMGR_SLOTS) return -1;
  scardmgr_status st{};
  const int r = scardmgr_get_status(i, &st);
  // Copied even when the status call failed; the zeroed start value keeps the fields defined, so
  // callers should look at the result first.
  out->present = st.present;
  out->type = st.card_type;
  out->write_protect = st.write_protect;
  out->format = static_cast<int32_t>(st.partition_type);
  return r;
}

// Zero means the file is there, so the result must not be used as a plain true/false "exists".
int app_file_exists(const char16_t* path) {
  FF_STAT st{};
  return ff_fstat(path, &st);
}

int app_get_part_version(int selector, int index) {
  // The index is checked first, so a bad one fails without reading the flash.
  if (index < 0 || index >= static_cast<int>(kPtbEntries) || fw_get_part_table(g_ptb) < 0) {
    app_dbg_printf(APP_DBG_ERR, "Can't get partition information from flash device.");
    return -1;
  }
  const uint8_t* e = g_ptb + kPtbEntry * static_cast<uint32_t>(index);
  if (selector != 0) {
    // High half is the major number, low half the minor: 0x00010002 is logged as 1.2.
    const uint32_t v = load_le32(e + kPtbVerNum);
    app_dbg_printf(APP_DBG_INFO, " Version number is %d.%d", static_cast<int>(v >> 16), static_cast<int>(v & 0xffffu));
    return static_cast<int>(v);
  }
  // The fields are plain binary, not BCD: 0x07DC0315 is 2012/03/21.
  const uint32_t d = load_le32(e + kPtbVerDate);
  app_dbg_printf(APP_DBG_INFO, " Version date is %04d/%02d/%02d", static_cast<int>(d >> 16),
                 static_cast<int>((d >> 8) & 0xffu), static_cast<int>(d & 0xffu));
  return static_cast<int>(d);
}

// Returns 0 whatever the stream command answers.
int app_stream_set_param(uint32_t value) {
  const MW_PARAM_REC rec{0, 0, value};
  mw_stream_cmd(MW_STREAM_SET_PARAM, static_cast<mw_arg>(app_util_handles.fio_stream), mw_arg_of(&rec));
  return 0;
}

int app_sys_get_time(void* tm) { return QMV_system_cmd(MW_SYS_GET_TIME, mw_arg_of(tm), 0); }
int app_sys_set_time(const void* tm) { return QMV_system_cmd(MW_SYS_SET_TIME, mw_arg_of(tm), 0); }
int app_sys_sw_convert(void* job) { return QMV_system_cmd(MW_SYS_SW_CONVERTER_RUN, mw_arg_of(job), 0); }
// This and the next three wrappers count up from MW_SYS_COPY_FIRST, so those command codes must
// stay consecutive; app_sys_copy6b uses MW_SYS_COPY_LAST instead.
int app_sys_copy3(const uint32_t* rec) { return QMV_system_cmd(MW_SYS_COPY_FIRST, mw_arg_of(rec), 0); }
int app_sys_copy4(const uint32_t* rec) { return QMV_system_cmd(MW_SYS_COPY_FIRST + 1, mw_arg_of(rec), 0); }
int app_sys_copy5(const uint32_t* rec) { return QMV_system_cmd(MW_SYS_COPY_FIRST + 2, mw_arg_of(rec), 0); }
int app_sys_copy6(const uint32_t* rec) { return QMV_system_cmd(MW_SYS_COPY_FIRST + 3, mw_arg_of(rec), 0); }
int app_sys_copy6b(const uint32_t* rec) { return QMV_system_cmd(MW_SYS_COPY_LAST, mw_arg_of(rec), 0); }
int app_sys_fw_update(uint32_t mode, const char16_t* path) {
  return QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, mode, mw_arg_of(path));
}
int app_sys_power_off(void) { return QMV_system_cmd(MW_SYS_SYNC_AND_WAIT, 0, 0); }
int app_sys_sync_and_reset(void) { return QMV_system_cmd(MW_SYS_SYNC_AND_RESET, 0, 0); }
int app_sys_nothing(void) { return 0; }

}  // extern "C"
