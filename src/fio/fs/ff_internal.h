// Path rules shared by the two halves of the file API (ff.cpp, ff_dir.cpp).
#pragma once

// 1 for a NULL path or one whose first unit is 0 (by code mode).
int ff_path_empty(const void* path);
// Back-end kind of the drive a path names: -2 empty path, -1 no letter,
// else FF_KIND_*; *letter (when not NULL) gets the letter.
int ff_path_kind(const void* path, int* letter);
// Back-end kind of a drive letter (FF_KIND_NONE when it has no slot).
int ff_kind_of_letter(int letter);
