// Shift-JIS code set of the FAT kit: conversion of file names between the
// byte form (code page 932, Windows Shift-JIS) and UTF-16, and stepping
// through a byte-form name character by character.
//
// All operations are stateless and only read constant tables: any task (or
// several at once) may call them; none blocks.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SJIS_ROWS 45u
#define SJIS_COLUMNS 189u /* trail bytes 0x40 .. 0xfc */
#define SJIS_FIRST_TRAIL 0x40u
#define SJIS_SUBSTITUTE 0x5fu /* '_' stands for what cannot be converted */

/* Count word of the converters: bytes on the Shift-JIS side in the high half,
 * bytes on the UTF-16 side (always 2) in the low half. */
#define SJIS_COUNT(sjis_bytes) (((uint32_t)(sjis_bytes) << 16) | 2u)

/* sjis_is_mb_byte kinds */
#define SJIS_LEAD_BYTE 1
#define SJIS_TRAIL_BYTE 2

/* Double-byte characters of code page 932 by row (lead bytes 0x81-0x84,
 * 0x87-0x9f, 0xe0-0xea, 0xed-0xee, 0xfa-0xfc) and column (trail byte - 0x40);
 * 0 = no character. */
extern const uint16_t sjis_table[SJIS_ROWS][SJIS_COLUMNS];

/* Converts the character at src (two bytes are read; a terminating 0 after a
 * lead byte is fine) into one UTF-16 unit. A byte that begins no character
 * of the table becomes '_' and consumes only that byte. Returns the count
 * word. */
uint32_t sjis_to_utf16(const uint8_t* src, uint16_t* unit);
/* Converts one UTF-16 unit into one or two bytes at dst (one byte: dst[1] is
 * 0). A unit code page 932 does not hold becomes the single byte '_'; of two
 * codes for one character the lower is produced. Returns the count word. */
uint32_t utf16_to_sjis(const uint16_t* unit, uint8_t* dst);
/* 1 or 2: the bytes the character at src takes (as sjis_to_utf16 consumes). */
int32_t sjis_char_width(const uint8_t* src);
/* 1 when byte can be a lead byte (kind SJIS_LEAD_BYTE) or a trail byte
 * (SJIS_TRAIL_BYTE) of a double-byte code, else 0 (also for other kinds). */
int32_t sjis_is_mb_byte(uint8_t byte, int32_t kind);
/* Always 2: a UTF-16 name is stepped unit by unit (no surrogate pairs). */
int32_t utf16_char_width(const uint16_t* unit);
/* Always 0. */
int32_t utf16_is_mb_char(uint16_t unit, int32_t kind);

/* The code set handed to the FAT kit at its start-up. */
extern const pf_code_set fat_code_set;

/* Word helpers of the kit's core: (high << 8) | low; and a stamp word whose
 * lowest byte takes the given byte (the rest of the low half kept) and whose
 * high half counts up, 0xffff going to 1 so that it never returns to 0. */
uint16_t sjis_word16(uint8_t high, uint8_t low);
uint32_t sjis_word_stamp(uint32_t word, uint8_t byte);

#ifdef __cplusplus
}
#endif
