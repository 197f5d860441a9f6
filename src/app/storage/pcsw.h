// The PC-software disc image on G: (slot 6) and the preparation of A:.
//
// G: holds an ISO 9660 disc image written sector by sector from its first
// sector; the image comes as "dvpcsw.iso" on a card. pcsw_image_check
// checks a file against the slot that is to receive it: the file fits the
// slot, and sector 16 holds an ISO 9660 primary volume descriptor (type 1,
// "CD001", version 1) whose volume (block count x block size, a block size
// of 512 to 2048 bytes) lies within the file. pcsw_image_write writes a
// file onto slot 6 32 sectors at a time, and checks it against slot 6
// first (a file that is not such an image, or does not fit, writes
// nothing). storage_check_internal formats A: when it has no file system.
// drive_check_and_set_root makes a drive the middleware's root drive once
// it has passed a write test (a 128 KiB scratch file ".zzz" in its root,
// written and deleted); the test runs once per drive and is remembered in
// bit 2 of the drive's flag byte in the card-slot part of the system status
// record (drives without such a byte are not tested). A write-protected
// drive, or one with less than 128 KiB free, passes.
//
// Results: pcsw_image_check 0, -1 (no file, no slot), -4 (not opened), -5
// (too large), -6 (not an ISO 9660 image); pcsw_image_write 0, -1 (slot
// status), -2 (no buffer), -3 (no file), -4, -5, -6 (read failed or not an
// image), -7 (sector write failed); storage_check_internal 1 A: usable, 0
// too small (below 8 MiB); drive_check_and_set_root 0, -1 the drive is not
// usable (no file system, the write test failed), -2 the middleware refused
// the root drive.
//
// Task context; paths in the calling task's code mode.
#pragma once

#include <stdint.h>

#define PCSW_SLOT 6 /* G: */

extern "C" {
int pcsw_image_check(const void* path, int letter);
int pcsw_image_write(const void* path);
int storage_check_internal(void);
int drive_check_and_set_root(int letter);
}

#define PCSW_WRITTEN_FLAG 0x04u /* drive flag byte: the write test passed */
#define PCSW_TEST_BYTES 131072u /* the write test's scratch file */
