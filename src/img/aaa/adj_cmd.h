/*
 * The image-adjust and scene test commands of the debug shell, reached
 * through `t ia2`:
 *
 *   t ia2 -adj binning | dzoom [on|off] | video|still [lowluma] |
 *              ev [7 values] | blc [8 values] | awb [6 values] | ae [target] |
 *              on | off
 *   t ia2 -sc video [mode] | still mode | mode | sscc
 *
 * `-adj` switches the layer's debug prints, its overrides and its enable;
 * anything else prints the help lines. A word with arguments it does not
 * take gives -1 (the caller prints the usage line). `-sc` sets and shows the
 * scene modes of the two pipes and switches the scene log; anything else
 * gives -1. Numbers are decimal. Shell task.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/adj_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of the image-algorithm commands that reach the image-adjust
 * entry points (0xc5001e08 the AE/AWB targets, 0xc5001e09 the per-frame
 * control, 0xc5001e0a the still adjustment): `kind` is the control's
 * from_video or the still adjustment's kind; `binning` is the targets'
 * binning state, written back with the state whose table was used; `flash`
 * picks the still table's flash rows. */
typedef struct adj_algo_rec {
  uint16_t kind;
  uint16_t shutter_index;
  uint16_t ev_index;
  uint16_t nf_index;
  uint16_t wb[3];
  uint16_t dzoom_step;
  uint16_t binning;
  uint16_t flash;
  adj_param_t* table;
} adj_algo_rec;

/* The three entry points on a record (NULL: -1); the camera mode is the
 * manager's. */
int adj_algo_targets(adj_algo_rec* rec, uint8_t camera_mode);
int adj_algo_control(const adj_algo_rec* rec);
int adj_algo_still(const adj_algo_rec* rec);

/* argv[0] is "-adj" or "-sc", argv[1] the word. */
int adj_test_cmd(int argc, char** argv);
int adj_cmd_scene(int argc, char** argv);

#ifdef __cplusplus
}
#endif
