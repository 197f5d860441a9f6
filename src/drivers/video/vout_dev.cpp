// The output-device registry (see vout_dev.h).
#include "src/drivers/video/vout_dev.h"

#include <string.h>

#include "src/drivers/video/edid.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_mode.h"

namespace {

// The output-device registry: a word and one device record per channel.
struct vout_dev_registry_t {
  uint32_t word;
  vout_dev_t dev[2];
};

vout_dev_registry_t vout_dev_registry;

vout_dev_t* dev_of(uint32_t ch) { return &vout_dev_registry.dev[ch & 1u]; }

// Line length and pixel repetition of a mode's HDMI timing.
uint32_t mode_h_total(uint32_t mode) {
  switch (mode) {
    case 1: return 1650;
    case 2:
    case 5: return 858;
    case 3:
    case 12: return 2200;
    case 4:
    case 6: return 864;
    case 7: return 1980;
    case 8:
    case 11: return 2640;
    case 10: return 2750;
    default: return 0;
  }
}

bool interlaced_mode(uint32_t mode) { return mode == 3 || mode == 5 || mode == 6 || mode == 8; }

// The sink's detailed timing for a mode's timing: active pixels, active
// lines, horizontal front porch and scan, as the E-EDID lists them, and a
// pixel clock within 0.5 % of the mode's (the 1000/1001 rates are 0.1 %
// apart). Without the clock 1080p30 would take a 1080p60 sink's timing
// (and 1080p25 a 1080p50 one): same picture and porch, twice the clock.
int find_sink_dtd(const hdmi_sink_t* s, const hdmi_timing_t& t, uint16_t v_active, uint8_t interlaced) {
  for (uint32_t i = 0; i < EDID_DTD_SLOTS; ++i) {
    const hdmi_dtd_t& d = s->dtd[i];
    if (d.h_active != t.h_active || d.v_active != v_active || d.h_front != t.h_front || d.interlaced != interlaced)
      continue;
    const uint32_t diff = d.pclk > t.pclk ? uint32_t(d.pclk - t.pclk) : uint32_t(t.pclk - d.pclk);
    if (diff * 200u <= t.pclk) return int(i);
  }
  return -1;
}

}  // namespace

extern "C" {

int vout_dev_register(uint32_t ch, const vout_dev_t* dev) {
  if (!dev) return -1;
  memset(dev_of(ch), 0, sizeof(vout_dev_t));
  memcpy(dev_of(ch), dev, sizeof(vout_dev_t));
  return 0;
}

int vout_dev_clear(uint32_t ch) {
  memset(dev_of(ch), 0, sizeof(vout_dev_t));
  return 0;
}

vout_dev_t* vout_dev_get(uint32_t ch) { return dev_of(ch); }
uintptr_t vout_dev_get_cec(uint32_t ch) { return reinterpret_cast<uintptr_t>(dev_of(ch)->cec); }
uint32_t vout_dev_get_status_b(uint32_t ch) { return dev_of(ch)->status_b; }

int vout_dev_docmd(uint32_t ch, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  vout_dev_t* v = dev_of(ch);
  return v->docmd ? v->docmd(v, a, b, c, d) : -1;
}

int hdmi_match_interlaced_timing(uint32_t ch, uint32_t index) {
  vout_dev_t* v = dev_of(ch);
  hdmi_sink_t* s = v->sink;
  hdmi_timing_t t;
  if (!s || hdmi_get_timing(index, &t) < 0) return -2;
  int i = find_sink_dtd(s, t, t.v_active, 1);
  if (i >= 0) return i;
  i = find_sink_dtd(s, t, uint16_t(t.v_active / 2), 0);
  if (i >= 0) return i;
  i = find_sink_dtd(s, t, uint16_t(t.v_active / 2), 1);
  if (i >= 0) {
    if (s->state < 0x11) s->dtd[i].v_active = uint16_t(s->dtd[i].v_active * 2u);
    return i;
  }
  return -2;
}

int vout_dev_set_mode(uint32_t ch, uint32_t mode_word, uint32_t format_id) {
  vout_dev_t* v = dev_of(ch);
  if (!v->set_mode) return -1;
  const uint32_t mode = mode_word & 0x7fffu;
  const int r = hdtv_set_mode(ch, mode, format_id, 0, v->path);
  if (r != 0) return r;
  const int index = hdmi_mode_index(mode);
  if (index >= 0) {
    hdmi_timing_t t;
    hdmi_get_timing(uint32_t(index), &t);
    const uint32_t pos = (t.flags & 1u) ? 1u : 0u;
    vout_set_sync_polarity(ch, v->path, pos, pos);
  }
  const uint32_t row = hdmi_mode_clock_row(mode);
  // The sink's timing is looked up before the transmitter is touched: a
  // mode the sink does not list leaves the transmitter's clock, timing and
  // AVI InfoFrame as the last accepted mode set them. A sink not read yet
  // is read by the transmitter's set-up, which then comes first.
  // The transmitter's own result counts: a transmitter that could not be
  // set up fails the mode set; a DVI sink (-2) goes on without audio.
  int result = -1, found = -2;
  hdmi_sink_t* s = v->sink;
  const bool tx_first = !s || s->error == EDID_ERR_UNKNOWN;
  // The transmitter takes the whole mode word (bit 15: a 3D output).
  if (tx_first && v->set_mode(v, mode_word & 0xffffu) == -1) return -1;
  if (index >= 0) {
    hdmi_timing_t t;
    hdmi_get_timing(uint32_t(index), &t);
    if (s) {
      if (interlaced_mode(mode))
        found = hdmi_match_interlaced_timing(ch, uint32_t(index));
      else if (s->state < 0x11)
        found = find_sink_dtd(s, t, t.v_active, 0);
      if (found < 0) found = -2;
    }
    result = found < 0 ? -2 : 0;
  }
  if (result == 0) {
    if (!tx_first && v->set_mode(v, mode_word & 0xffffu) == -1) return -1;
    edid_apply_dtd(ch, v->path, s, found, mode_h_total(mode), mode == 5 || mode == 6 ? 2u : 1u);
    if (s->state == HDMI_STATE_HDMI && v->set_audio) {
      if (v->settings) v->settings->clock_row = row;
      v->set_audio(v, 0, 48000);
    }
  }
  vout_mode_info_t* m = dve_get_mode_rec(ch);
  m->mode_id = uint16_t(mode);
  m->format_id = uint16_t(format_id);
  m->mode_arg = 0;
  m->reserved = 0;
  return result;
}

int vout_dev_shutdown(uint32_t ch) {
  vout_dev_t* v = dev_of(ch);
  vout_dev_registry.word = 0;
  if (v->shutdown) v->shutdown(v);
  return 0;
}

int vout_dev_test_pattern(uint32_t ch, uint32_t pattern) {
  vout_dev_t* v = dev_of(ch);
  if (!v->test_pattern) return -1;
  v->test_pattern(v, pattern);
  return 0;
}

int vout_dev_set_format_id(uint32_t ch, uint32_t format) {
  vout_dev_t* v = dev_of(ch);
  if (!v->set_format_id) return -1;
  v->set_format_id(v, uint16_t(format));
  return 0;
}

int vout_dev_check_sink(uint32_t ch) {
  vout_dev_t* v = dev_of(ch);
  return v->check_sink ? v->check_sink(v) : -1;
}

int vout_dev_read_edid_block(uint32_t ch, uint32_t segment, uint32_t offset, uint8_t* buf) {
  vout_dev_t* v = dev_of(ch);
  return v->read_edid_block ? v->read_edid_block(v, segment, offset, buf) : -1;
}

int vout_dev_get_settings(uint32_t ch, hdmi_settings_t* dst) {
  vout_dev_t* v = dev_of(ch);
  if (!v->settings || !dst) return -1;
  memcpy(dst, v->settings, sizeof *dst);
  return 0;
}

uint16_t vout_dev_get_phys_addr(uint32_t ch) {
  const hdmi_sink_t* s = dev_of(ch)->sink;
  if (!s) return 0xffff;
  return uint16_t(s->phys_addr[0] << 8 | s->phys_addr[1]);
}

int vout_dev_set_encoding(uint32_t ch, uint32_t encoding) {
  vout_dev_t* v = dev_of(ch);
  return v->set_encoding ? v->set_encoding(v, encoding) : 0xffff;
}

int vout_dev_set_audio(uint32_t ch, uint32_t alloc, uint32_t rate) {
  vout_dev_t* v = dev_of(ch);
  return v->set_audio ? v->set_audio(v, alloc, rate) : -1;
}

int vout_dev_op_a(uint32_t ch, uint32_t a, uint16_t b, const void* more) {
  vout_dev_t* v = dev_of(ch);
  if (!v->op_a) return -1;
  struct {
    uint32_t a;
    uint16_t b;
    const void* more;
  } rec = {a, b, more};
  return v->op_a(v, &rec);
}

int vout_dev_op_b(uint32_t ch, uint32_t a, uint16_t b, uint32_t c) {
  vout_dev_t* v = dev_of(ch);
  if (!v->op_b) return -1;
  struct {
    uint32_t a;
    uint16_t b;
    uint32_t c;
  } rec = {a, b, c};
  return v->op_b(v, &rec);
}

int vout_dev_hpd_status(uint32_t ch) {
  vout_dev_t* v = dev_of(ch);
  return v->hpd_status ? v->hpd_status(v) : -1;
}

uint32_t vout_dev_get_3d_structure(uint32_t ch, uint32_t mode, uint32_t format) {
  vout_dev_t* v = dev_of(ch);
  return v->get_3d_structure ? v->get_3d_structure(v, mode, format) : 0;
}

int vout_dev_add_callback(uint32_t ch, vout_dev_hpd_fn fn) {
  vout_dev_t* v = dev_of(ch);
  for (vout_dev_hpd_fn& cb : v->callbacks)
    if (!cb) {
      cb = fn;
      return 0;
    }
  // Full: the caller learns that its callback will never run.
  return -1;
}

int vout_dev_remove_callback(uint32_t ch, vout_dev_hpd_fn fn) {
  for (vout_dev_hpd_fn& cb : dev_of(ch)->callbacks)
    if (cb == fn) {
      cb = nullptr;
      break;
    }
  return 0;
}

void vout_dev_run_callbacks(uint32_t ch, uint32_t plugged) {
  for (vout_dev_hpd_fn cb : dev_of(ch)->callbacks)
    if (cb) cb(plugged);
}

}  // extern "C"
