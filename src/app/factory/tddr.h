// The DRAM tuner, the "ddr" member of the shell's `t` collection: `t ddr
// dump` prints the DRAM interface's settings; `t ddr tuner [options]`
// programs the DLL delays, the DRAM controller's pad termination and drive
// and the DRAM's own drive and on-die termination, then records and plays
// a movie for a set time (tddr_run.cpp) and writes a pass or fail line per
// run into a result file. A campaign is a sequence of parameter sets; each
// invocation runs one set, then resets the chip, and the card's
// autoexec.ash invokes the tuner again for the next: the campaign's place
// lives only in the result file's first two lines.
//
// Runs in the shell task that runs the command.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The registers (32-bit). */
#define TDDR_REG_DLL0 0xd9170090u
#define TDDR_REG_DLL1 0xd9170094u
#define TDDR_REG_DLL_CTRL_SEL 0xd9170158u
#define TDDR_REG_PAD_TERM 0xd8004024u
#define TDDR_REG_MODE1 0xd8004018u
#define TDDR_REG_DQS_SYNC 0xd8004020u

/* The settings of one run. */
typedef struct tddr_regs {
  uint32_t dll0, dll1, dll_ctrl_sel, dram_pad_term, dram_mode1;
} tddr_regs_t;

/* The items a..h of the options and of a full-range tuning. */
enum { TDDR_ITEMS = 8 };

typedef struct tddr_state {
  void* env; /* the shell context the texts go to */
  /* A writer of the command's texts (tests); NULL: the shell, in blue. */
  void (*out)(void* env, const char* text);
  /* options: flags and their values */
  uint8_t item_flag[TDDR_ITEMS];  /* -a .. -h given */
  uint32_t item_val[TDDR_ITEMS];  /* their values (c, d, e as codes) */
  uint8_t range_flag[TDDR_ITEMS]; /* named by -r */
  uint8_t r_flag, i_flag, l_flag, L_flag, m_flag, s_flag, o_flag, t_flag, p_flag, z_flag;
  uint32_t l_cnt, L_cnt, bits_res_arg, enc_time_arg;
  char clip_mode[16]; /* -m: delete, format, keep */
  char result_path[96];
  char import_path[96];
  /* the run */
  uint32_t seq_no_cur, seq_no_max, cur_loop;
  tddr_regs_t regs;
  uint32_t enc_time_sec, loop_cnt, bits_res;
  uint8_t last_seq;
  /* the import's section values (marks of the keys given) */
  uint8_t imp_regs_given[5]; /* dll0, dll1, dll_ctrl_sel, dram_pad_term, dram_mode1 */
  tddr_regs_t imp_regs;
  uint8_t imp_loop_given, imp_time_given, imp_res_given, imp_clip_given;
  uint32_t imp_loop, imp_time, imp_res;
  char imp_clip[16];
  /* the run's bookkeeping (tddr_run.cpp) */
  uint32_t result_pos; /* where the run's loop line starts */
  uint32_t clean_decodes;
  int wdog_slot;
  int flag_id, task_id;
} tddr_state_t;

/* The command's handler of the `t` collection ("ddr"): targets "tuner"
 * and "dump". */
int tddr_cmd(void* env, int argc, char** argv);
int tddr_dump(tddr_state_t* st, int argc, char** argv);
int tddr_tuner(tddr_state_t* st, int argc, char** argv);

/* The option scan: 0, or -1 after the usage text. */
int tddr_parse_options(tddr_state_t* st, int argc, char** argv);
/* The radix of item n (0 a .. 7 h) in a full-range tuning (1 unnamed). */
uint32_t tddr_radix(const tddr_state_t* st, unsigned n);
/* The number of sets of the full-range tuning. */
uint32_t tddr_range_max(const tddr_state_t* st);
/* The values of set s of the range: a including its offset 2, c, d, e
 * as codes, f, g and h in their byte position (digit x 0x10); `named`
 * which of them the set changes. */
void tddr_range_split(const tddr_state_t* st, uint32_t s, uint32_t vals[TDDR_ITEMS], uint8_t named[TDDR_ITEMS]);
/* Applies item values to register images: 0, or -1 for a value out of
 * its range. */
int tddr_apply_items(tddr_regs_t* regs, const uint32_t vals[TDDR_ITEMS], const uint8_t named[TDDR_ITEMS]);
/* The import text: the sections' count into *sections and the values of
 * section `want` into the state; 0, or -1 after "syntax error: line:%d". */
int tddr_import_text(tddr_state_t* st, const char* text, uint32_t len, uint32_t want, uint32_t* sections);

/* The text helpers of the prints. */
const char* tddr_term_text(uint32_t pad_term);
const char* tddr_dds_text(uint32_t mode1);
const char* tddr_odt_text(uint32_t mode1);
const char* tddr_dqs_text(uint32_t dqs);

/* A text of the command (formatted, at most 1024 characters). */
void tddr_print(tddr_state_t* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* The run (tddr_run.cpp): one record and playback; 0 or -1. */
int tddr_run_diag(tddr_state_t* st);
/* Waits until the current application's id is `mode`, posting `key` (not
 * 0) every step: 0, or -1 after `timeout_ms`. */
int wait_for_app_mode(tddr_state_t* st, uint32_t mode, uint32_t key, uint32_t step_ms, uint32_t timeout_ms);
/* Appends a formatted line to the result file (and logs it in blue). */
void tddr_output_result(tddr_state_t* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The clips before a run by the -m word (or the import's). */
void tddr_clip_handling(tddr_state_t* st);
/* The supervision of the runs: started at the first run, ended after the
 * last. */
void tddr_supervision_start(tddr_state_t* st);
void tddr_supervision_end(tddr_state_t* st);
/* The player's messages to the run's flags (the application's message hook). */
void tddr_player_message(uint32_t msg);

#ifdef __cplusplus
}
#endif
