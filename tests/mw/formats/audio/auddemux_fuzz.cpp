// Fuzz target of the audio elementary demuxers' parsers: any bytes as an
// AAC, AC-3, MP3, PCM and WAV file. Nothing may be read outside the input
// or the search window, overflow or hang; the results are not looked at.
#include <cstddef>
#include <cstdint>

#include "src/base/printk.h"
#include "src/mw/formats/audio/auddemux.h"
#include "tests/mw/formats/iso/isodemux_src.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static STREAM_DESC desc = isodmx::source_desc();
  printk_set_output([](const char*, unsigned) {});
  for (uint32_t module = 0; module < AUDDEMUX_MODULES; ++module) {
    isodmx::MemSource src;
    src.data = data;
    src.size = size;
    isodmx::g_src = &src;
    STREAM_CONTEXT h{};
    auddemux_audio_t a{};
    a.src = &desc;
    a.src_h = &h;
    auddemux_parse(module, &a);
  }
  isodmx::g_src = nullptr;
  printk_flush();
  printk_set_output(nullptr);
  return 0;
}
