/*
 * Imgtune, the tuning text file of the image pipeline: every line sets one
 * PARAM of one REG ("cfa_noise_filter.iso_thresh_k0_red 120").
 *
 * Grammar of a file: a line ends at CR or LF; an empty line or one that
 * starts with '#' is a comment; a statement is REG "." PARAM, one space or
 * tab, then the value text. A string PARAM takes the value text as it is
 * (cut to its field); a number PARAM takes up to count decimal tokens
 * (split at spaces and tabs), each cut to its element's width; elements
 * without a token keep their values. An unknown REG or PARAM is logged and
 * its line skipped. A save writes, for every present REG in registration
 * order, one line per PARAM: REG "." PARAM " " values LF, numbers as signed
 * 32-bit decimals separated by one space.
 *
 * The registry holds at most 64 REGs; the first registered is "system", the
 * second "internal" (the registry completes both). A REG's field locator
 * finds each PARAM's field in the REG's value record and hands it to
 * imgtune_param_access, which reads the text into it (load) or writes it
 * into the text (save).
 *
 * Calling order: imgtune_init, the REG table registered (imgtune_data); a
 * load is imgtune_load, imgtune_set_tool_state, imgtune_process_system,
 * then the apply; a save is imgtune_set_tool_state, imgtune_set_defaults,
 * the collect, then the save of the text and its companion files.
 *
 * Contexts: task context (the calibration shell); one load or save at a
 * time. Paths of imgtune_load and imgtune_save are UTF-16; the PARAM paths
 * inside a file are 8-bit.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types of a PARAM. */
enum {
  IMGTUNE_STRING = 0,
  IMGTUNE_U8 = 1,
  IMGTUNE_S8 = 2,
  IMGTUNE_U16 = 3,
  IMGTUNE_S16 = 4,
  IMGTUNE_U32 = 5,
  IMGTUNE_S32 = 6,
};

enum {
  IMGTUNE_MAX_REGS = 64,
  IMGTUNE_LINE_SIZE = 3000, /* a line, its terminator included */
  IMGTUNE_MODES = 4,        /* video, still, low-ISO still, high-ISO still */
  IMGTUNE_MIN_TEXT_BUFFER = 256,
};

typedef struct imgtune_param {
  uint32_t index;
  char name[64];
  uint32_t type;
  uint32_t count; /* elements; for a string the size of its field */
  char* text;     /* load: the value text of the line; save: the end of the line built */
} IMGTUNE_PARAM;

/* Finds the field of PARAM `index` in the value record and converts it
 * (imgtune_param_access, or imgtune_convert_param for single values);
 * 0, or -1 for an index the REG does not have. */
typedef int (*imgtune_field_fn)(uint32_t index, IMGTUNE_PARAM* param, void* record);

typedef struct imgtune_reg {
  int32_t index; /* registration position; -1 ends a table */
  char name[64];
  uint32_t param_count;
  uint32_t present; /* seen in the last load, or selected for a save */
  const IMGTUNE_PARAM* params;
  void* record;
  imgtune_field_fn locate;
} IMGTUNE_REG;

/* The "system" REG's record. */
typedef struct imgtune_system {
  char tsracam_rev[16];
  char chip_rev[8];
  char sensor_id[32];
  char user_mode[32];
  char tuning_mode[32];
  char raw_path[64];
  uint16_t raw_width, raw_height, raw_pitch, raw_resolution, raw_bayer;
  uint16_t main_width, main_height;
} imgtune_system;

/* The "internal" REG's record (never saved). */
typedef struct imgtune_internal {
  uint16_t internal_u16_0, internal_u16_1, internal_u16_2;
  int32_t internal_s32_0, internal_s32_1, internal_s32_2, internal_s32_3, internal_s32_4;
} imgtune_internal;

/* A raw capture's description for imgtune_set_defaults. */
typedef struct imgtune_raw_info {
  uint16_t pitch, width, height;
  uint16_t main_width, main_height;
} imgtune_raw_info;

/* The request of a raw capture's reprocessing (imgtune_process_system):
 * the reader fills the raw buffer. */
typedef struct imgtune_raw_request {
  uint8_t zero;
  uint8_t bayer;
  uint8_t resolution;
  void (*read_raw)(void* buffer);
  uint32_t buffer_size;
  uint16_t pitch, zero2, height, width, main_height, main_width, zero3;
  uint8_t still_proc;
} imgtune_raw_request;

/* What the still pipe above does for a raw reprocessing: hand the request
 * to the recorder (its still source) and set the raw input format. Each
 * answers 0 or negative. Installed at start-up; without it a reprocessing
 * fails. */
typedef struct imgtune_hooks {
  int (*reprocess_raw)(const imgtune_raw_request* request);
  int (*set_raw_format)(uint16_t width, uint16_t height, uint8_t bayer);
} imgtune_hooks;
void imgtune_set_hooks(const imgtune_hooks* hooks);

/* 1 while a file is loaded, 0 while one is saved. */
extern uint32_t imgtune_mode;

/* Load: the PARAM's decimal text into the value at addr (of the PARAM's
 * type); save: the value at addr as decimal text at param->text, which
 * then points past it. 0, or -1 for a type or text it cannot convert. */
int imgtune_convert_param(IMGTUNE_PARAM* param, void* addr);
/* The same for the whole field of a PARAM: a string (count bytes, cut and
 * terminated), or count elements of a number type. 0, or -1 for a type it
 * does not know. */
int imgtune_param_access(IMGTUNE_PARAM* param, void* addr);

/* Field locators: call imgtune_convert_param once with the PARAM's field
 * in the REG's storage and return 0. "aaa_function": bytes ae_op, awb_op,
 * af_op, adj_op at 0-3. "ae_info": agc_index at 4, shutter_index at 0,
 * iris_index at 8, dgain at 12 (words). An index above 3 is refused (-1,
 * nothing converted). */
int imgtune_aaa_function_field(uint32_t index, IMGTUNE_PARAM* param, void* storage);
int imgtune_ae_info_field(uint32_t index, IMGTUNE_PARAM* param, void* storage);

/* The registry back to its start: mode 1, tool tuning mode 0, raw flag 1,
 * no REGs. 0. */
int imgtune_init(void);
/* Appends a REG (the first becomes "system", the second "internal"): 0, or
 * -1 with "[Imgtune]Exceed maximum REG number" when 64 are registered. */
int imgtune_register_reg(IMGTUNE_REG* reg);
/* The registered REG of that name, or NULL ("[Imgtune]Unknown REG:%s"). */
IMGTUNE_REG* imgtune_find_reg(const char* name);
/* The registered REGs in order. */
uint32_t imgtune_reg_count(void);
IMGTUNE_REG* imgtune_reg_at(uint32_t i);

/* Reads or writes a whole file (UTF-16 path): 0, or -1 (no REG registered,
 * the file does not open). */
int imgtune_load(const uint16_t* path);
int imgtune_save(const uint16_t* path);

/* The tool's state: its tuning mode (0-3) and the raw flag. */
void imgtune_set_tool_state(uint32_t tuning_mode, uint32_t raw);
uint32_t imgtune_get_raw_flag(void);
uint32_t imgtune_get_tuning_mode(void);
/* The text buffer a load reads its lines into and a save builds them in:
 * size bytes at buffer (a line and its terminator must fit), or with NULL
 * or size 0 the module's own of IMGTUNE_LINE_SIZE bytes. 0, or -1 for a
 * buffer smaller than IMGTUNE_MIN_TEXT_BUFFER (the buffer in use stays). */
int imgtune_set_text_buffer(char* buffer, uint32_t size);

/* Marks every REG but "internal" present and fills the system record for
 * the tool's tuning mode (sizes from the sensor, or from raw when given).
 * 0. */
int imgtune_set_defaults(const char* raw_path, const imgtune_raw_info* raw);
/* Copies the system record. */
void imgtune_get_system(imgtune_system* out);
/* Checks the loaded "system" REG and, with the raw flag, asks for the raw
 * capture's reprocessing: 0 or -1 (also when the still pipe refuses the
 * request or the raw input format; the internal values and the log of the
 * system PARAMs are then left out). */
int imgtune_process_system(void);
/* Sets the still processing of an image mode: 0, -1 for a mode above 3. */
int imgtune_set_still_proc(uint32_t mode, uint32_t value);
/* 0-3 for an image mode name ("IMG_MODE_VIDEO" ...), -1 for another. */
int imgtune_mode_index(const char* name);
/* The name of image mode 0-3 ("" for another). */
const char* imgtune_mode_name(uint32_t mode);
/* 0 when the 8-bit path opens for reading, else -1. */
int imgtune_check_raw_path(const char* path);
/* Reads raw_pitch x raw_height bytes of the raw capture at raw_path. */
void imgtune_read_raw(void* buffer);

#ifdef __cplusplus
}
#endif
