// Where vireo-sim keeps the camcorder's NAND and card images between runs,
// and how it makes them on first use.
//
// The state directory is $XDG_STATE_HOME/vireo, else ~/.local/state/vireo.
// A new NAND image is a chip as it leaves the factory: erased, with the
// maker's bad-block marks on a few blocks, so that the firmware formats its
// drives A: and G: itself on the first boot; the build's kernel, DSP and
// ROMFS partitions are programmed into it, as a factory programs the
// firmware partitions. A new card image is a blank
// SDHC card: a sparse file of the card's capacity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simprog {

// The state directory ("" and the reason in *error when neither variable
// gives one).
std::string state_dir(std::string* error);
// Creates a directory and its parents (mode 0700 for new ones); "" or the reason.
std::string make_dirs(const std::string& path);

// The factory bad blocks of a new NAND image.
const std::vector<std::uint32_t>& factory_bad_blocks();
// Writes a factory-fresh NAND image of the camcorder's chip at `path`
// (through a temporary file, so that an interrupted run leaves none); ""
// or the reason. The DSP, ROMFS, kernel and HAL partitions given are
// programmed into it (with their partition table entries: the image
// headers' load addresses and flags) as the factory does; with the
// bootstrap and boot loader partitions too, the chip boots through them.
// With backup_kernel the chip is laid out with a backup kernel partition
// (bak) beside the kernel's (pri, 3 MiB each, in the default kernel
// partition's blocks) and the kernel is programmed into both: the boot
// loader starts the backup when the primary kernel does not load.
std::string create_nand_image(const std::string& path, const std::vector<std::uint8_t>& dsp_partition = {},
                              const std::vector<std::uint8_t>& romfs_partition = {},
                              const std::vector<std::uint8_t>& kernel_partition = {},
                              const std::vector<std::uint8_t>& hal_partition = {},
                              const std::vector<std::uint8_t>& bst_partition = {},
                              const std::vector<std::uint8_t>& bld_partition = {}, bool backup_kernel = false);
// Creates a blank, sparse card image of `bytes` (a multiple of 512); "" or
// the reason.
std::string create_card_image(const std::string& path, std::uint64_t bytes);
// Checks that an existing file can be a card: its size is a multiple of
// 512 bytes, at least 1 MiB and at most 2 TiB; "" or the reason.
std::string check_card_image(const std::string& path);

// The battery-backed clock of the camcorder whose NAND image is at
// `nand_image` is kept beside it, in <nand_image>.rtc, between runs: one
// line of the clock's state. The file's name; the line it holds ("" when
// there is none or it cannot be read); writing it (through a temporary
// file), "" or the reason.
std::string rtc_state_path(const std::string& nand_image);
std::string read_rtc_state(const std::string& path);
std::string write_rtc_state(const std::string& path, const std::string& line);

// Takes the image for this run: an exclusive lock that another vireo-sim
// on the same file is refused. The descriptor holding it (kept open for
// the run), or -1 and the reason in *error.
int lock_image(const std::string& path, std::string* error);

}  // namespace simprog
