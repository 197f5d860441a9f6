#include "src/comsvc/testcmd/test_storage.h"

#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_nand.h"
#include "src/comsvc/testcmd/stor_sd.h"
#include "src/comsvc/testcmd/test_cmd.h"

namespace {

struct StorageTest {
  const char* name;
  test_cmd_fn handler;
};

// In registration order; the collection lists them newest first.
const StorageTest kTests[] = {
    {"nand", nand_test_cmd},
    {"nand_op", nand_op_cmd},
    {"sd", sd_test_cmd},
    {"fioprf_thruput", fioprf_thruput_cmd},
    {"fioprf_randvrfy", fioprf_randvrfy_cmd},
    {"fioprf_lgfvrfy", fioprf_lgfvrfy_cmd},
    {"fioffs_randvrfy", fioffs_randvrfy_cmd},
    {"fioffs_uc", fioffs_uc_cmd},
    {"fioffs_thruput", fioffs_thruput_cmd},
    {"paccess_time", paccess_time_cmd},
    {"chk_low_spd", chk_low_spd_cmd},
    {"fast_ecn", fast_ecn_cmd},
};

}  // namespace

int storage_test_register(void) {
  for (const StorageTest& t : kTests) {
    const int r = test_cmd_register(t.name, t.handler);
    if (r != 0) return r;
  }
  return 0;
}
