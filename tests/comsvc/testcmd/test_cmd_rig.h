// Support for the bench-test command tests: the bus rig's board (HAL
// loaded, SPI ports and their devices, stepper controller, kernel log
// captured) with the shell's console on it and the peripheral tests
// registered as at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "src/comsvc/shell/shell.h"
#include "tests/drivers/bus_rig.h"

namespace tcrig {

// Runs body on the board with a console shell started; SPI, stepper and
// the peripheral task set up, the test collection registered.
void run(const std::function<void(busrig::Board&)>& body, busrig::Options opts = {});

// Runs a shell command handler in a context of its own that writes to the
// console; its output (NUL bytes removed) and, through *status, its result.
std::string direct(tsrsh_handler h, std::vector<std::string> words, int32_t* status);
// "t" with these words (the test's name first): the output and *status.
std::string t(std::vector<std::string> words, int32_t* status);

}  // namespace tcrig
