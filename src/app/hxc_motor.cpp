// Device-layer lens functions (see hxc_motor.h).
#include "src/app/hxc_motor.h"

#include "kernel.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/devices/lens_tables.h"

namespace {

constexpr uint32_t kTele = 2851;
constexpr unsigned kDist2m = 6;

int32_t lerp(int32_t a, int32_t b, int32_t d, int32_t span) { return span ? a + d * (b - a) / span : a; }

}  // namespace

extern "C" {

int32_t lens_flash_focus_table[HXC_FLASH_ROWS][3];

void HXC_Motor_Flash_Table_Init(void) {
  for (uint32_t p = 0; p + 1 < HXC_FLASH_ROWS; ++p) {
    lens_flash_focus_table[p][0] = static_cast<int32_t>((p * 216u + 5u) / 10u);
    lens_flash_focus_table[p][1] = lens_track_curves[p][0];
    lens_flash_focus_table[p][2] = lens_track_curves[p][kDist2m];
  }
  for (int32_t& v : lens_flash_focus_table[HXC_FLASH_ROWS - 1]) v = 0;
}

int HXC_Motor_Wait_Idle(void) {
  for (uint32_t t = 0; t < HXC_IDLE_WAIT_MAX_MS; t += 34) {
    lens_zoom_status z{};
    lens_focus_status f{};
    lens_get_zoom_status(&z);
    lens_get_focus_status(&f);
    if (z.status == 0 && f.status == 0) return 0;
    dly_tsk(34);
  }
  return -1;
}

int32_t HXC_Motor_Get_Flash_Offset(uint32_t zoom) {
  if (lens_flash_focus_table[1][0] == 0) HXC_Motor_Flash_Table_Init();
  const uint32_t last = HXC_FLASH_ROWS - 2;  // row 131, zoom 2830
  const int32_t z = static_cast<int32_t>(zoom);
  if (zoom >= static_cast<uint32_t>(lens_flash_focus_table[last][0])) {
    const int32_t* a = lens_flash_focus_table[last];
    const int32_t tele_inf = lens_track_curves[132][0], tele_2m = lens_track_curves[132][kDist2m];
    if (zoom >= kTele) return tele_2m - tele_inf;
    const int32_t d = z - a[0], span = static_cast<int32_t>(kTele) - a[0];
    return lerp(a[2], tele_2m, d, span) - lerp(a[1], tele_inf, d, span);
  }
  uint32_t i = zoom * 1000u / 21601u;
  if (i > 0) --i;
  while (i < last && lens_flash_focus_table[i][0] < z) ++i;
  // i is the first row not below z; interpolate from it toward the next.
  const int32_t* a = lens_flash_focus_table[i];
  const int32_t* b = lens_flash_focus_table[i + 1];
  const int32_t d = z - a[0], span = b[0] - a[0];
  return lerp(a[2], b[2], d, span) - lerp(a[1], b[1], d, span);
}

void HXC_Motor_Push_To_Flash_Pos(void) {
  HXC_Motor_Wait_Idle();
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  app_dbg_printf(APP_DBG_INFO, "HXC_Motor_Push_To_Flash_Pos OZoom value(%d)", static_cast<int>(z.point));
  const int32_t offset = HXC_Motor_Get_Flash_Offset(z.point);
  lens_focus_status f{};
  lens_get_focus_status(&f);
  app_dbg_printf(APP_DBG_INFO, "focus pt(%d) inf(%d) macro(%d) mid(%d)", static_cast<int>(f.point),
                 static_cast<int>(f.far_pt), static_cast<int>(f.macro_pt), static_cast<int>(f.mid_pt));
  const int32_t delta = static_cast<int32_t>(f.far_pt) + offset - static_cast<int32_t>(f.point);
  if (delta > 0)
    lens_focus_near(600, static_cast<uint32_t>(delta));
  else
    lens_focus_far(600, static_cast<uint32_t>(-delta));
  HXC_Motor_Wait_Idle();
}

void HXC_Motor_Preview_Notify(uint32_t) {}
void HXC_Motor_Record_Notify(void) {}


}  // extern "C"
