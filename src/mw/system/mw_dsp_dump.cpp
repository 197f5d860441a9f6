// Dumps of the DSP's state.
#include "src/mw/system/mw_dsp_dump.h"

#include <cstdint>

#include "src/base/dsp_log.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr int kWindow = 4096;
constexpr uint32_t kTextSize = 1024;

// Formats and prints one record with the window's three image bases.
void dump_record(const uint8_t* rec, const void* const bases[3]);

void dump_record(const uint8_t* rec, const void* const bases[3]) {
  // A record without a format text is empty: nothing to print.
  if ((rec[8] | rec[9] | rec[10] | rec[11]) == 0) return;
  void* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, kTextSize) != 0) {
    printk("out of memory");
    return;
  }
  char* text = static_cast<char*>(block);
  int n = printk_format_dsp_lmsg(text, kTextSize, rec, bases[0], bases[1], bases[2]);
  if (n > 0 && static_cast<uint32_t>(n) < kTextSize && text[n - 1] == '\n') text[--n] = '\0';
  if (n > 0) printk("%s", text);
  mw_mpl_rel(MW_POOL_GENERAL, block);
}

}  // namespace

int mw_dump_dsp_log() {
  const void* w[7] = {};
  const int count = printk_get_dsp_lmsg(kWindow, w);
  if (count <= 0 || w[0] == nullptr || w[1] == nullptr || w[2] == nullptr || w[3] == nullptr) {
    printk("mw_dump_dsp_log -- printk_get_dsp_lmsg() fails");
    return count <= 0 ? count : -1;
  }
  const auto* first = static_cast<const uint8_t*>(w[0]);
  const auto* last = static_cast<const uint8_t*>(w[1]);
  const auto* ring_start = static_cast<const uint8_t*>(w[2]);
  const auto* ring_end = static_cast<const uint8_t*>(w[3]);
  const void* const bases[3] = {w[4], w[5], w[6]};
  // From first to last, going on at the ring's start after its end; never
  // more records than the window holds.
  const uint8_t* rec = first;
  for (int i = 0; i < count; ++i) {
    dump_record(rec, bases);
    if (rec == last) break;
    rec = rec >= ring_end ? ring_start : rec + DSP_LOG_RECORD_SIZE;
  }
  return count;
}

int mw_save_dsp_info() {
  if (mw_dsp_info_switch() == 0) return 0;
  const int root = mw_get_root();
  if (root < 0 || root >= 26) return -1;
  const char letter = static_cast<char>('A' + root);
  if (fs_get_codemode() == 1) {
    char16_t path[] = u"L:\\dsp_info";
    path[0] = static_cast<char16_t>(letter);
    return iav_save_debug_info(path);
  }
  char path[] = "L:\\dsp_info";
  path[0] = letter;
  return iav_save_debug_info(path);
}
