// The application log (see app_log.h).
#include "src/base/app_log.h"

#include <stdarg.h>
#include <stdio.h>

#include "src/base/log_state.h"
#include "src/base/printk.h"

namespace {

// Filters tagged messages by a global mask, formats the enabled ones into one shared buffer and
// passes them to printk in their category's colour. The mask setters take effect from the next
// message, since the mask is read on each call.
struct app_dbg_category {
  uint32_t bit;
  const char* colour;
};

constexpr app_dbg_category k_categories[] = {
    {APP_DBG_ERR, "\033[31m"},         {APP_DBG_INFO, "\033[33m"},       {APP_DBG_FUNC, "\033[35m"},
    {APP_DBG_DISP, "\033[32m"},        {APP_DBG_MENU, "\033[34m"},       {APP_DBG_TOUCH, "\033[36m"},
    {APP_DBG_FTEST, "\033[45;32m"},    {APP_DBG_DEVINIT, "\033[47;41m"}, {APP_DBG_STAMP, "\033[32m"},
    {APP_DBG_TOUCHDRV, "\033[30;42m"}, {APP_DBG_ZOOM, "\033[30;43m"},    {APP_DBG_MOTION, "\033[45;32m"},
    {APP_DBG_GUI, "\033[30;43m"},      {APP_DBG_SPARE, "\033[45;32m"},   {APP_DBG_FACE, "\033[47;41m"},
};

uint32_t g_mask = 0xffffffffu;
// Shared message buffer; used only under the log lock.
char g_msg[APP_DBG_MSG_MAX];

// Compares whole words, not single bits: 0x1 gives red, while 0x3 or 0 matches no entry and yields
// null, which makes the caller print nothing.
const char* colour_of(uint32_t bits) {
  for (const app_dbg_category& c : k_categories) {
    if (c.bit == bits) return c.colour;
  }
  return nullptr;
}

}  // namespace

void app_dbg_printf(uint32_t category, const char* fmt, ...) {
  // Masking comes first, so category 0x3 prints as 0x1 once bit 0x2 is disabled.
  const char* colour = colour_of(category & g_mask);
  if (!colour || !fmt) return;
  // The lock keeps the shared buffer to one caller; printk nests inside it.
  const unsigned how = printk_lock();
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_msg, sizeof g_msg, fmt, ap);
  va_end(ap);
  // The message goes in as an argument, so percent signs in it are not expanded again.
  printk("%s[%s]\033[m\t", colour, g_msg);
  printk_unlock(how);
  print_wake(how);
}

void app_dbg_set_mask(uint32_t mask) { g_mask = mask; }
void app_dbg_enable(uint32_t bits) { g_mask |= bits; }
void app_dbg_disable(uint32_t bits) { g_mask &= ~bits; }
uint32_t app_dbg_get_mask(void) { return g_mask; }
