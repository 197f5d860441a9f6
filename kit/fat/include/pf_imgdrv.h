// Host-side block driver of the FAT kit over a disk-image file: it opens the
// disk through the disk manager, offers the eight driver entries (format
// through the kit's formatter) and hands out the drive-table entry for
// pf_attach. For power-cut tests it counts sector writes and can drop every
// write after the n-th, leaving the image as a cut would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/fat/include/pf_api.h"

namespace pf_img {

struct Options {
  uint32_t bytes_per_sector = 512;
  bool write_protect = false;
  uint16_t fat_pages = 256;
  uint16_t data_pages = 1024;
};

class ImageDrive {
 public:
  // nullptr when the file cannot be opened or the disk manager refuses it.
  static std::unique_ptr<ImageDrive> open(const std::string& path, const Options& opt);
  ~ImageDrive();
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;

  pf_drive_entry* entry() { return &entry_; }
  pdm_disk* disk() { return disk_; }
  uint32_t total_sectors() const { return total_; }
  uint32_t bytes_per_sector() const { return opt_.bytes_per_sector; }
  void set_write_protect(bool on) { opt_.write_protect = on; }

  uint64_t sector_writes() const { return writes_; }
  uint64_t write_requests() const { return requests_; }
  // After n further sector writes every write is dropped (reported done).
  void cut_after(uint64_t n) {
    cut_at_ = writes_ + n;
    cutting_ = true;
  }
  bool cut_happened() const { return cutting_ && writes_ >= cut_at_; }

  // Driver entries (public for the C table).
  int32_t read(uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
  int32_t write(const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
  int32_t info(pdm_disk_info* info);
  int32_t format(const char* options);

 private:
  ImageDrive() = default;
  int fd_ = -1;
  Options opt_;
  uint32_t total_ = 0;
  uint64_t writes_ = 0;
  uint64_t requests_ = 0;
  uint64_t cut_at_ = 0;
  bool cutting_ = false;
  pdm_disk* disk_ = nullptr;
  pdm_partition* part_ = nullptr;
  pf_cache_setting cache_{};
  pf_drive_entry entry_{};
};

}  // namespace pf_img
