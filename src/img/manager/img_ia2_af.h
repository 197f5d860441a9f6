/*
 * `t ia2 -af`: the auto focus by hand from the debug shell. Switches AF in
 * the 3A control word, shows and sets the AF capability record (the head
 * of the image-algorithm manager's AF configuration: capability,
 * continuous AF range, area, parameter and debug word from the key file,
 * still AF range, area, parameter and time-out), shows the focus tile
 * configuration as set and as in effect with the focus statistics, sets
 * the AF tuning table, steps the focus through its range printing the
 * focus value, and counts stills.
 *
 * Shell task context; ifc and snap sleep for their whole run. argv[0] is
 * "ia2", argv[1] "-af", argv[2] the word. Returns 0 for a word carried
 * out, -1 after the usage (too few arguments, "--help", an unknown word).
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int test_ia2_af(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
