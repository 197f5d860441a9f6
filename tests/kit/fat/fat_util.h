// Test support for the FAT kit: image files, the outside tools (mkfs.fat,
// fsck.fat, mtools) and a kit attached to one image-file drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"

namespace fat_test {

struct Cmd {
  int status = -1;
  std::string out;
};

// Runs a shell command, capturing standard output and error.
Cmd run(const std::string& cmd);
// Fails the test (fatally) when a tool is not installed.
void require_tools(std::initializer_list<const char*> tools);
// A fresh directory for one test's files.
std::string temp_dir();
void make_image(const std::string& path, uint64_t bytes);
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> pattern(size_t n, uint32_t seed);
// Writes a master boot record with one partition of the given type.
void write_mbr(const std::string& path, uint32_t start, uint32_t sectors, uint8_t type);

// fsck.fat -n on the image (at a byte offset for partitioned images).
Cmd fsck(const std::string& image, uint64_t offset = 0);
// mtools with the image (and offset) as drive "::".
std::string mtools_image(const std::string& image, uint64_t offset);
Cmd mcopy_out(const std::string& image, uint64_t offset, const std::string& path, const std::string& dest);

// One kit with one drive A: on an image file.
class Kit {
 public:
  explicit Kit(const std::string& image, pf_img::Options opt = {});
  ~Kit();
  bool ok() const { return drive_ != nullptr; }
  pf_img::ImageDrive& drive() { return *drive_; }

 private:
  std::unique_ptr<pf_img::ImageDrive> drive_;
};

// Byte helpers around the kit's requests.
bool put(const std::string& path, const std::vector<uint8_t>& data);
bool get(const std::string& path, std::vector<uint8_t>* data);
std::vector<std::u16string> list_w(const std::u16string& pattern);
std::u16string u16(const std::string& s);

}  // namespace fat_test
