// The stand-in record of the file API, the card manager and the SD block
// driver (see fio_standin.h).
#include "src/fio/fio_standin.h"

FIO_STANDIN fio_standin_calls = {};

namespace {

template <typename F>
void take(F& mine, F given) {
  if (given) mine = given;
}

}  // namespace

void fio_set_standin(const FIO_STANDIN& s) {
  // One line an entry: an entry added to the record is added here too.
  static_assert(sizeof(FIO_STANDIN) == 32 * sizeof(void (*)()), "every entry is taken over below");
  FIO_STANDIN& m = fio_standin_calls;
  take(m.fs_get_codemode, s.fs_get_codemode);
  take(m.fs_set_codemode, s.fs_set_codemode);
  take(m.fs_get_task_codemode, s.fs_get_task_codemode);
  take(m.fs_set_task_codemode, s.fs_set_task_codemode);
  take(m.fs_set_all_codemode, s.fs_set_all_codemode);
  take(m.ff_get_drive_letter, s.ff_get_drive_letter);
  take(m.ff_chdir, s.ff_chdir);
  take(m.ff_fopen, s.ff_fopen);
  take(m.ff_fclose, s.ff_fclose);
  take(m.ff_fread, s.ff_fread);
  take(m.ff_fwrite, s.ff_fwrite);
  take(m.ff_fseek, s.ff_fseek);
  take(m.ff_ftell, s.ff_ftell);
  take(m.ff_fstat, s.ff_fstat);
  take(m.ff_remove, s.ff_remove);
  take(m.ff_getdev, s.ff_getdev);
  take(m.ff_set_drive_mode, s.ff_set_drive_mode);
  take(m.ff_sync_drive, s.ff_sync_drive);
  take(m.ff_format, s.ff_format);
  take(m.scardmgr_get_slot_info, s.scardmgr_get_slot_info);
  take(m.scardmgr_get_status, s.scardmgr_get_status);
  take(m.scardmgr_pread, s.scardmgr_pread);
  take(m.scardmgr_pwrite, s.scardmgr_pwrite);
  take(m.scardmgr_fsi_cache_status, s.scardmgr_fsi_cache_status);
  take(m.scardmgr_get_fs_info, s.scardmgr_get_fs_info);
  take(m.scardmgr_fsi_cache_set, s.scardmgr_fsi_cache_set);
  take(m.scardmgr_get_ecl, s.scardmgr_get_ecl);
  take(m.fsi_sync, s.fsi_sync);
  take(m.sdprf_init, s.sdprf_init);
  take(m.sdprf_check_format, s.sdprf_check_format);
  take(m.sd1prf2_format_drive, s.sd1prf2_format_drive);
  take(m.sdioprf2_format_drive, s.sdioprf2_format_drive);
}
