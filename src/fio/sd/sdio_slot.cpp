// Callbacks of the second card slot (SD controller 2, drive L:): each binds
// the controller number and forwards its arguments and result unchanged.
#include "src/fio/sd/sdprf.h"
#include "src/fio/fio_standin.h"

int sdioprf2_init(pdm_disk* disk) { return sdprf_drv_init(2, disk); }
int sdioprf2_finalize(pdm_disk* disk) { return sdprf_drv_finalize(2, disk); }
int sdioprf2_mount(pdm_disk* disk) { return sdprf_drv_mount(2, disk); }
int sdioprf2_unmount(pdm_disk* disk) { return sdprf_drv_unmount(2, disk); }
int sdioprf2_format(pdm_disk* disk, const char* options) { return sdprf_format(2, disk, options); }
int sdioprf2_init_disk_tbl(pdm_init_record* out, uintptr_t extension) { return sdprf_init_disk_tbl(2, out, extension); }
int sdioprf2_format_drive(const char* options) {
  if (fio_standin_calls.sdioprf2_format_drive) return fio_standin_calls.sdioprf2_format_drive(options);
  return sdprf_format_drive(2, options);
}
