// The calibration test command's dispatcher and its Imgtune option (see
// imgtune_cmd.h).
#include "src/img/params/imgtune_cmd.h"

#include <cstdlib>
#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_data.h"
#include "src/mwcore/wstr.h"

namespace {

int imgtune_option(tsrsh_env* env, int argc, char** argv);
int not_built(tsrsh_env* env, int argc, char** argv);

struct Option {
  const char* name;
  int (*handler)(tsrsh_env* env, int argc, char** argv);
};
constexpr Option kOptions[] = {
    {"-3a", not_built},  {"-ae", not_built},     {"-me", not_built},     {"-blc", not_built},
    {"-raw", not_built}, {"-rawext", not_built}, {"-rawenc", not_built}, {"-imgtune", imgtune_option},
    {"-mgr", not_built}, {"-fpn", not_built},    {"-vnc", not_built},    {"", nullptr},
};

int not_built(tsrsh_env* env, int, char** argv) {
  shell_printf(env, "t cal %s: not available in this build\n", argv[1]);
  return -1;
}

int imgtune_usage(tsrsh_env* env) {
  shell_printf(env,
               "t cal -imgtune load [filepath] : Load configuration file\n"
               "t cal -imgtune save [filepath] : Save configuration file\n"
               "t cal -imgtune still_proc [mode] [still_proc] : Set still process of an image mode\n");
  return -1;
}

int imgtune_option(tsrsh_env* env, int argc, char** argv) {
  if (argc < 3) return imgtune_usage(env);
  if (imgtune_reg_count() == 0) imgtune_register_all();
  const char* what = argv[2];
  const uint32_t mode = imgtune_get_tuning_mode();
  int er = -1;
  if (argc == 4 && (std::strcmp(what, "load") == 0 || std::strcmp(what, "save") == 0)) {
    char16_t path[256];
    if (std::strlen(argv[3]) >= sizeof path / sizeof path[0]) return imgtune_usage(env);
    str_to_wstr(argv[3], path);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(path);
    if (what[0] == 'l') {
      er = imgtune_ops.load(p);
      if (er == 0) er = imgtune_ops.apply(mode);
    } else {
      imgtune_set_defaults("", nullptr);
      er = imgtune_ops.collect(mode);
      if (er == 0) er = imgtune_ops.save(p);
    }
  } else if (argc == 5 && std::strcmp(what, "still_proc") == 0) {
    er = imgtune_set_still_proc(static_cast<uint32_t>(std::atol(argv[3])), static_cast<uint32_t>(std::atol(argv[4])));
  }
  return er < 0 ? imgtune_usage(env) : 0;
}

}  // namespace

int imgtune_cal_test(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc >= 2) {
    for (const Option& o : kOptions) {
      if (o.handler == nullptr) break;
      if (std::strcmp(argv[1], o.name) != 0) continue;
      o.handler(env, argc, argv);
      return 0;
    }
  }
  shell_printf(env,
               "Usage: t cal [OPTION] VALUE...\nSupported options:\n\t-3a: AAA control\n\t-ae: AE info\n\t-me: Manual "
               "exposure\n\t-blc: black level control\n\t-raw: raw capture\n\t-rawenc: raw encode with manual main "
               "window width/heigh\n\t-imgtune: imgtune tool\n\t-mgr: Calibration manager CLI tool\n\t-fpn: FPN "
               "tool\n\t-vnc: Vignette tool\n");
  return -1;
}
