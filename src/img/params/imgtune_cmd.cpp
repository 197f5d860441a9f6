// The calibration test command's Imgtune option (see imgtune_cmd.h).
#include "src/img/params/imgtune_cmd.h"

#include <cstdlib>
#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_data.h"
#include "src/mwcore/wstr.h"

namespace {

// Runs the load, save and still_proc forms of the calibration command and turns a failure of any
// of them into the usage text and -1. The REG table is registered on first use; load applies the
// values it read, and save collects the current ones before writing.
int imgtune_usage(tsrsh_env* env) {
  shell_printf(env,
               "t cal -imgtune load [filepath] : Load configuration file\n"
               "t cal -imgtune save [filepath] : Save configuration file\n"
               "t cal -imgtune still_proc [mode] [still_proc] : Set still process of an image mode\n");
  return -1;
}

}  // namespace

int imgtune_cal_option(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc < 3) return imgtune_usage(env);
  if (imgtune_reg_count() == 0) imgtune_register_all();
  const char* what = argv[2];
  const uint32_t mode = imgtune_get_tuning_mode();
  int er = -1;
  if (argc == 4 && (std::strcmp(what, "load") == 0 || std::strcmp(what, "save") == 0)) {
    char16_t path[256];
    // str_to_wstr is given no size, so the length is checked first: 255 characters and the
    // terminator fit.
    if (std::strlen(argv[3]) >= sizeof path / sizeof path[0]) return imgtune_usage(env);
    str_to_wstr(argv[3], path);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(path);
    // The module's own text buffer takes the lines.
    imgtune_set_text_buffer(nullptr, 0);
    if (what[0] == 'l') {
      er = imgtune_ops.load(p);
      if (er == 0) er = imgtune_ops.apply(mode);
    } else {
      // Has to precede the collect and the save, as it marks the REGs present that a save writes.
      imgtune_set_defaults("", nullptr);
      er = imgtune_ops.collect(mode);
      if (er == 0) er = imgtune_ops.save(p);
    }
  } else if (argc == 5 && std::strcmp(what, "still_proc") == 0) {
    er = imgtune_set_still_proc(static_cast<uint32_t>(std::atol(argv[3])), static_cast<uint32_t>(std::atol(argv[4])));
  }
  return er < 0 ? imgtune_usage(env) : 0;
}
