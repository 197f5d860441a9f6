/*
 * Stands in for the display registers by routing the drivers' reads and writes through kOps into
 * one shared Images object. Tests call install() before starting the video output, then inspect
 * the same object the callbacks fill.
 */
#include "tests/drivers/video/vout_rig.h"

namespace voutrig {

namespace {

Images g_img;

int disp_write(uint32_t b, uint32_t i, uint32_t v) {
  // Writes outside the two 93-word blocks are dropped and not counted, yet still return 0.
  if (b < 2 && i < 93) {
    g_img.disp[b][i] = v;
    ++g_img.disp_writes;
  }
  return 0;
}
int dve_write(uint32_t, uint32_t i, uint32_t v) {
  g_img.dve[i] = v;
  return 0;
}
int clut_write(uint32_t, uint32_t i, uint32_t v) {
  if (i < 256) g_img.clut[i] = v;
  return 0;
}
int csc_write(uint32_t b, uint32_t t, uint32_t i, uint32_t v) {
  g_img.csc.push_back({b, t, i, v});
  return 0;
}
int dout_write(uint32_t, uint32_t v) {
  g_img.dout.push_back(v);
  return 0;
}
uint32_t disp_read(uint32_t b, uint32_t i) { return b < 2 && i < 93 ? g_img.disp[b][i] : 0; }
// The count() test keeps a read from inserting a key, so dve.empty() still means nothing was
// written.
uint32_t dve_read(uint32_t, uint32_t i) { return g_img.dve.count(i) ? g_img.dve[i] : 0; }
uint32_t clut_read(uint32_t, uint32_t i) { return i < 256 ? g_img.clut[i] : 0; }
uint32_t disp_read_b(uint32_t b, uint32_t, uint32_t i) { return disp_read(b, i); }
uint32_t dout_read(uint32_t) { return g_img.dout.empty() ? 0 : g_img.dout.back(); }

const vout_reg_ops_t kOps = {disp_write, dve_write, clut_write, csc_write,   dout_write, nullptr,
                             disp_read,  dve_read,  clut_read,  disp_read_b, dout_read,  nullptr};

}  // namespace

Images& install() {
  // Assigned in place, so references handed out earlier stay valid but see cleared images.
  g_img = Images{};
  vout_register_ops(&kOps);
  return g_img;
}

Images& images() { return g_img; }

}  // namespace voutrig
