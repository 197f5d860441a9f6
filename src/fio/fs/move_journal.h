// The FAT kit's move journal (pf_move_journal) in the NVD store: a rename or
// move that takes two directory writes is recorded in object
// FS_MOVE_JOURNAL_ID of store 0 before its first write and the object is
// erased after its last; the kit asks for it when it mounts a volume and
// finishes or drops the move it names. Without an internal NAND (no NVD
// store) moves go unjournaled.
//
// Record (little-endian, FS_MOVE_JOURNAL_BYTES bytes): 0 magic 0x4A564D46
// ("FMVJ"), 4 drive index, 8 volume serial, 12 first cluster, 16 size,
// 20 old path and 542 new path (261 UTF-16 units each, NUL-terminated).
//
// Contexts: called by the kit under its lock, in task context.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

#define FS_MOVE_JOURNAL_STORE 0
#define FS_MOVE_JOURNAL_ID 4
#define FS_MOVE_JOURNAL_BYTES (20u + 4u * (PF_MAX_PATH + 1u))

// The journal record the kit is given (pf_set_move_journal).
const pf_move_journal* fs_move_journal(void);
