// The FPN buffers under the calibration test command's names (see
// fpn_buf.h).
#include "src/img/params/fpn_buf.h"

#include "src/img/params/calib_af.h"
#include "src/img/params/calib_site.h"
#include "src/img/params/fpn_cal.h"

namespace {

// The buffer index's own map: the caller's record names it.
bool is_buffer(uint32_t index, const fpn_buffer_info* buffer) {
  fpn_buffer_info own{};
  // Both address and size must match what the module reports now, so a record filled in for
  // another index, or before the buffer changed, is refused.
  return buffer != nullptr && fpn_get_buffer(index, &own) == 0 && own.data == buffer->data && own.size == buffer->size;
}

}  // namespace

extern "C" {

int fpn_reinit(void) {
  uint8_t* structure = fpn_structure();
  // With no structure set yet, the site's own buffer serves instead, but only when it holds at
  // least FPN_SITE_BYTES.
  if (structure == nullptr) {
    const CAL_SITE* site = calib_get_site(CAL_SITE_FPN);
    if (site == nullptr || site->buffer == nullptr || site->size < FPN_SITE_BYTES) return -1;
    structure = site->buffer;
  }
  return fpn_init(structure);
}

void fpn_print_info(void) { fpn_page_info(); }

int fpn_get_buffer(uint32_t index, fpn_buffer_info* out) {
  uint8_t* data = nullptr;
  if (out == nullptr || fpn_buffer_address(index, &data) != 0) return -1;
  *out = {data, fpn_buffer_size(index)};
  return 0;
}

int fpn_read_bmp(uint32_t index, const fpn_buffer_info* buffer, const char* file) {
  // The record is matched before the file is opened, so a wrong pairing of index and buffer
  // neither alters a map nor creates a file.
  if (!is_buffer(index, buffer)) return -1;
  return fpn_bmp_read(index, file);
}

int fpn_write_bmp(uint32_t index, const fpn_buffer_info* buffer, const char* file) {
  if (!is_buffer(index, buffer)) return -1;
  return fpn_bmp_write(index, file);
}

int fpn_predict_packed_size(uint32_t index) { return fpn_predict_packed(index); }

int fpn_dump_badpixels(uint32_t index, uint32_t method, const char* file) {
  return fpn_buffer_dump(index, method, file);
}

void fpn_set_app_debug(uint32_t value) { fpn_set_debug(value); }

}  // extern "C"
