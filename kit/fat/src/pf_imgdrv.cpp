// Image-file block driver of the FAT kit (host side).
#include "kit/fat/include/pf_imgdrv.h"

#include <fcntl.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fat/include/pf_format.h"

namespace pf_img {

namespace {

// The extension word holds the ImageDrive pointer that init_entry stored, so this cast is valid
// only for disks opened through ImageDrive::open.
ImageDrive* self(pdm_disk* d) { return reinterpret_cast<ImageDrive*>(pdm_disk_extension(d)); }

int32_t drv_init(pdm_disk* d) { return d ? pdm_disk_set_changed(d) : -1; }
int32_t drv_finalize(pdm_disk* d) { return d ? pdm_disk_clear_changed(d) : -1; }
// Mount and unmount have no work to do, because the image file stays open for the whole life of
// the ImageDrive.
int32_t drv_mount(pdm_disk* d) { return d ? 0 : -1; }
int32_t drv_unmount(pdm_disk* d) { return d ? 0 : -1; }
int32_t drv_format(pdm_disk* d, const char* o) { return d ? self(d)->format(o) : -1; }
int32_t drv_read(pdm_disk* d, uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  return d && b && done ? self(d)->read(b, f, n, done) : -1;
}
int32_t drv_write(pdm_disk* d, const uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  return d && b && done ? self(d)->write(b, f, n, done) : -1;
}
int32_t drv_info(pdm_disk* d, pdm_disk_info* i) { return d && i ? self(d)->info(i) : -1; }

// One table serves every drive. State per drive is reached through self, and the entries are
// positional, so their order must follow pdm_driver_table.
const pdm_driver_table kTable = {drv_init,   drv_finalize, drv_mount, drv_unmount,
                                 drv_format, drv_read,     drv_write, drv_info};

int32_t init_entry(pdm_init_record* out, uintptr_t ext) {
  out->table = &kTable;
  out->extension = ext;
  return 0;
}

// Sector writer for pf_make_volume. Going through write means that bounds, counters and an armed
// cut apply to formatting as well.
int32_t fmt_write(void* ctx, const uint8_t* buf, uint32_t first, uint32_t count) {
  uint32_t done = 0;
  return static_cast<ImageDrive*>(ctx)->write(buf, first, count, &done);
}

}  // namespace

// Returns nullptr on any failure, and the destructor of d then releases whatever was already
// opened.
std::unique_ptr<ImageDrive> ImageDrive::open(const std::string& path, const Options& opt) {
  std::unique_ptr<ImageDrive> d(new ImageDrive);
  d->opt_ = opt;
  d->fd_ = ::open(path.c_str(), opt.write_protect ? O_RDONLY : O_RDWR);
  if (d->fd_ < 0) return nullptr;
  struct stat st {};
  if (fstat(d->fd_, &st) != 0) return nullptr;
  // Only whole sectors count: a 1,000,000-byte image with 512-byte sectors gives 1953, and the
  // last 64 bytes are out of reach.
  d->total_ = static_cast<uint32_t>(st.st_size / opt.bytes_per_sector);
  // The raw pointer stays good after the return, since moving the unique_ptr does not move the
  // object.
  pdm_disk_open o{init_entry, reinterpret_cast<uintptr_t>(d.get())};
  if (pdm_open_disk(&o, &d->disk_) != 0) return nullptr;
  if (pdm_open_partition(d->disk_, 0, &d->part_) != 0) return nullptr;
  d->cache_.fat_pages = opt.fat_pages;
  d->cache_.data_pages = opt.data_pages;
  d->cache_.fat_buffers = 4;
  d->cache_.data_buffers = 8;
  d->entry_.partition = d->part_;
  d->entry_.cache = &d->cache_;
  return d;
}

// Closes in reverse order of opening. The file goes last because closing the partition or disk may
// still call the driver.
ImageDrive::~ImageDrive() {
  if (part_) pdm_close_partition(part_);
  if (disk_) pdm_close_disk(disk_);
  if (fd_ >= 0) ::close(fd_);
}

int32_t ImageDrive::read(uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  *done = 0;
  // Subtracting avoids the 32-bit wrap of first + count. With 100 sectors, first 90 allows a count
  // of 10 but not 11.
  if (first >= total_ || count > total_ - first) return -1;
  size_t bytes = size_t(count) * opt_.bytes_per_sector;
  off_t at = off_t(first) * opt_.bytes_per_sector;
  if (pread(fd_, buf, bytes, at) != static_cast<ssize_t>(bytes)) return -1;
  *done = count;
  return 0;
}

int32_t ImageDrive::write(const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  *done = 0;
  if (opt_.write_protect || first >= total_ || count > total_ - first) return -1;
  const size_t bps = opt_.bytes_per_sector;
  // The sectors before an armed cut reach the file in one call; the rest
  // are dropped (and still counted).
  uint64_t keep = count;
  // With cut_at_ 10, writes_ 7 and count 5, keep is 3. writes_ then becomes 12, so later requests
  // keep nothing yet still report success.
  if (cutting_) keep = writes_ >= cut_at_ ? 0 : std::min<uint64_t>(count, cut_at_ - writes_);
  writes_ += count;
  ++requests_;
  const size_t bytes = static_cast<size_t>(keep) * bps;
  if (bytes && pwrite(fd_, buf, bytes, off_t(first) * off_t(bps)) != static_cast<ssize_t>(bytes)) return -1;
  *done = count;
  return 0;
}

int32_t ImageDrive::info(pdm_disk_info* i) {
  *i = pdm_disk_info{};
  i->total_sectors = total_;
  i->heads = 255;
  i->sectors_per_track = 63;
  i->cylinders = static_cast<uint16_t>(total_ / (255u * 63u));
  i->bytes_per_sector = static_cast<uint16_t>(opt_.bytes_per_sector);
  i->media = PDM_MEDIA_REMOVABLE | (opt_.write_protect ? PDM_MEDIA_WPROTECT : 0);
  return 0;
}

int32_t ImageDrive::format(const char* options) {
  if (opt_.write_protect) return -1;
  pf_fmt_geometry g{total_, static_cast<uint16_t>(opt_.bytes_per_sector), 255, 63, 0};
  return pf_make_volume(&g, options, fmt_write, this, nullptr) == 0 ? 0 : -1;
}

}  // namespace pf_img
