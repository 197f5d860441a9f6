// Storage at power-off: every mounted volume written back (open files,
// caches, FAT, FSINFO) and unmounted, so that the next mount - here or on
// a PC - finds it clean; the FSINFO caches of the NAND drives written out
// and their translation tables saved.
//
// The storage bring-up registers stg_power_off as the power controller's
// power-off hook: whoever switches the camcorder off through pwc_power_off
// (the shell's poweroff, the application's power-off sequence) runs it
// first. Task context; it takes the FAT kit's and the flash translation
// layer's own locks.
#pragma once

/* Writes back and unmounts every volume; 0, or the number of volumes that
 * could not be written back (each logged). */
int stg_power_off(void);
/* Registers stg_power_off with the power controller (storage bring-up). */
void stg_power_off_register(void);
