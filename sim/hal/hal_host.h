// The HAL image on the simulated machine: registers the HAL's code under
// the identity its image names, and places an image where the boot loader
// leaves it (0xc00a0000, with its length word written).
//
// The HAL partition (hal_part.bin) is the image, zeros up to
// kCodeHeadOffset, then a code head of kind HAL and the HAL's code module
// (whose entry registers the code); hal.bin is the image alone, which the
// test rigs place with the code built into the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/hal_image.h"

namespace sim {
class Machine;
}

namespace hal_host {

// Where the HAL partition's code head starts.
inline constexpr uint32_t kCodeHeadOffset = (HAL_IMAGE_SIZE + 63u) & ~63u;

// Path of the image the build made.
std::string default_image_path();
// Reads an image file; empty when it cannot be read.
std::vector<uint8_t> read_image(const std::string& path);
// Makes the HAL's code built into the program callable (idempotent).
void register_code();
// No HAL code callable: the stubs of an image fail as unknown code.
void unregister_code();
// Path of the HAL partition the build made.
std::string default_partition_path();
// Copies the image to 0xc00a0000 and writes its length at header offset
// 0x0c, as the boot loader does after loading the partition; also
// registers the code. False when the image does not fit DRAM.
bool place(sim::Machine& m, const std::vector<uint8_t>& image);
// place() of the build's image; false when it cannot be read.
bool place_default(sim::Machine& m);

}  // namespace hal_host
