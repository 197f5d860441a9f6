// The shell's firmfl command: a firmware update from an image file on a
// drive in one step (prog) or step by step (prepro, prog_only, postpro),
// and a firmware image file written from the partitions in flash (gen).
// The firmware programming service does and logs the work; the command
// shows its progress on one line and turns its result into the command's.
#include <stdio.h>
#include <string.h>

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fwupdate/fw_image.h"
#include "src/fio/fwupdate/fw_update.h"

namespace {

typedef int32_t (*sub_fn)(tsrsh_env* env, int argc, char** argv);
typedef int (*service_fn)(const void* path, uint32_t option, fw_progress_fn progress, void* arg);

void progress(int percent, void* arg) { shell_printf(static_cast<tsrsh_env*>(arg), "progress: %.2d%%\r", percent); }

// Makes the file API's current directory the working directory.
int enter_wd(tsrsh_env* env) {
  char dir[TSRSH_DIR_SIZE];
  snprintf(dir, sizeof dir, "%s", env->cwd);
  const size_t n = strlen(dir);
  if (n > 0 && dir[n - 1] == '\\' && n != 3) dir[n - 1] = 0;
  if (ff_chdir(dir) != 0) {
    shell_printf(env, "cwd '%s' is offline!\n", env->cwd);
    return -9999;
  }
  return 0;
}

int32_t run_file(tsrsh_env* env, int argc, char** argv, service_fn service) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [file]\n", argv[0]);
    return 0;
  }
  const int wd = enter_wd(env);
  if (wd != 0) return wd;
  shell_printf(env, "\033[4l");
  const int r = service(argv[1], 0, progress, env);
  shell_printf(env, "\033[4h");
  return r >= 0 ? 0 : -1;
}

int32_t sub_prog(tsrsh_env* env, int argc, char** argv) { return run_file(env, argc, argv, fw_program_file); }
int32_t sub_prog_only(tsrsh_env* env, int argc, char** argv) { return run_file(env, argc, argv, fw_program_only); }
int32_t sub_prepro(tsrsh_env* env, int argc, char** argv) { return run_file(env, argc, argv, fw_preprocess); }
int32_t sub_postpro(tsrsh_env* env, int argc, char** argv) { return run_file(env, argc, argv, fw_postprocess); }

int32_t sub_gen(tsrsh_env* env, int argc, char** argv) {
  uint32_t count = 0;
  if (argc < 4 || shell_strtoul(argv[1], &count) != 0 || count != static_cast<uint32_t>(argc - 3)) {
    shell_printf(env, "Usage: %s [number of partition] [bst] [bld] [pri] [rmd] [rom] [dsp] [filename]\r\n", argv[0]);
    shell_printf(env, "Ex: %s 3 bld pri dsp d:\\tesboot_kernel_dsp.bin\r\n", argv[0]);
    return -1;
  }
  shell_printf(env, "\033[4l");
  const int r = fw_gen_file(argv[argc - 1], count, argv + 2, progress, env);
  shell_printf(env, "\033[4h");
  return r;
}

struct sub_row {
  const char* name;
  sub_fn fn;
};
constexpr sub_row kSubs[] = {{"prog", sub_prog},     {"prog_only", sub_prog_only},
                             {"prepro", sub_prepro}, {"postpro", sub_postpro},
                             {"gen", sub_gen},       {nullptr, nullptr}};

void list(tsrsh_env* env) {
  shell_printf(env, "valid targets for firmfl are:\n");
  for (const sub_row* r = kSubs; r->name && r->fn; ++r) shell_printf(env, "\t%s\n", r->name);
}

}  // namespace

TSRSH_CMD(firmfl) {
  if (argc < 2) {
    list(env);
    return -1;
  }
  for (const sub_row* r = kSubs; r->name && r->fn; ++r)
    if (strcmp(argv[1], r->name) == 0) return r->fn(env, argc - 1, argv + 1);
  list(env);
  return -2;
}
