/*
 * The "sensor" test command of the shell's test collection: reads and
 * writes OV5653 registers from the console (a debug-shell feature), and
 * its number parser.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "0x"/"0X" then blanks then hex digits (wrapping modulo 2^32, stopping at
 * the first other character), else a decimal number as atol gives it
 * (saturating at the 32-bit signed limits). NULL gives 0. */
uint32_t t_sensor_parse_num(const char* s);

/* t sensor <reg> : read; t sensor <reg> <value> : write; t sensor <reg>
 * <count> r : read count registers. Registers above 0xffff, values above
 * 0xff and counts above 256 are refused with a message. */
int t_sensor(void* env, int argc, char** argv);
void sensor_test_register(void);

#ifdef __cplusplus
}
#endif
