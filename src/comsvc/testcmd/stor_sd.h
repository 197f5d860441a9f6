// The SD card diagnostics (`t sd SUB ...`): a test mode that takes the SD
// host from the storage task, clock control, raw card initialisation and
// status polling, DSR programming, host limits and time-outs, sector reads
// and writes through the card manager, a destructive write/read verify of
// the card's first 256 sectors, erase, a parser of the card's MBR, boot
// sector and FS information, a check of the built-in formatter against a
// card formatted elsewhere (it waits for a key on the console), the SD
// driver's per-command log and a sweep of the card's tuning value (until
// a key on the console; the card goes back to the storage afterwards).
//
// Targets: sd1 (host 0, its SD card, card-manager slot 3), sd2 (a second
// host, slot 4: none on this SoC), sdio (host 0, its second card, slot 11).
//
// Task context (the shell's); output through test_printf.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int sd_test_cmd(void* ctx, int argc, char** argv);
/* Back to normal mode without resuming anything (the image's state). */
void sd_test_reset(void);

#ifdef __cplusplus
}
#endif
