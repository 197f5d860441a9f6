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

#ifdef __cplusplus
extern "C" {
#endif

/* argv[0] is "-adj" or "-sc", argv[1] the word. */
int adj_test_cmd(int argc, char** argv);
int adj_cmd_scene(int argc, char** argv);

#ifdef __cplusplus
}
#endif
