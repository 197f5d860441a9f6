// Dumps of the DSP's state for diagnosis: its log ring into the kernel log,
// and the IAV driver's debug information onto the root drive. Task context.
#pragma once

// Prints the DSP log window (up to 4,096 records of 32 bytes) in order, the
// wrapped part of the ring after the older part. Each record is formatted
// into a 1,024-byte buffer from pool 1 ("out of memory" and the record is
// skipped when there is none), its trailing line feed removed, and printed;
// empty records print nothing. Returns the window's count; a count of 0 or
// less prints "mw_dump_dsp_log -- printk_get_dsp_lmsg() fails" and is
// returned.
int mw_dump_dsp_log();

// With the DSP-information switch on, saves the IAV debug information into
// "X:\dsp_info" on the root drive X (the path in the caller's code mode) and
// returns that result; -1 without a root drive. 0 with the switch off.
int mw_save_dsp_info();
