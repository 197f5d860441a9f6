// The application's configuration of the DCF database and its wrappers.
//
// The database is configured on the drives that exist and hold media:
// A: (internal storage), D: (the card) and L: (the second card slot). The
// disc image G: shown to PCs holds no DCF roots.
#include "src/app/storage/app_dmf.h"

#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/dmf/app_tbs.h"

const char app_dcf_drives[3] = {'A', 'D', 'L'};

namespace {

const char16_t kDcim[] = u"DCIM";
const char16_t kDir[] = u"MEDIA";
const char16_t kFile[] = u"IMAG";
const char16_t kTag[] = u"thm";

// The single-prefix configuration: no root path, DCIM, MEDIA, IMAG, thm.
const mw_arg kBlock[5] = {0, mw_arg_of(kDcim), mw_arg_of(kDir), mw_arg_of(kFile), mw_arg_of(kTag)};

}  // namespace

int app_config_dmf(uint32_t impl, uint32_t type, uint16_t letter, const mw_arg* block) {
  if (impl > 3) {
    printk("app_config_dmf: invalid stype (0x%x)", static_cast<unsigned>(impl));
    return -1;
  }
  if (impl == 1 && type != 2) return -1;
  MW_DMF_CREATE rec{letter, type, impl, mw_arg_of(block)};
  int result = 0;
  return mw_dmf_cmd(MW_DMF_CMD_CREATE, mw_arg_of(&rec), mw_arg_of(&result));
}

int app_init_dcf_type2() {
  app_dbg_printf(APP_DBG_FUNC, "app_init_dcf_type2()");
  for (char letter : app_dcf_drives) app_config_dmf(0, 3, static_cast<uint16_t>(letter), kBlock);
  const int drive = mw_get_root();
  if (drive != -1) {
    char16_t path[3] = {static_cast<char16_t>(u'A' + drive), u':', 0};
    app_dmf_init_drive(path);
  }
  app_tbs_config(0, u"MISC", u"pList", u"pls", 4);
  return 0;
}
