// Imgtune's value conversion and the field locators of two REGs (see
// imgtune.h).
#include "src/img/params/imgtune.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t imgtune_mode = 1;

int imgtune_convert_param(IMGTUNE_PARAM* param, void* addr) {
  if (param == nullptr || addr == nullptr || param->text == nullptr) return -1;
  if (param->type < IMGTUNE_U8 || param->type > IMGTUNE_S32) return -1;
  if (imgtune_mode == 1) {
    char* end = nullptr;
    const long long v = std::strtoll(param->text, &end, 10);
    if (end == param->text) return -1;
    switch (param->type) {
      case IMGTUNE_U8: *static_cast<uint8_t*>(addr) = static_cast<uint8_t>(v); break;
      case IMGTUNE_S8: *static_cast<int8_t*>(addr) = static_cast<int8_t>(v); break;
      case IMGTUNE_U16: *static_cast<uint16_t*>(addr) = static_cast<uint16_t>(v); break;
      case IMGTUNE_S16: *static_cast<int16_t*>(addr) = static_cast<int16_t>(v); break;
      case IMGTUNE_U32: *static_cast<uint32_t*>(addr) = static_cast<uint32_t>(v); break;
      default: *static_cast<int32_t*>(addr) = static_cast<int32_t>(v); break;
    }
    return 0;
  }
  long long v = 0;
  switch (param->type) {
    case IMGTUNE_U8: v = *static_cast<const uint8_t*>(addr); break;
    case IMGTUNE_S8: v = *static_cast<const int8_t*>(addr); break;
    case IMGTUNE_U16: v = *static_cast<const uint16_t*>(addr); break;
    case IMGTUNE_S16: v = *static_cast<const int16_t*>(addr); break;
    case IMGTUNE_U32: v = *static_cast<const uint32_t*>(addr); break;
    default: v = *static_cast<const int32_t*>(addr); break;
  }
  const int n = std::sprintf(param->text, "%lld", v);
  param->text += n;
  return 0;
}

int imgtune_aaa_function_field(uint32_t index, IMGTUNE_PARAM* param, void* storage) {
  if (index > 3) return -1;
  imgtune_convert_param(param, static_cast<uint8_t*>(storage) + index);
  return 0;
}

int imgtune_ae_info_field(uint32_t index, IMGTUNE_PARAM* param, void* storage) {
  // The storage holds shutter_index first, although the file lists
  // agc_index first.
  static constexpr uint32_t kOffset[4] = {4, 0, 8, 12};
  if (index > 3) return -1;
  imgtune_convert_param(param, static_cast<uint8_t*>(storage) + kOffset[index]);
  return 0;
}
