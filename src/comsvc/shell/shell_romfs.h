// The operations behind the shell's romfs command, for other code as well:
// copying ROMFS files to the romfs folder of a drive and the pass/fail
// counts of the ROMFS start-up and of a verified copy. Slots are drive
// indexes (0 = a:). Messages go to the kernel log. Task context.
#pragma once

#include <stdint.h>

#include "src/comsvc/shell/shell.h"
#include "src/fio/fs/romfs.h"

// Copies ROMFS file name from byte fpos on to "x:\romfs\name": 0 or -1.
int romfs_save_file(int slot, const char* name, uint32_t fpos);
// Every ROMFS file the same way; logs the count saved. 0.
int romfs_save_all(int slot, uint32_t fpos);
// Counts one more run (and a success when ok) in "x:\romfs\file" for the
// mode "log_init" or "log_vf": 0 or -1.
int romfs_log_update(int slot, const char* file, int ok, const char* mode);
// Logs the ROMFS start-up state once per boot. 0.
int romfs_log_init(int slot);
// Copies name1 to the drive and compares it with name2 there (size and
// MD5); logs the outcome. 0, or -1 when buffers or files fail.
int romfs_log_vf(int slot, const char* name1, const char* name2);
// Prints an inode list and its children, four spaces per level.
void romfs_print_tree(tsrsh_env* env, const romfs_node* first, int depth);
