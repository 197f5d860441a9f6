/*
 * `t ia2 -eis`: the image stabiliser by hand from the debug shell. Shows
 * its status, switches it, its motion compensation and rolling-shutter
 * correction, moves and skews its window, sets its parameters and those of
 * its gyro arithmetic, the image-based stabiliser's tuning words (DIS
 * mode only), and records the raw gyro samples to a file.
 *
 * Shell task context. argv[0] is "ia2", argv[1] "-eis", argv[2] the word.
 * Returns 0 for a word carried out, -1 after the usage (too few arguments,
 * "--help", a word the stabiliser's type does not offer), -1 for a DIS
 * value out of its range, and the failure of a gyro log.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int test_ia2_eis(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
