// The autoexec script list: the shell runs the first of these paths that
// exists, 1000 ms after start-up.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// NULL terminated, in the order they are tried.
extern const char* const autoexec_scripts[];

#ifdef __cplusplus
}
#endif
