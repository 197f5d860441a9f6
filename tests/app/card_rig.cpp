// Support for the application's card and storage tests (see card_rig.h).
#include "tests/app/card_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"

namespace cardtest {

namespace {

std::vector<std::uint32_t> g_posted;

// Hands out id 0 and success without keeping state, so the same table can be registered again by
// each start().
int db_init(int* id) {
  *id = 0;
  return 0;
}
// Answers 0 whatever the command, which is how each of the three drives created in start() finds a
// willing database.
int db_cmd(uint32_t, mw_arg) { return 0; }
constexpr MW_DMF_OPS kDb = {db_init, nullptr, nullptr, nullptr, nullptr, db_cmd};

}  // namespace

void start() {
  fs_set_codemode(1);
  std::memset(&gsSysCardStatus, 0, sizeof gsSysCardStatus);
  mw_registry_reset();
  mw_dmf_reset();
  int id = 0xff;
  mw_dmf_cmd(0xbc001001, mw_arg_of(&kDb), mw_arg_of(&id));
  for (char16_t letter : {u'A', u'D', u'L'}) {
    MW_DMF_CREATE d{letter, 3, 0, 0};
    int instance = -1;
    mw_dmf_cmd(0xbc001002, mw_arg_of(&d), mw_arg_of(&instance));
  }
  // Runs before the observer is set, and the list is emptied in between, so words posted during
  // the set-up are not left in the list a test reads.
  app_record_reset();
  app_set_cur_index(APP_MAIN);
  g_posted.clear();
  app_msg_set_observer([](uint32_t w) { g_posted.push_back(w); });
}

void stop() { app_msg_set_observer(nullptr); }

std::vector<std::uint32_t>& posted() { return g_posted; }

sdtest::BootOptions options() {
  sdtest::BootOptions o;
  o.storage = true;
  o.limit = 600 * sim::kSec;
  return o;
}

bool sh(const std::string& cmd) { return std::system(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str()) == 0; }

std::string out(const std::string& cmd) {
  std::string t;
  FILE* p = popen(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str(), "r");
  if (!p) return t;
  char b[4096];
  // Reads to the end before pclose, because a command with more output than the pipe holds would
  // otherwise never finish. A non-zero exit then discards even text already read.
  for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) t.append(b, n);
  if (pclose(p) != 0) t.clear();
  return t;
}

}  // namespace cardtest
