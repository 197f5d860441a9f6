// The NAND low-level test (`t nand INTLVE`): a battery of checks of the raw
// NAND through the driver's host operations on blocks 1022 and 1023 (main
// area with and without ECC, spare area, the software codes kept in the
// spare, partial-page programming, copy-back, one page per bank, the
// automatic status read and erasure). The data on those blocks is lost.
//
// Task context (the shell's); output through test_printf.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The `nand` test command: 0 once the test ran, -1 on bad arguments. */
int nand_test_cmd(void* ctx, int argc, char** argv);
/* The `nand_op` commands on absolute blocks of the flash device: the
 * sub-command's result; -1 (no sub-command) or -2 (unknown) after the
 * list of sub-commands. */
int nand_op_cmd(void* ctx, int argc, char** argv);
/* The battery with this interleave value: the last sub-test's result (0
 * or -1), -1 without a device or on an unknown geometry, or the pool's
 * error code when the buffers cannot be had. */
int nand_lowlevel_test(unsigned intlve);

#ifdef __cplusplus
}
#endif
