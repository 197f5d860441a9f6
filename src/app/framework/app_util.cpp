// The utility modules' handles and the recorders' ids (see app_util.h).
#include "src/app/framework/app_util.h"

APP_UTIL_HANDLES app_util_handles = {-1, -1, -1, -1, -1, -1, 0};

app_rec_ids_t app_rec_ids = {static_cast<mw_arg>(-1),
                             static_cast<mw_arg>(-1),
                             static_cast<mw_arg>(-1),
                             static_cast<mw_arg>(-1),
                             static_cast<mw_arg>(-1),
                             static_cast<mw_arg>(-1),
                             {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                             {-1, -1, -1, -1, -1}};

void app_rec_ids_reset() {
  app_rec_ids.movie = app_rec_ids.sound = app_rec_ids.photo = app_rec_ids.pccam = app_rec_ids.pbcap = app_rec_ids.pipe =
      static_cast<mw_arg>(-1);
  for (int32_t& f : app_rec_ids.fmt) f = -1;
  for (int32_t& i : app_rec_ids.io) i = -1;
}
