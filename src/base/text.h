// Text helpers shared by the firmware's layers. Any context.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the two texts are equal without regard to the case of the ASCII
 * letters, else nonzero (the first differing characters' difference, as
 * lower case). */
int str_nocase_cmp(const char* a, const char* b);

#ifdef __cplusplus
}
#endif
