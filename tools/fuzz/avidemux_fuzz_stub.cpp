// What the libFuzzer build of the AVI demuxer's header walk and index
// windows links besides them, the H.264 readers and the stream helpers:
// the memory and drive calls the target never makes (its index memory is
// its own, its file has no name).
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"

int mw_mpl_get(uint32_t, void**, void**, uint32_t) { return -1; }
int mw_mpl_rel(uint32_t, void*) { return -1; }
uint64_t mw_get_fs_field(const void*) { return 0; }
int mw_get_root() { return -1; }
int mw_get_free_space(int) { return -1; }
