// A file API of a test's own in place of the firmware's: files in memory
// under their names folded to lower-case bytes (UTF-16 or byte paths by the
// code mode), eight handles, sequential reads and writes, seeks from the
// start; ff_getdev answers for d: only, ff_format only records its call.
// The calls are handed to the file API as stand-ins (src/fio/fio_standin.h)
// as the program starts, so linking this file in is enough.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace memfs {
extern int g_mode;  // the code mode every task has
extern std::map<std::string, std::vector<std::uint8_t>> g_files;
extern std::string g_formatted;  // "<letter> <options>" of the last format
// A full card: a file may not grow past this many bytes (a write that
// would is refused whole); no limit when 0.
extern std::size_t g_file_limit;
// No files, no open handles, byte paths, no file limit.
void reset_files();
}  // namespace memfs
