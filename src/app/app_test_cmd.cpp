/*
 * Turns debug shell arguments into the inputs the application normally receives: key reports for
 * the button module or words for its message queue. Arguments are checked completely before
 * anything is sent, so a malformed command only prints the usage and gives -1.
 */
#include "src/app/app_test_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "src/app/app_msg.h"
#include "src/app/button.h"
#include "src/comsvc/shell/shell.h"

namespace {

// A whole number in argv (decimal or 0x...), within [0, max].
bool number(const char* text, unsigned long max, unsigned long* out) {
  // strtoul would accept a minus sign and wrap the value, so it is refused first. Base 0 also
  // reads a leading 0 as octal: "010" is 8. Trailing characters, as in "12x", fail the end check.
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 0);
  if (end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

int usage(tsrsh_env* env) {
  shell_printf(env, "usage: t app key CODE KIND (KIND 0 press, 1 release, 2 hold)\n");
  shell_printf(env, "       t app hmi WORD\n");
  return -1;
}

}  // namespace

int app_test_cmd(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc < 2) return usage(env);
  unsigned long a = 0, b = 0;
  if (strcmp(argv[1], "key") == 0) {
    if (argc != 4 || !number(argv[2], 0xffff, &a) || !number(argv[3], BUTTON_KIND_HOLD, &b)) return usage(env);
    button_report(static_cast<int>(a), static_cast<int>(b));
    return 0;
  }
  if (strcmp(argv[1], "hmi") == 0) {
    if (argc != 3 || !number(argv[2], 0xffffffffu, &a)) return usage(env);
    if (app_msg_send(static_cast<uint32_t>(a)) != 0) {
      shell_printf(env, "app hmi: the application queue refused 0x%08lx\n", a);
      return -1;
    }
    return 0;
  }
  shell_printf(env, "app: no sub-command %s\n", argv[1]);
  return usage(env);
}
