// Text-file helpers over the file API for line-oriented files with 8-bit
// path names (the factory menu's calibration file, the test-script player):
// paths are widened to UTF-16 (one unit per byte, at most 63 characters),
// so the calling task runs in the file API's UTF-16 code mode. Every
// function tolerates a NULL handle: it logs its bad-handle text and returns
// its failure value. Logs go to the application log, category 2.
//
// Contexts: task context.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"

FF_FILE* FILEopen(const char* path, const char* mode);
void FILEclose(FF_FILE* f);
uint32_t FILEread(void* buf, uint32_t size, uint32_t count, FF_FILE* f);
uint32_t FILEwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* f);
// 1 with the low 32 bits of the position, -1 for a NULL handle.
int FILEgetpos(FF_FILE* f, uint32_t* pos);
// The seek's result, -1 for a NULL handle.
int FILEsetpos(FF_FILE* f, const uint32_t* pos);
// Reads one line of at most size bytes (the newline kept when it ends the
// file): the bytes taken.
int FILEgets(char* buf, int size, FF_FILE* f);
// Formats into 512 bytes (truncating) and writes the text: the formatted
// length.
int FILEprintf(FF_FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int FILEfstat(const char* path, FF_STAT* st);
// 1 after removing a non-empty file, -1 when it is missing or empty.
int FILEdelete(const char* path);
// Reads a line and splits it: the first two tokens before a "//" comment;
// 0, or -1 at the end of the file.
int FILEgettokens(FF_FILE* f, char* line, char* tokens, int size, char** first, char** second, char** comment);
// FILEgettokens with both tokens in lower case (the test-script player's
// commands and parameters are case-insensitive).
int ParseNextLine(FF_FILE* f, char* line, char* tokens, int size, char** first, char** second, char** comment);
