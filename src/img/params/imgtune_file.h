// The tuning module's files: one opened by its UTF-16 path or by an 8-bit
// one, closed at the end of the scope.
#pragma once

#include <cstdint>

#include "src/fio/fs/ff.h"

namespace imgtune_files {

struct File {
  FF_FILE* f = nullptr;
  File(const uint16_t* path, const char* mode) { open(path, mode, 1); }
  File(const char* path, const char* mode) { open(path, mode, 0); }
  ~File() {
    if (f != nullptr) ff_fclose(f);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

 private:
  template <class Path>
  void open(const Path* path, const char* mode, int codemode) {
    const int old = fs_get_codemode();
    fs_set_codemode(codemode);
    f = ff_fopen(path, mode);
    fs_set_codemode(old);
  }
};

}  // namespace imgtune_files
