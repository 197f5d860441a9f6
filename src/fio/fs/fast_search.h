// The fast directory search cache and the FAT32 free-cluster count.
//
// The cache reads one prepared directory of a FAT16 or FAT32 drive straight
// from the medium (raw sector reads of the card manager), keeps its cluster
// chain and a window of its directory sectors, and answers the file API's
// searches of that directory for patterns of the form "???...literal*":
// leading "?" (at least the configured skip), then literal characters
// compared at their positions in the long name (or the raw 11-byte short
// name). Anything it cannot serve answers -2 and the kit's search runs.
//
// Everything read from the medium is bounded: the chain holds at most 512
// clusters and ends at any end-of-chain or bad value, a loop or a cluster
// outside the volume; long names are assembled into 255 characters.
//
// Contexts: task context; one mutex guards the cache.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"

void fast_search_init(void);
void fast_search_enable(int on);
// -1 while prepared; else sets the pattern window. 0.
int fast_search_set_pattern(uint32_t skip, uint32_t length);
// Negative on failure, else 0 (cache kept) or the directory's cluster count.
int fast_search_prepare(const void* path, int force);
void fast_search_release(void);
// 0 found, -1 no further match, -2 not served.
int fast_search_first(const void* path, FF_DTA* dta);
int fast_search(FF_DTA* dta);
// Forgets the cached directory (its drive changed).
void fast_search_invalidate(void);
// Forgets it when it is on drive index 0..25, whose medium has gone: a new
// medium must not be answered from the old one's directory.
void fast_search_drop_drive(int drive);
// Free clusters of a FAT32 slot counted from its FAT: the count, -1 no
// buffer, -2 not FAT32, -3 read failure. sectors_per_read 0 chooses.
int32_t fs_fast_ecn(int32_t slot, uint32_t sectors_per_read);
// Free entries (unused or deleted) of a FAT32 drive's root directory, read
// from the medium: 0, or -1 (not FAT32, unreadable).
int fs_free_dir_entries(int letter, uint32_t* count);
