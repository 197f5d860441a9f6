// The debug shell.
//
// Only the start-up step is here yet; the shell itself is not there yet.
#pragma once

#include <stdint.h>

int shell_init(void);
int shell_autoexec(int wait);
