#include "src/comsvc/testcmd/test_storage.h"

#include "src/comsvc/testcmd/stor_nand.h"
#include "src/comsvc/testcmd/test_cmd.h"

namespace {

struct StorageTest {
  const char* name;
  test_cmd_fn handler;
};

// In registration order; the collection lists them newest first.
const StorageTest kTests[] = {
    {"nand", nand_test_cmd},
};

}  // namespace

int storage_test_register(void) {
  for (const StorageTest& t : kTests) {
    const int r = test_cmd_register(t.name, t.handler);
    if (r != 0) return r;
  }
  return 0;
}
