// What the libFuzzer build of the ISO box walk links besides the walk, its
// H.264 readers and the stream byte readers: a kernel log that drops its
// lines, and file calls of the stream helpers that the walk never makes.
#include <cstdarg>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"

extern "C" {
int printk(const char*, ...) { return 0; }
int printk_color(int, const char*, ...) { return 0; }
void printk_flush(void) {}
void printk_set_output(printk_output_fn) {}
}

uint32_t ff_fread(void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
uint32_t ff_fwrite(const void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
int ff_fseek(FF_FILE*, int64_t, int) { return -1; }
