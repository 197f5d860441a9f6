/*
 * The auto focus's tuning aids: one print line per search step and the
 * focus-value log, both switched by the AF request's debug word.
 *
 * 0xbabe switches a print hook on (the search prints when the request's
 * still time limit word is 0xdade, else the metrics prints); 0xbee0 arms
 * the log: every phase of image mode 4 (continuous AF) and every still
 * preparation (mode 2 with next mode 6) is recorded, 16 words a frame, at
 * most 3600 frames, and written to d:\log_N.txt when the phase ends (N from
 * 0 at each start). Any other word switches both off and frees the log.
 *
 * The records are taken in the Image Algo Task; the file is written by the
 * "AF log" task at a lower priority, one bounded line a record that always
 * ends with its newline. A phase that ends while the last file is still
 * being written is not recorded. No card (or no file): "cannot creat af
 * log file", nothing written, the file number unchanged.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AF_LOG_MAX_RECORDS = 3600,
  AF_LOG_RECORD_WORDS = 16,
  AF_LOG_SIZE = 0x38400,
  AF_LOG_LINE = 128,
  AF_DEBUG_PRINT = 0xbabe,
  AF_DEBUG_LOG = 0xbee0,
  AF_DEBUG_SEARCH = 0xdade,
};

typedef struct af_log_rec {
  uint8_t armed;
  uint8_t started;
  uint8_t writing; /* the writer task has a file to write */
  uint8_t still;   /* the phase being recorded is a still preparation */
  uint16_t max_records;
  uint16_t record_words;
  uint32_t* buffer;
  void* block;
  uint32_t size;
  uint16_t file_number;
  uint16_t write_count; /* records handed to the writer */
  uint16_t shadow;      /* the debug word last acted on (start 0xffff) */
  int task;
} af_log_rec;

extern af_log_rec af_log;

void af_debug_words(void);
void af_log_frame(void);
void af_print_search(void);
void af_print_metrics(void);
void af_print_none(void);
/* Formats one record into line (AF_LOG_LINE bytes): the length written,
 * the newline always included. */
uint32_t af_log_format(const uint32_t* record, char* line);
/* Writes the records handed over (the writer task's body; tests call it
 * directly). */
void af_log_write(void);
void af_log_reset(void);

#ifdef __cplusplus
}
#endif
