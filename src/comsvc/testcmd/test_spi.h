// The "spi" bench test of the shell's test collection (run through "t"):
// sets up the SPI masters and the slave, moves test words through them,
// runs loop-backs on one board (master 0, chip select 1, wired to the
// slave) or between two boards, and compares what was sent with what came
// back. Data dumps go to the kernel log.
//
// The test keeps its set-up and its newest transmit and receive buffers
// (memory pool 1) between calls; a buffer is given back once a newer one
// has replaced it and the driver no longer uses the older one.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Handler of "spi": (shell context, argc, argv), argv[0] the test's name. */
int spi_test(void* env, int argc, char** argv);

/* Back to the state of a fresh boot (buffers forgotten: the pool they came
 * from is made anew with the machine). */
void spi_test_reset(void);

#ifdef __cplusplus
}
#endif
