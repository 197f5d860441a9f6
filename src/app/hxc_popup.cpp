// The popup engine (see hxc_popup.h).
#include "src/app/hxc_popup.h"

#include "src/base/app_log.h"

namespace {

constexpr uint32_t kKeyPress = 0xf0000000u;
constexpr uint32_t kKeyLeft = 0x0c, kKeyRight = 0x0d, kKeyEnter = 0x0e;

HXC_POPUP* g_open = nullptr;

}  // namespace

extern "C" {

void HXC_Popup_On(HXC_POPUP* popup, int bIR) {
  (void)bIR;
  if (popup == nullptr) return;
  g_open = popup;
  popup->choice = popup->prev;
}

void HXC_Popup_Off(void) { g_open = nullptr; }

const HXC_POPUP* HXC_Popup_Active(void) { return g_open; }

int HXC_Popup_On_Message(HXC_POPUP* popup, uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Message(%08X)", static_cast<unsigned>(msg));
  if (popup == nullptr || popup != g_open) return 1;
  const uint32_t step = popup->kind == 3 ? 1 : 2;
  switch (msg) {
    case kKeyPress + kKeyLeft:
      if (popup->choice >= step) popup->choice -= step;
      popup->prev = popup->choice;
      return 0;
    case kKeyPress + kKeyRight:
      if (popup->choice + step <= 2) popup->choice += step;
      popup->prev = popup->choice;
      return 0;
    case kKeyPress + kKeyEnter: {
      // The popup closes before the chosen handler runs.
      const HXC_POPUP_ITEM* item = popup->choice < 3 ? popup->items[popup->choice] : nullptr;
      HXC_Popup_Off();
      if (item != nullptr && item->handler != nullptr) item->handler();
      return 0;
    }
    default: return 1;
  }
}

}  // extern "C"
