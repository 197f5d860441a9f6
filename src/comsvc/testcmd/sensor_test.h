/*
 * The "sensor" test command of the shell's test collection: reads and
 * writes the image sensor's registers and pokes its driver through the
 * sensor operations from the console (a debug-shell feature), and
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

/* The same conversion under the sensor tools' name. */
uint32_t parse_hex_or_dec(const char* s);

/* t sensor REG VALUE : write (through the echoed write on an
 * indirect-access sensor); -r REG, -r_range REG COUNT : read; -agc, -sht,
 * -sensor_init, -msg, -reg_dump, -ss : the sensor operations. Addresses and
 * values above 0xffff and ranges past 0xffff are refused with a message;
 * no option gives the usage and -1, everything else 0. */
int t_sensor(void* env, int argc, char** argv);
void sensor_test_register(void);

#ifdef __cplusplus
}
#endif
