/*
 * Finds the state directory, creates and checks the image files in it, locks them and stores the
 * clock's line. Functions return "" or a reason, except where the result is itself a path, line or
 * descriptor. NAND images and clock files are built under a ".new" name and renamed into place, so
 * that a reader sees the old file or the complete new one. An image must be locked after it is
 * created, since a lock belongs to the file opened and not to its name.
 */
#include "sim/program/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_nand.h"
#include "tools/fwimg.h"

namespace simprog {

namespace {

constexpr std::uint32_t kBstPart = 0;           // firmware partition "bst"
constexpr std::uint32_t kBldPart = 2;           // firmware partition "bld"
constexpr std::uint32_t kHalPart = 3;           // firmware partition "hal"
constexpr std::uint32_t kKernelPart = 5;        // firmware partition "pri"
constexpr std::uint32_t kBackupKernelPart = 7;  // firmware partition "bak"
constexpr std::uint32_t kRomfsPart = 9;         // firmware partition "rom"
constexpr std::uint64_t kMinCard = 1ull << 20;
constexpr std::uint64_t kMaxCard = 2ull << 40;  // the SDXC limit

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string state_dir(std::string* error) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored like an unset one, and HOME is tried next; otherwise the
  // images would move with the working directory.
  if (xdg && *xdg == '/') return std::string(xdg) + "/vireo";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/vireo";
  if (error) *error = "no state directory: neither XDG_STATE_HOME nor HOME is set";
  return {};
}

std::string make_dirs(const std::string& path) {
  if (path.empty()) return "empty directory name";
  // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
  // name. "/a/b" makes "/a", then "/a/b", where find returns npos and the loop ends.
  for (std::size_t at = 1;; ++at) {
    at = path.find('/', at);
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(part);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // mkdir also gives EEXIST when the name belongs to a plain file, so the final path is checked
  // for being a directory.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + ": not a directory";
  return {};
}

const std::vector<std::uint32_t>& factory_bad_blocks() {
  // One in the firmware partitions, two in the storage partitions, as a
  // part from the factory may have them (block 0 is always good).
  static const std::vector<std::uint32_t> blocks = {211, 743, 958};
  return blocks;
}

std::string create_nand_image(const std::string& path, const std::vector<std::uint8_t>& dsp_partition,
                              const std::vector<std::uint8_t>& romfs_partition,
                              const std::vector<std::uint8_t>& kernel_partition,
                              const std::vector<std::uint8_t>& hal_partition,
                              const std::vector<std::uint8_t>& bst_partition,
                              const std::vector<std::uint8_t>& bld_partition, bool backup_kernel) {
  sim::NandChip chip;
  for (std::uint32_t b : factory_bad_blocks()) chip.set_factory_bad(b);
  // The table below holds references, so the empty payload needs an object that outlives it.
  static const std::vector<std::uint8_t> none;
  const struct {
    std::uint32_t part;
    const std::vector<std::uint8_t>& payload;
  } parts[] = {{kBstPart, bst_partition},
               {kBldPart, bld_partition},
               {kHalPart, hal_partition},
               {kKernelPart, kernel_partition},
               {kBackupKernelPart, backup_kernel ? kernel_partition : none},
               {kRomfsPart, romfs_partition},
               {dsp::kNandDspPart, dsp_partition}};
  // The partition layout must match the table above: the backup partition gets a payload only
  // together with the sizes that make room for it.
  const dsp::FwSizes& sizes = backup_kernel ? dsp::backup_kernel_fw_sizes() : dsp::default_fw_sizes();
  for (const auto& p : parts) {
    // A partition without a payload is skipped and its blocks stay as the new chip has them.
    if (p.payload.empty()) continue;
    // Built with an empty payload just to learn the load address belonging to this partition; the
    // flag is computed from the real payload.
    const fwimg::Image h = fwimg::make_image(p.part, {});
    const std::string e =
        dsp::program_fw_partition(chip, p.part, p.payload, h.mem_addr, fwimg::image_flag(p.part, p.payload), sizes);
    if (!e.empty()) return path + ": " + e;
  }
  const std::string tmp = path + ".new";
  std::string e = chip.save_image(tmp);
  // The temporary name lies in the same directory, hence on the same file system, as rename
  // requires. An existing image at `path` is replaced.
  if (e.empty() && std::rename(tmp.c_str(), path.c_str()) != 0) e = errno_text(path);
  if (!e.empty()) ::unlink(tmp.c_str());
  return e;
}

std::string create_card_image(const std::string& path, std::uint64_t bytes) {
  // 1048576 bytes, 2048 blocks, is the smallest size accepted; 1048832 is refused for its half
  // block.
  if (bytes % 512 || bytes < kMinCard || bytes > kMaxCard)
    return path + ": a card is 1 MiB to 2 TiB in whole 512-byte blocks";
  // O_EXCL makes an existing file an error, so a card with data on it is never overwritten. It
  // also means that the unlink below can remove only a file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno_text(path);
  // Extending the file without writing to it leaves a hole that reads as zeros and takes up almost
  // no disk space.
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  // The reason is taken before close and unlink, which may change errno.
  const std::string e = ok ? std::string{} : errno_text(path);
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return e;
}

std::string check_card_image(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_text(path);
  if (!S_ISREG(st.st_mode)) return path + ": not a file";
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  if (bytes % 512)
    return path + ": wrong size for a card (" + std::to_string(bytes) + " bytes, not whole 512-byte blocks)";
  if (bytes < kMinCard) return path + ": wrong size for a card (" + std::to_string(bytes) + " bytes, under 1 MiB)";
  if (bytes > kMaxCard) return path + ": wrong size for a card (over 2 TiB)";
  return {};
}

int lock_image(const std::string& path, std::string* error) {
  // Reading rights are enough for flock. O_CLOEXEC keeps a program started from this one from
  // inheriting the descriptor and holding the lock on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno_text(path);
    return -1;
  }
  // LOCK_NB makes a second run fail at once instead of waiting. The kernel drops the lock when the
  // descriptor is closed, also when the process dies, so no stale lock remains.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = path + ": in use by another vireo-sim";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string rtc_state_path(const std::string& nand_image) { return nand_image + ".rtc"; }

std::string read_rtc_state(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  char line[256];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // fgets keeps the line end, so the text returned still carries the "\n" that write_rtc_state
  // added. At most 255 characters are read.
  return got ? std::string(line) : std::string();
}

std::string write_rtc_state(const std::string& path, const std::string& line) {
  const std::string tmp = path + ".new";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return errno_text(tmp);
  const bool ok = std::fputs((line + "\n").c_str(), f) >= 0;
  // fclose is evaluated first, so the file is closed even if fputs failed, and a failed flush
  // counts as a failed write. The old state file is then still untouched.
  if (std::fclose(f) != 0 || !ok) {
    const std::string e = errno_text(tmp);
    unlink(tmp.c_str());
    return e;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string e = errno_text(path);
    unlink(tmp.c_str());
    return e;
  }
  return {};
}

}  // namespace simprog
