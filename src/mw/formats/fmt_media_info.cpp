/*
 * Fills media information records for movies, images, sound files and playlists from the format
 * cache. A lookup by name gives a cache entry; if it is not parsed yet, parse_with runs a demuxer
 * on it while the entry's stream binding points at a handle cell on the stack. The outcome is then
 * taken from the entry's valid field, not from the parse's return value. Movies add the durations
 * of a split recording's further parts, and playlists send their items down the movie path. The
 * device-setting functions use the parsed image entry to find the tag's bytes in the file.
 */
#include "src/mw/formats/fmt_media_info.h"

#include <cstdio>
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_lookup.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"

namespace {

// The audio decoder's answer whether it plays a type: every type but 16,
// 17, 64 and 112.
int audio_dec_type_supported(uint32_t type) { return type == 16 || type == 17 || type == 64 || type == 112 ? -1 : 0; }

// NULL when the stream command does not know the id. The binding functions store that NULL as it
// is, while fmt_jpeg_read_dev_settings checks for it.
const STREAM_DESC* stream_table(mw_arg id) {
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, id, mw_arg_of(&s)) != 0) return nullptr;
  return s;
}

// Works for the three context types because each has its kind tag as the first word. An empty
// entry gives 0, for which src_bind finds no binding.
uint32_t kind_of(const void* media) { return media == nullptr ? 0 : *static_cast<const uint32_t*>(media); }

FMT_STREAM_BIND* src_bind(void* media) {
  switch (kind_of(media)) {
    case FMT_KIND_MOVIE: return &static_cast<FMT_MOVIE_CTX*>(media)->src;
    case FMT_KIND_IMAGE: return &static_cast<FMT_IMAGE_CTX*>(media)->src;
    case FMT_KIND_AUDIO: return &static_cast<FMT_AUDIO_CTX*>(media)->src;
    default: return nullptr;
  }
}

// Open, parse (mode 1, then mode 0x11 with the argument when asked) and
// close one media context with a format.
int parse_with(const FMT_DESC* fmt, void* media, bool with_arg, mw_arg arg, const char* open_text,
               const char* close_text) {
  // The format context is borrowed for this one parse and must be released on every way out, the
  // failed open included. The caller has already checked that fmt is not NULL.
  FMT_CONTEXT* fc = fmt_context_get();
  if (fc == nullptr) return -1;
  fc->kind = kind_of(media);
  fc->media = media;
  fc->inst = nullptr;
  if (fmt->open == nullptr || fmt->open(fc) != 0) {
    printk("%s", open_text);
    if (fmt->close != nullptr) fmt->close(fc);
    fmt_context_release(fc);
    return -1;
  }
  if (fmt->process != nullptr) {
    // The answers of process are not looked at: 0 from this function means opened and closed, not
    // that the file is valid. Callers have to read the context's valid field.
    fmt->process(fc, FMT_OP_PARSE, 0, 0);
    if (with_arg) fmt->process(fc, FMT_OP_MEDIA_INFO, arg, 0);
  }
  if (fmt->close != nullptr && fmt->close(fc) != 0) {
    printk("%s", close_text);
    fmt_context_release(fc);
    return -1;
  }
  fmt_context_release(fc);
  return 0;
}

// The thumbnail a movie carries in a format of its own, parsed into a
// second movie entry linked to the first.
int parse_thumbnail(FMT_MOVIE_CTX* mc) {
  // Both entries carry the same file name, so without the mark the lookup would find the movie
  // itself instead of giving a second entry.
  mc->ref = 1;  // the lookup must not hand out this entry for its own name
  FMT_MOVIE_CTX* t = fmt_get_movie_context(mc->name);
  mc->ref = 0;
  if (t == nullptr || t == mc) return -1;
  int id = -1;
  // A thumbnail in a format nobody handles does not fail the movie: the result is 0 and mc->thumb
  // stays as it was.
  if (fmt_find_by_caps(mc->thumb_format, FMT_CAP_DEMUX, &id) != 0) {
    printk("MW didn't have such format implementation -- %d", id);
    return 0;
  }
  const FMT_DESC* tf = nullptr;
  if (fmt_get_impl(static_cast<mw_arg>(id), &tf) != 0 || tf == nullptr) return 0;
  // The thumbnail is read through the movie's stream table and handle cell, which is why the
  // caller unbinds only after this function returns.
  t->src = mc->src;
  // The value also keeps this entry from being found under the movie's name while it holds the
  // thumbnail; a failed parse sets it back to 0.
  t->ref = mc->thumb_desc + 12;
  if (parse_with(tf, t, false, 0, "fmt_get_media_info() tmp_fmt->open fail",
                 "fmt_get_media_info() tmp_fmt->close fail") != 0) {
    t->ref = 0;
    return -1;
  }
  mc->thumb = t;
  return 0;
}

// Frames per second as 32.32 fixed point: 90000 / 3000 gives 30 << 32, and 90000 / 3003 has 29 in
// the upper word and the fraction in the lower. The widening must come before the shift, or the
// scale would be lost. Zero ticks give 0.
uint64_t rate_q32(uint32_t scale, uint32_t ticks) {
  return ticks == 0 ? 0 : (static_cast<uint64_t>(scale) << 32) / ticks;
}

// An entry that was parsed before is used as it is, so asking again for the same file does not
// open it again.
bool parsed_ok(const FMT_DESC* fmt, void* media, uint32_t parsed, mw_arg stream, mw_arg index) {
  if (parsed == 0) fmt_get_media_info(fmt, media, stream, index);
  return true;
}

void fill_movie(const FMT_MOVIE_CTX* mc, MEDIA_FILE_INFO* info) {
  auto& m = info->movie;
  const FMT_MOVIE_INFO& s = mc->info;
  m.width = s.width;
  m.height = s.height;
  m.duration = s.duration;
  m.frame_rate = rate_q32(mc->time_scale, mc->ticks_per_frame);
  m.second_rate = m.frame_rate;
  m.value1 = s.value1;
  m.value2 = s.value2;
  // With a = 1, b = 2 and c = 0x30 the word is 0x01020030. c is not masked, so it has to fit in 16
  // bits to leave a and b intact.
  m.audio = static_cast<uint32_t>(s.audio_a) << 24 | static_cast<uint32_t>(s.audio_b) << 16 | s.audio_c;
  std::memcpy(m.words1, s.words1, sizeof m.words1);
  std::memcpy(m.text1, s.text1, sizeof m.text1);
  std::memcpy(m.text2, s.text2, sizeof m.text2);
  // The texts are copied as full arrays and may lack a terminator, so the last unit is given up
  // for one.
  m.text1[15] = 0;
  m.text2[15] = 0;
  std::memcpy(m.words2, s.words2, sizeof m.words2);
  m.thumb_flag = mc->thumb_flag;
  // A height of 576 is the PAL picture size and rules NTSC out whatever the ticks: 480 lines with
  // 3003 ticks give 1, 576 lines with 3003 give 0.
  m.ntsc = s.height != 576 && (mc->ticks_per_frame == 3003 || mc->ticks_per_frame == 6006) ? 1 : 0;
  m.bytes[0] = s.bytes[0];
  m.bytes[1] = s.bytes[1];
  // The count is held to the size of the tracks array, so a reader looping over it stays inside; a
  // demuxer's count of 6 becomes 4.
  m.track_count =
      static_cast<uint8_t>(s.track_count > FMT_MAX_TRACKS ? static_cast<uint32_t>(FMT_MAX_TRACKS) : s.track_count);
  std::memcpy(m.tracks, s.tracks, sizeof m.tracks);
  m.pair = static_cast<uint16_t>(s.byte1 << 8 | s.byte2);
  m.last = s.last;
}

// The letter's place in the alphabet, in either case: a name starting with "C" or "c" gives 2.
// Only the first unit is looked at, and the name must not be NULL.
int drive_index(const char16_t* name) {
  const char16_t c = name[0];
  if (c >= u'a' && c <= u'z') return c - u'a';
  if (c >= u'A' && c <= u'Z') return c - u'A';
  return -1;
}

enum : uint32_t { PLIST_NAME_UNITS = 66 };

// The mark walk's parameter block: name out, a word not used, index out.
struct PlistMarkOut {
  char16_t* name;
  mw_arg ignored;
  int32_t* index;
};

// The movie branch for one playlist item, through the format that takes its
// name.
int plist_item_info(const char16_t* item, mw_arg stream, MEDIA_FILE_INFO* out) {
  // An id still at -1 after a successful command is treated as not found, so it is never used as
  // an index.
  int id = -1, kind = 0;
  const FMT_FIND_DEMUX_OUT found{&id, &kind};
  if (mw_format_func(MW_FMT_FIND_DEMUX, mw_arg_of(&found), mw_arg_of(item)) != 0 || id < 0) {
    printk("__get_list_file_info(): Can not find usable format.");
    return -1;
  }
  const FMT_DESC* fmt = nullptr;
  if (fmt_get_impl(static_cast<mw_arg>(id), &fmt) != 0 || fmt == nullptr) return -1;
  out->type = MEDIA_TYPE_MOVIE;
  return get_video_file_info(item, fmt, out, stream, 0);
}

// The playlist's items are its marks' files, walked first to last; a file
// with several marks in a row is counted once.
int plist_walk(mw_arg stream, MEDIA_FILE_INFO* info) {
  auto& pl = info->playlist;
  const int marks = QMV_plist_cmd(MW_PLIST_MARK_COUNT, 0, 0);
  // One unit more than a name takes, so that a terminator can be set behind a name that fills the
  // buffer.
  char16_t item[PLIST_NAME_UNITS + 1] = {}, last[PLIST_NAME_UNITS + 1] = {};
  int32_t index = 0;
  const PlistMarkOut out{item, 0, &index};
  for (int i = 0; i < marks; ++i) {
    std::memset(item, 0, sizeof item);
    if (QMV_plist_cmd(i == 0 ? MW_PLIST_FIRST_MARK : MW_PLIST_NEXT_MARK, mw_arg_of(&out), 0) != 0) return -1;
    item[PLIST_NAME_UNITS] = 0;
    // Only neighbours are compared. Marks in files A, A, B, A of 10, 5 and 10 seconds for A, B, A
    // count as 25000 ms, because the return to A is a new item.
    if (i > 0 && wstr_cmp(item, last) == 0) continue;
    wstr_cpy(last, item);
    MEDIA_FILE_INFO one{};
    if (plist_item_info(item, stream, &one) != 0) return -1;
    pl.duration += one.movie.duration;
    // The first mark is never skipped, so the reference size is set before any later item is
    // compared with it.
    if (i == 0) {
      pl.value2 = one.movie.value2;
      pl.frame_rate = one.movie.frame_rate;
      pl.width = one.movie.width;
      pl.height = one.movie.height;
    } else if (one.movie.width != pl.width || one.movie.height != pl.height) {
      pl.mismatch = 1;
    }
  }
  return 0;
}

// Playlist: the items' summed duration, the first item's rate, size and
// 16-bit value, whether the sizes differ, and the list file's date.
int get_plist_file_info(const char16_t* name, mw_arg stream, MEDIA_FILE_INFO* info) {
  // Cleared before the open, so a list that cannot be opened leaves zeros and empty strings rather
  // than old values.
  auto& pl = info->playlist;
  pl.duration = 0;
  pl.value2 = 0;
  pl.frame_rate = 0;
  pl.width = pl.height = 0;
  pl.mismatch = 0;
  std::memset(pl.date, 0, sizeof pl.date);
  std::memset(pl.time, 0, sizeof pl.time);
  if (QMV_plist_cmd(MW_PLIST_OPEN, mw_arg_of(name), stream) != 0) {
    printk("get_list_file_info(): Cannot open plist");
    return -1;
  }
  uint32_t dt[6] = {};
  const bool dated = QMV_plist_cmd(MW_PLIST_FILE_TIME, mw_arg_of(name), mw_arg_of(dt)) == 0;
  const int r = plist_walk(stream, info);
  // The list is closed before the walk's result is returned, so a failed item does not leave it
  // open. The sums made up to that item stay in the record.
  QMV_plist_cmd(MW_PLIST_CLOSE, 0, 0);
  if (dated) {
    // The remainders keep each number within its printed width. Without a file time both strings
    // stay empty and the call can still succeed.
    std::snprintf(pl.date, sizeof pl.date, "%.4d-%.2d-%.2d ", static_cast<int>(dt[0] % 10000),
                  static_cast<int>(dt[1] % 100), static_cast<int>(dt[2] % 100));
    std::snprintf(pl.time, sizeof pl.time, "%.2d:%.2d:%.2d ", static_cast<int>(dt[3] % 100),
                  static_cast<int>(dt[4] % 100), static_cast<int>(dt[5] % 100));
  }
  return r;
}

}  // namespace

int fmt_get_media_info(const FMT_DESC* fmt, void* media, mw_arg src_stream, mw_arg index_stream) {
  FMT_STREAM_BIND* src = src_bind(media);
  if (src == nullptr) return 0;
  // The demuxer stores its stream handle in this cell. It lives only for this call, so each exit
  // after the binding has to go through unbind, which clears the stream and takes the pointer out
  // of the context.
  mw_arg handle = 0, index_handle = 0;
  src->ops = stream_table(src_stream);
  src->handle = &handle;
  auto* mc = kind_of(media) == FMT_KIND_MOVIE ? static_cast<FMT_MOVIE_CTX*>(media) : nullptr;
  if (mc != nullptr) {
    mc->index.ops = stream_table(index_stream);
    mc->index.handle = &index_handle;
  }
  auto unbind = [&] {
    mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&handle), 0);
    src->handle = nullptr;
    if (mc != nullptr) mc->index.handle = nullptr;
  };
  if (fmt == nullptr) {
    unbind();
    return -1;
  }
  if (parse_with(fmt, media, false, 0, "fmt_get_media_info() fmt->open fail", "fmt_get_media_info() fmt->close fail") !=
      0) {
    unbind();
    return -1;
  }
  if (mc != nullptr && mc->thumb_flag != 0 && parse_thumbnail(mc) != 0) {
    unbind();
    return -1;
  }
  unbind();
  return 0;
}

// Unlike fmt_get_media_info, this binds no index stream and parses no thumbnail, but runs the
// second operation with arg. get_video_file_info passes the first part's context there.
int fmt_get_media_info_fmt(const FMT_DESC* fmt, void* media, mw_arg arg, mw_arg src_stream) {
  FMT_STREAM_BIND* src = src_bind(media);
  if (src == nullptr) return 0;
  mw_arg handle = 0;
  src->ops = stream_table(src_stream);
  src->handle = &handle;
  int r = -1;
  if (fmt != nullptr)
    r = parse_with(fmt, media, true, arg, "fmt_get_media_info() fmt->open fail",
                   "fmt_get_media_info() fmt->close fail");
  mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&handle), 0);
  src->handle = nullptr;
  return r;
}

int get_video_file_info(const char16_t* name, const FMT_DESC* fmt, MEDIA_FILE_INFO* info, mw_arg stream,
                        mw_arg index_stream) {
  FMT_MOVIE_CTX* mc = fmt_get_movie_context(name);
  if (mc == nullptr || info == nullptr) return -1;
  parsed_ok(fmt, mc, mc->parsed, stream, index_stream);
  if (mc->valid == 0) {
    printk("Not a valid Video");
    return -1;
  }
  fill_movie(mc, info);
  // The further parts of a split recording on the root drive.
  const int drive = drive_index(name);
  // For a name outside the root drive the record is already complete with that one file's values.
  if (drive < 0 || drive != mw_get_root()) return 0;
  DMF_ID_PARAM id{static_cast<uint32_t>(drive), 2};
  // The DMF's parameter blocks are words: {root type, name} and {root type,
  // name, out, unused, part}.
  const mw_arg creq[2] = {2, mw_arg_of(name)};
  const int parts = mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NUM, mw_arg_of(&id), mw_arg_of(creq));
  // Part 0 is the file already counted, so three parts of 600000 ms add two and give 1800000. An
  // error or a count of 1 skips the loop.
  for (int n = 1; n < parts; ++n) {
    char16_t part[FMT_NAME_UNITS + 1] = {};
    const mw_arg nreq[5] = {2, mw_arg_of(name), mw_arg_of(part), 0, static_cast<mw_arg>(n)};
    // A name that cannot be had ends the sum and still returns 0, whereas a part that is not valid
    // fails the whole call.
    if (mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NAME, mw_arg_of(&id), mw_arg_of(nreq)) != 0) break;
    part[FMT_NAME_UNITS] = 0;
    FMT_MOVIE_CTX* pc = fmt_get_movie_context(part);
    if (pc == nullptr) return -1;
    if (pc->parsed == 0) fmt_get_media_info_fmt(fmt, pc, mw_arg_of(mc), stream);
    if (pc->valid == 0) {
      printk("Not a valid Video");
      return -1;
    }
    info->movie.duration += pc->info.duration;
  }
  return 0;
}

int get_list_file_info(const FMT_FILE_INFO_REQ* req) {
  if (req == nullptr || req->info == nullptr || req->name == nullptr) return -1;
  MEDIA_FILE_INFO* info = req->info;
  // The type is an input: the caller sets it before the call, and it selects both the cache pool
  // and the part of the record that is filled.
  switch (info->type) {
    case MEDIA_TYPE_MOVIE: return get_video_file_info(req->name, req->fmt, info, req->stream, 0);
    case MEDIA_TYPE_IMAGE: {
      FMT_IMAGE_CTX* ic = fmt_get_image_context(req->name);
      if (ic == nullptr) return -1;
      parsed_ok(req->fmt, ic, ic->parsed, req->stream, 0);
      if (ic->valid == 0) {
        printk("Not a valid JPEG");
        return -1;
      }
      auto& m = info->image;
      const FMT_IMAGE_INFO& s = ic->info;
      m.width = s.width;
      m.height = s.height;
      // This pointer and m.ctx lead into the cache entry and are not copies, so they hold only
      // until the entry is reused or cleared.
      m.data = s.data;
      m.byte1 = s.byte1;
      m.sizes_agree = s.size_a == s.size_b ? 1 : 0;
      m.word_zero = s.word == 0 ? 1 : 0;
      m.byte2 = s.byte2;
      std::memcpy(m.exif, s.exif, sizeof m.exif);
      m.value = s.value;
      m.ctx = ic;
      return 0;
    }
    case MEDIA_TYPE_AUDIO: {
      FMT_AUDIO_CTX* ac = fmt_get_audio_context(req->name);
      if (ac == nullptr) return -1;
      parsed_ok(req->fmt, ac, ac->parsed, req->stream, 0);
      if (ac->valid == 0) {
        printk("Not a valid audio file");
        return -1;
      }
      // A file can be parsed and valid and still be refused here, before anything is written to
      // the record.
      if (audio_dec_type_supported(ac->info.type) != 0) {
        printk("get_audio_file_info(): Detect the type %d is not supported by audio decoder",
               static_cast<int>(ac->info.type));
        return -1;
      }
      info->audio.type = ac->info.type;
      std::memcpy(info->audio.words, ac->info.words, sizeof info->audio.words);
      info->audio.bytes[0] = ac->info.bytes[0];
      info->audio.bytes[1] = ac->info.bytes[1];
      return 0;
    }
    case MEDIA_TYPE_PLAYLIST: return get_plist_file_info(req->name, req->stream, info);
    default: return -1;
  }
}

namespace {

// The image context of a JPEG with a device-setting tag, parsed when needed.
FMT_IMAGE_CTX* dev_settings_ctx(const char16_t* name, const FMT_DESC* fmt, mw_arg stream) {
  FMT_IMAGE_CTX* ic = name == nullptr ? nullptr : fmt_get_image_context(name);
  if (ic != nullptr && ic->parsed == 0) fmt_get_media_info(fmt, ic, stream, 0);
  if (ic == nullptr || ic->valid == 0 || ic->dvcset_len == 0) {
    printk("Not a valid JPEG or no devicesettingdescription tag");
    return nullptr;
  }
  return ic;
}

}  // namespace

int fmt_jpeg_has_dev_settings(const char16_t* name, const FMT_DESC* fmt, mw_arg stream) {
  const FMT_IMAGE_CTX* ic = dev_settings_ctx(name, fmt, stream);
  // The mask keeps the length from turning negative, so it cannot be taken for the -1 of a missing
  // tag.
  return ic == nullptr ? -1 : static_cast<int>(ic->dvcset_len & 0x7fffffffu);
}

int fmt_jpeg_read_dev_settings(const char16_t* name, void* buf, uint32_t size, const FMT_DESC* fmt, mw_arg stream) {
  if (buf == nullptr) return -1;
  const FMT_IMAGE_CTX* ic = dev_settings_ctx(name, fmt, stream);
  const STREAM_DESC* s = stream_table(stream);
  if (ic == nullptr || s == nullptr || s->open == nullptr || s->seek == nullptr || s->read == nullptr) return -1;
  STREAM_CONTEXT* h = stream_context_get();
  if (h == nullptr) return -1;
  // A tag of 200 bytes read into a buffer of 64 gives its first 64 bytes and still returns 0; the
  // caller can get the full length from fmt_jpeg_has_dev_settings.
  const uint32_t n = ic->dvcset_len < size ? ic->dvcset_len : size;
  int r = -1;
  if (s->open(h, name, u"rb") == 0) {
    // A short read counts as a failure, and the buffer may then be partly written. The stream is
    // closed either way.
    if (s->seek(h, ic->dvcset_pos, 0) == 0 && s->read(h, n, buf) == static_cast<int>(n)) r = 0;
    if (s->close != nullptr) s->close(h);
  }
  stream_context_release(h);
  return r;
}
