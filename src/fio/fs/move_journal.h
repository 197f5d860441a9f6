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
// The kit's cluster-edit journal (pf_cedit_journal) shares the object (the
// kit runs one request at a time, so at most one of the two records is
// pending for a volume; each is known by its magic): a divide, combine, cluster
// insert or delete, or file removal in progress, which the mount after a
// power cut undoes or finishes. Record (little-endian, FS_CEDIT_JOURNAL_BYTES bytes):
// 0 magic 0x4A454346 ("FCEJ"), 4 drive index, 8 volume serial, 12 kind,
// 16 eight words, 48 cluster count, 52 sixteen clusters, 116 path and
// 638 other path (261 UTF-16 units each).
//
// Each volume has its own record: the object holds up to FS_JOURNAL_SLOTS
// records of FS_JOURNAL_SLOT_BYTES one after another, one for each volume
// (drive index and serial) with a request pending, so that a card pulled in the middle of a request keeps
// its record while another card is used in its drive, and is settled when
// it is mounted again. The kit hands the mounted volume's serial in the
// record it asks to be loaded.
//
// Contexts: called by the kit under its lock, in task context.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

#define FS_MOVE_JOURNAL_STORE 0
#define FS_MOVE_JOURNAL_ID 4
#define FS_MOVE_JOURNAL_BYTES (20u + 4u * (PF_MAX_PATH + 1u))
#define FS_CEDIT_JOURNAL_ID FS_MOVE_JOURNAL_ID
#define FS_CEDIT_JOURNAL_BYTES (116u + 4u * (PF_MAX_PATH + 1u))
#define FS_JOURNAL_SLOT_BYTES FS_CEDIT_JOURNAL_BYTES
#define FS_JOURNAL_SLOTS 4u

// The journal record the kit is given (pf_set_move_journal); asking for it
// (at the file system's start) has the store looked for again.
const pf_move_journal* fs_move_journal(void);
// The cluster-edit record the kit is given (pf_set_cedit_journal).
const pf_cedit_journal* fs_cedit_journal(void);
