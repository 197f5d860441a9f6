// Fuzz target of the AVI demuxer's header walk and index windows: any bytes
// as a movie file. A file the walk takes gets its first window loaded
// forward and backward through a second stream on the same bytes. Nothing
// may be read outside the input or the index memory, overflow or hang;
// the results are not looked at.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/mw/formats/avi/avidemux.h"
#include "tests/mw/formats/iso/isodemux_src.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static STREAM_DESC desc = isodmx::source_desc();
  printk_set_output([](const char*, unsigned) {});  // the log goes nowhere
  isodmx::MemSource src;
  src.data = data;
  src.size = size;
  isodmx::g_src = &src;
  avidemux_local_ctx_t lc{};
  avidemux_movie_t m{};
  m.src = m.idx = &desc;
  STREAM_CONTEXT h{};
  m.src_h = m.idx_h = &h;
  m.lc = &lc;
  const int r = fmt_avidemux_parse(&lc, &m, &desc, &h, 0x20202020u);
  // The window only for what the walk took, and for index memory of a size
  // a camcorder has (the walk bounds K and the data streams' scales).
  if (r == 0 && m.valid && !m.error && avidemux_index_size(&lc, &m) <= (8u << 20)) {
    std::vector<uint8_t> index(avidemux_index_size(&lc, &m));
    m.index = index.data();
    for (uint32_t vno : {0u, m.vcount / 2, m.vcount ? m.vcount - 1 : 0u}) {
      m.vno = vno;
      m.error = 0;
      src.pos = 0;
      if (fmt_avidemux_load_v(&lc, &m, 1) == 0) {
        for (uint32_t v = static_cast<uint32_t>(m.off_v); v < m.vcount && avidemux_v_in_window(&m, v); ++v) {
          (void)avidemux_v_info(&m, v);
          (void)avidemux_v_pts(&m, v);
        }
      }
      m.error = 0;
      bw_load_v(&lc, &m);
    }
  }
  isodmx::g_src = nullptr;
  printk_flush();
  printk_set_output(nullptr);
  return 0;
}
