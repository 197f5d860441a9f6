// Writes the DSP partition of the build: the 80-byte table of the three
// microcode images {offset, size, CRC-32, 0xffffffff} and the images the
// simulated DSP runs (main code, ME, default binary).
//
//   mkdspimg OUT [--version MAJOR.MINOR] [--date YYYY-MM-DD]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/dsp/dsp_image.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mkdspimg OUT [--version MAJOR.MINOR] [--date YYYY-MM-DD]\n");
    return 2;
  }
  dsp::ImageOptions o;
  for (int i = 2; i + 1 < argc; i += 2) {
    unsigned a = 0, b = 0, c = 0;
    if (!std::strcmp(argv[i], "--version") && std::sscanf(argv[i + 1], "%u.%u", &a, &b) == 2) {
      o.major = uint16_t(a);
      o.minor = uint16_t(b);
    } else if (!std::strcmp(argv[i], "--date") && std::sscanf(argv[i + 1], "%u-%u-%u", &a, &b, &c) == 3) {
      o.year = uint16_t(a);
      o.month = uint8_t(b);
      o.day = uint8_t(c);
    } else {
      std::fprintf(stderr, "mkdspimg: bad option %s\n", argv[i]);
      return 2;
    }
  }
  const std::vector<uint8_t> part = dsp::build_partition(dsp::build_images(o));
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(part.data(), 1, part.size(), f) != part.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "mkdspimg: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
