// The utility modules' handles (see app_util.h); the start-up fills them.
#include "src/app/framework/app_util.h"

APP_UTIL_HANDLES app_util_handles = {-1, -1, -1, -1, -1, -1, 0};
