// Finding the format implementation for a file name, and the kind of medium
// a name stands for. Each registered format answers, without an instance,
// its capability bits (MW_FMT_GET_KIND) and whether it takes a name
// (MW_FMT_CHECK_EXT, by the name's extension). Implementations are asked in
// registration order; the first that accepts wins. No state, no lock.
#pragma once

#include <cstdint>

// Media kinds of fmt_get_media_type.
enum : int {
  FMT_MEDIA_NONE = 0,
  FMT_MEDIA_MOVIE = 1,
  FMT_MEDIA_PHOTO = 2,
  FMT_MEDIA_SOUND = 3,
  FMT_MEDIA_PLAYLIST = 4,
};

// 0 with *out_index = the first implementation whose capabilities share a
// bit with mask and whose probe of name is not -1 (and *out_kind = the probe
// answer when out_kind is given); -1 when none (outputs untouched).
int fmt_find_by_caps(const char16_t* name, uint32_t mask, int* out_index, int* out_kind = nullptr);
// The same with mask 2 (demuxers).
int fmt_find_demuxer(const char16_t* name, int* out_index, int* out_kind);
// 1 when the extension (after the last '.') is "PLS" or "MPL" as compared by
// wstr_casecmp_prefix (so "PL" and "PLSX" count too; an empty one does not).
int fmt_is_playlist_name(const char16_t* name);
// 4 for a playlist name; else the probe answer of the first demuxer that
// accepts the name; 0 when none does.
int fmt_get_media_type(const char16_t* name);
