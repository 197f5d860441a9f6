// mkromfs: writes the ROMFS partition image from a resource directory.
//
//   mkromfs <directory> <output>
//
// Every regular file below the directory becomes one table entry, named by
// its path relative to the directory with '/' between components, in byte
// order of the names. Layout (little-endian): file count and magic
// 0x66fc328a, 0xff up to 0x800, then 128-byte entries {name[116], data
// offset, size, magic 0x2387ab76}, then each file's data at the next
// multiple of 2048 bytes (the gaps 0xff).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x66fc328au;
constexpr uint32_t kEntryMagic = 0x2387ab76u;
constexpr uint32_t kTable = 0x800;
constexpr uint32_t kEntry = 128;
constexpr uint32_t kNameMax = 115;  // characters; the terminator fits in 116
constexpr uint32_t kAlign = 2048;

struct File {
  std::string name;
  std::vector<char> data;
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t align_up(uint64_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkromfs <directory> <output>\n";
    return 2;
  }
  const fs::path root(argv[1]);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "mkromfs: " << root << " is not a directory\n";
    return 1;
  }
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.name = fs::relative(it->path(), root).generic_string();
    if (f.name.size() > kNameMax) {
      std::cerr << "mkromfs: name longer than " << kNameMax << " characters: " << f.name << "\n";
      return 1;
    }
    std::ifstream in(it->path(), std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "mkromfs: cannot read " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(f));
  }
  if (ec) {
    std::cerr << "mkromfs: " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
  uint64_t at = align_up(kTable + static_cast<uint64_t>(files.size()) * kEntry);
  std::vector<uint64_t> offsets;
  for (const File& f : files) {
    offsets.push_back(at);
    at = align_up(at + f.data.size());
  }
  if (at > 0xffffffffu) {
    std::cerr << "mkromfs: the partition would pass 4 GiB\n";
    return 1;
  }
  std::vector<uint8_t> out(static_cast<size_t>(at), 0xff);
  put32(out, 0, static_cast<uint32_t>(files.size()));
  put32(out, 4, kMagic);
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t e = kTable + i * kEntry;
    std::fill(out.begin() + e, out.begin() + e + 116, 0);
    std::copy(files[i].name.begin(), files[i].name.end(), out.begin() + e);
    put32(out, e + 0x74, static_cast<uint32_t>(offsets[i]));
    put32(out, e + 0x78, static_cast<uint32_t>(files[i].data.size()));
    put32(out, e + 0x7c, kEntryMagic);
    std::copy(files[i].data.begin(), files[i].data.end(), out.begin() + static_cast<size_t>(offsets[i]));
  }
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!o) {
    std::cerr << "mkromfs: cannot write " << argv[2] << "\n";
    return 1;
  }
  std::printf("mkromfs: %zu files, %zu bytes\n", files.size(), out.size());
  return 0;
}
