// The 3A services of the test shell (see ia2_services.h).
#include "src/img/aaa/ia2_services.h"

#include <string.h>

#include "src/img/aaa/adj_cmd.h"
#include "src/img/aaa/ae_flicker.h"

// Passes shell requests on to the exposure module, the flicker detection and the scene-mode
// command, checking pointers only where it reads or writes through them itself.
uint8_t ia2_exp_ss_style = 2;

extern "C" {

int ia2_exp_get_current(uint32_t mode, ia2_exp_req* out) { return ia2_exp_get(mode, out); }
void ia2_exp_set_lock(uint32_t value) { ia2_exp_lock(value); }
void ia2_exp_set_debug(uint32_t value) { ia2_exp_set_verbose(value); }

int ia2_exp_make_manual(const ae_info* manual, ia2_exp_req* out) {
  if (manual == nullptr || out == nullptr) return -1;
  *out = {manual->shutter_index, manual->agc_index, manual->iris_index, manual->dgain};
  return 0;
}

void aaa_flicker_detect_start(uint32_t start) {
  if (start == 0)
    flicker_detect_reset();
  else
    flicker_detect_enable(1);
}

void aaa_get_stat_counter(uint8_t* out4) {
  if (out4 == nullptr) return;
  flicker_status_t st{};
  flicker_get_status(&st);
  // Takes the first four bytes as they lie in memory, so the order of the status's leading fields
  // is the output format.
  memcpy(out4, &st, 4);
}

int scene_test_cmd(int argc, char** argv) {
  static const char* const kSceneHelp[] = {"-sc", "sscc", nullptr};
  const int r = adj_cmd_scene(argc - 1, argv + 1);
  // The second call only prints the usage; the caller still gets the first call's -1.
  if (r == -1) adj_cmd_scene(2, const_cast<char**>(kSceneHelp));
  return r;
}

}  // extern "C"
