// mkfwprog: the flash programmer image, and the firmware file that the
// boot loader's "xmdl firmware" programs.
//
//   mkfwprog prog OUT MODULE name=FILE...   the programmer image
//   mkfwprog firmware OUT name=FILE...      the firmware file
//
// name is a partition's short name (bst, bld, hal, pri, rom, dsp, ...) and
// FILE its payload; each image gets this firmware's header values for its
// partition (fwimg::make_image).
//
// The programmer image, as a host loads it at 0xc0100000: its head (the
// code head of the simulated machine standing for the vector table, kind
// programmer), the word 0xc1310000 at 0x40 (the result block), the layout
// block's offset at 0x48, 0xc1320000 at 0x50 (the command block), the
// programmer's code module from 0x60 on; then each partition image, its
// 256-byte header first, on a 2048-byte boundary; then, on the boundary
// after the last image, the layout block: begin and end offsets of the 12
// images, magic 0x33219fbd, the partition sizes and the flash translation
// layer's zone words.
//
// The firmware file: the same layout block at offset 0 (offsets from the
// file's start), the images behind it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/harness/code_head.h"
#include "src/bld/bld.h"
#include "tools/fwimg.h"

namespace {

void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

size_t align(size_t v) { return (v + fwimg::kAlign - 1) / fwimg::kAlign * fwimg::kAlign; }

// The layout block (2048 bytes) for images placed at begin[i].
std::vector<uint8_t> layout_block(const uint32_t begin[12], const uint32_t end[12]) {
  std::vector<uint8_t> b(fwimg::kAlign, 0);
  for (uint32_t i = 0; i < 12; ++i) {
    wr32(b, 4 * i, begin[i]);
    wr32(b, 0x80 + 4 * i, end[i]);
  }
  wr32(b, 0x100, fwimg::kFileMagic);
  const auto sizes = fwimg::default_sizes();
  for (uint32_t i = 0; i < fwimg::kIds; ++i) wr32(b, 0x104 + 4 * i, sizes[i]);
  for (uint32_t i = 0; i < 5; ++i) {
    static const uint32_t kMrb[5] = {24, 24, 24, 5, 5}, kTrlb[5] = {16, 16, 0, 0, 0};
    wr32(b, 0x184 + 4 * i, 1000);
    wr32(b, 0x1ac + 4 * i, 24);
    wr32(b, 0x1d4 + 4 * i, kMrb[i]);
    wr32(b, 0x1fc + 4 * i, kTrlb[i]);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::string(argv[1]) != "prog" && std::string(argv[1]) != "firmware")) {
    std::fprintf(stderr, "usage: mkfwprog prog OUT MODULE name=FILE...\n       mkfwprog firmware OUT name=FILE...\n");
    return 2;
  }
  const bool prog = std::string(argv[1]) == "prog";
  const std::string out = argv[2];
  int arg = 3;
  std::vector<uint8_t> file;
  if (prog) {
    if (argc < 4) {
      std::fprintf(stderr, "mkfwprog: no programmer module\n");
      return 2;
    }
    std::vector<uint8_t> module;
    if (!read_file(argv[3], &module)) {
      std::fprintf(stderr, "mkfwprog: cannot read %s\n", argv[3]);
      return 1;
    }
    arg = 4;
    constexpr uint32_t kCodeAt = 0x60;
    file.assign(kCodeAt + module.size(), 0);
    std::memcpy(file.data() + kCodeAt, module.data(), module.size());
    wr32(file, 0, codehead::kMagic);
    wr32(file, 4, codehead::kHeadVersion);
    wr32(file, 8, static_cast<uint32_t>(codehead::code_kind::programmer));
    wr32(file, 12, kCodeAt);
    wr32(file, 16, static_cast<uint32_t>(module.size()));
    wr32(file, 20, static_cast<uint32_t>(file.size()));
    std::memcpy(file.data() + codehead::kEntryNameAt, codehead::kImageEntry, std::strlen(codehead::kImageEntry));
    wr32(file, memfwprog_result_address, MEMFWPROG_RESULT);
    wr32(file, memfwprog_command_address, MEMFWPROG_COMMAND);
  } else {
    file.assign(fwimg::kAlign, 0);  // the layout block's place
  }
  const size_t code_end = file.size();
  uint32_t begin[12] = {}, end[12] = {};
  std::vector<fwimg::Image> images;
  for (; arg < argc; ++arg) {
    const std::string a = argv[arg];
    const size_t eq = a.find('=');
    const int index = eq == std::string::npos ? -1 : fwimg::index_of(a.substr(0, eq));
    std::vector<uint8_t> payload;
    if (index < 0 || index >= 12 || index == 1 || !read_file(a.substr(eq + 1), &payload)) {
      std::fprintf(stderr, "mkfwprog: bad image %s\n", a.c_str());
      return 1;
    }
    images.push_back(fwimg::make_image(static_cast<uint32_t>(index), std::move(payload)));
  }
  for (uint32_t i = 0; i < 12; ++i)
    for (const auto& img : images) {
      if (img.index != i) continue;
      const size_t at = align(file.size());
      const std::vector<uint8_t> h = fwimg::part_header(img);
      file.resize(at, 0);
      file.insert(file.end(), h.begin(), h.end());
      file.insert(file.end(), img.payload.begin(), img.payload.end());
      begin[i] = static_cast<uint32_t>(at);
      end[i] = static_cast<uint32_t>(file.size());
    }
  const std::vector<uint8_t> layout = layout_block(begin, end);
  if (prog) {
    const size_t at = align(file.size());
    file.resize(at, 0);
    file.insert(file.end(), layout.begin(), layout.end());
    wr32(file, 0x48, static_cast<uint32_t>(at));
    wr32(file, 24, codehead::crc32(file.data() + codehead::kHeadSize, code_end - codehead::kHeadSize));
  } else {
    std::memcpy(file.data(), layout.data(), layout.size());
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
    std::fprintf(stderr, "mkfwprog: cannot write %s\n", out.c_str());
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  return 0;
}
