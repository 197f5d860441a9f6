// Support for the application's card and storage tests on the storage
// start-up of the SD rig: the middleware registry with a media database
// that takes every root drive (instances on A:, D: and L:), the card-slot
// status and the application records at power-on, every word posted to
// the application queue collected, and host commands for the card images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fio/sd_rig.h"

namespace cardtest {

// In the booted body: the state above (UTF-16 paths for the calling task).
void start();
// Stops collecting the posted words.
void stop();
// The words posted since start (or since cleared).
std::vector<std::uint32_t>& posted();
// A storage boot with a generous limit.
sdtest::BootOptions options();
// Runs a host command with the system directories on the path; true when
// it exits 0.
bool sh(const std::string& cmd);
// The command's standard output ("" when it fails).
std::string out(const std::string& cmd);

}  // namespace cardtest
