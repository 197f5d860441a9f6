// The application's playback layer (see app_pback.h).
#include "src/app/pback/app_pback.h"

#include <cstring>

#include "kernel.h"
#include "src/app/framework/app_util.h"
#include "src/app/framework/app_pipe.h"
#include "src/arch/arch.h"
#include "src/img/manager/app_img.h"
#include "src/base/app_log.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/exif/exif_image.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_sound.h"
#include "src/mw/player/plyr_thumb.h"
#include "src/mw/system/mw_system.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// Turns the application's file names and numeric commands into requests to the player's photo,
// sound, video and thumbnail pipes. app_pback_open finds the format index and media kind of a
// name, checks through the format cache that its headers parse as valid, then hands a block from
// the player's pool to the pipe of that kind. Later commands and time queries use the pipe that
// exists by then. Picture queries share one parse record, g_image, so each new parse overwrites
// the last result. The thumbnail source and no-correlated flags steer an open and must be set
// before it.
APP_PBACK_SEEN g_seen;
// The last name given to app_pback_open, stored before its path or format is checked, so a refused
// file is remembered too. A null name leaves the previous one in place.
char16_t g_opened[64];
// While this is not 0, app_pback_open opens a movie itself and not its thumbnail companion. Its
// setter ignores 0, so going back takes app_pback_clear_thumb_source or app_pback_reset.
uint8_t g_thumb_source;
uint8_t g_mosaic_base;
// Blocks the switch to the thumbnail companion just as a thumbnail source does, but its setter
// accepts 0 and so can also lift the block.
uint8_t g_no_correlated;

// The log takes 8-bit text, so units from 0x80 up become '?': 0xe9 is logged as '?', 0x41 as 'A'.
// At most 63 characters are copied, which keeps the final zero of the buffer; a null name logs as
// empty.
void log_name(const char* fn, const char16_t* name) {
  char text[64] = {};
  for (uint32_t i = 0; name && name[i] && i + 1 < sizeof text; ++i)
    text[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  app_dbg_printf(APP_DBG_FUNC, "%s(%s)", fn, text);
}

// Each letter may be in either case, so "RomFS" matches as well. What follows the fifth letter is
// not looked at. A name shorter than five units fails at its terminator, before anything behind it
// is read.
bool romfs_name(const char16_t* n) {
  static const char16_t kUp[] = u"ROMFS", kLow[] = u"romfs";
  for (int i = 0; i < 5; ++i)
    if (n[i] != kUp[i] && n[i] != kLow[i]) return false;
  return true;
}

// A video pipe command with its result (0x30000 added, then 0xc0001201).
int video_cmd(int32_t pipe, uint32_t code, uint32_t param) {
  QMV_player_cmd(code | uint32_t(PLYR_CODE_WAIT) | uint32_t(PLYR_CODE_RESULT), mw_arg(pipe), param);
  return QMV_player_cmd(PLYR_FUNC_RESULT, mw_arg(pipe), 0);
}

// The movie context of a name parsed with the format (NULL when the cache
// has none).
FMT_MOVIE_CTX* parsed_movie(const char16_t* name, int fmt_index) {
  // The context belongs to the format cache, and its parsed flag lets a second request for the
  // same name skip the header parse. A context that comes back may still describe an unusable
  // movie, so callers test valid themselves.
  FMT_MOVIE_CTX* mc = nullptr;
  if (QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(name)) != 0 || mc == nullptr) return nullptr;
  if (!mc->parsed) {
    const FMT_DESC* impl = nullptr;
    QMV_format_cmd(MW_FMT_GET, mw_arg(fmt_index), mw_arg_of(&impl));
    // The file stream is given twice, once for each stream word of the request. impl is only
    // borrowed: the MW_FMT_CLEAR after the parse pairs with the MW_FMT_GET before it.
    FMT_MEDIA_INFO_REQ rq{impl, mc, mw_arg(app_util_handles.fio_stream), mw_arg(app_util_handles.fio_stream)};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
    QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&impl), 0);
  }
  return mc;
}

// A movie and its further segments are parsed and valid.
bool movie_playable(const char16_t* name, int fmt_index) {
  FMT_MOVIE_CTX* mc = parsed_movie(name, fmt_index);
  if (mc == nullptr || !mc->valid) return false;
  // A negative root is sent as 0, since the field is unsigned and -1 would otherwise turn into
  // 0xffffffff.
  const DMF_ID_PARAM h{uint32_t(mw_get_root() < 0 ? 0 : mw_get_root()), 2};
  const mw_arg sq[2] = {2, mw_arg_of(name)};
  const int segs = mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NUM, mw_arg_of(&h), mw_arg_of(sq));
  // Counting starts at 1 because the name itself is segment 0 and was checked above. With three
  // segments, 1 and 2 are looked up and parsed with the same format index; with one segment, or a
  // negative answer, the loop does not run and the movie counts as playable.
  for (int i = 1; i < segs; ++i) {
    char16_t seg[64] = {};
    const mw_arg nq[5] = {2, mw_arg_of(name), mw_arg_of(seg), 64, mw_arg(i)};
    if (mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NAME, mw_arg_of(&h), mw_arg_of(nq)) < 0) return false;
    FMT_MOVIE_CTX* sc = parsed_movie(seg, fmt_index);
    if (sc == nullptr || !sc->valid) return false;
  }
  return true;
}

// The player's open block for a pipe (waited for its output when it is not
// in PLAY): the name copied into a 128-byte block and the seven words
// {name, open word, two stream words, input stream, format, media}. false
// when a block cannot be had.
bool open_block(int32_t pipe, const char16_t* file, uint32_t open_word, uint32_t stream_words, int fmt_index,
                uint32_t media, void** out, const void* disp = nullptr) {
  if (QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) != 0) QMV_player_cmd(PLYR_FUNC_WAIT_VOUT, mw_arg(pipe), 0);
  void* copy = nullptr;
  void* blk = nullptr;
  // 128 bytes are 64 UTF-16 units, so the 63 copied below leave a zero unit at the end of the
  // cleared block. The copy comes from the player's pool because the open block refers to the name
  // by bus address, and the caller's string may be a local array.
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, 128, mw_arg_of(&copy)) != 0 || copy == nullptr) return false;
  // The block grows from seven words (28 bytes) to eight (32 bytes) when display parameters come
  // along. If it cannot be had, the name copy is given back here, as no command will carry it to
  // the player.
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, disp ? 32 : 28, mw_arg_of(&blk)) != 0 || blk == nullptr) {
    plyr_mpl_free(copy);
    return false;
  }
  std::memset(copy, 0, 128);
  wstr_ncpy(static_cast<char16_t*>(copy), file, 63);
  auto* w = static_cast<uint32_t*>(blk);
  w[0] = dram_bus(copy);
  w[1] = open_word;
  w[2] = w[3] = stream_words;
  w[4] = uint32_t(app_util_handles.fio_stream);
  w[5] = uint32_t(fmt_index);
  w[6] = media;
  if (disp) w[7] = dram_bus(disp);  // the photo open with display parameters
  *out = blk;
  return true;
}

// A picture or a sound is playable: its format-cache context (0xb3001103
// image, 0xb3001104 sound) parsed through the file stream when it is not
// yet, and valid.
bool cached_playable(uint32_t code, const char16_t* name, int fmt_index) {
  void* ctx = nullptr;
  if (QMV_format_cmd(code, mw_arg_of(&ctx), mw_arg_of(name)) != 0 || ctx == nullptr) return false;
  const bool image = code == MW_FMT_IMAGE_CONTEXT;
  // The cache hands out an untyped pointer whose real type follows from the code asked for, so
  // both flags are read through the matching cast. It is a lambda, not a stored value, so that it
  // reads the context itself when called.
  auto parsed = [&] {
    return image ? static_cast<FMT_IMAGE_CTX*>(ctx)->parsed : static_cast<FMT_AUDIO_CTX*>(ctx)->parsed;
  };
  if (!parsed()) {
    const FMT_DESC* impl = nullptr;
    QMV_format_cmd(MW_FMT_GET, mw_arg(fmt_index), mw_arg_of(&impl));
    FMT_MEDIA_INFO_REQ rq{impl, ctx, mw_arg(app_util_handles.fio_stream), mw_arg(app_util_handles.fio_stream)};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
    QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&impl), 0);
  }
  return (image ? static_cast<FMT_IMAGE_CTX*>(ctx)->valid : static_cast<FMT_AUDIO_CTX*>(ctx)->valid) != 0;
}

// A sound file on the sound pipe (0xc0011425 with the six-word block; open
// mode 2 also starts it): 0, -1.
int sound_open(const char16_t* file, uint32_t mode, int fmt_index) {
  // The pipe is created on the first use, so opening a sound needs no earlier set-up call. Unlike
  // open_block, this path does not look at the pipe's state before it asks for the blocks.
  const int32_t pipe = app_create_plyr_sound_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pb_open: app_create_plyr_sound_pipe fail");
    return -1;
  }
  void* copy = nullptr;
  void* blk = nullptr;
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, 128, mw_arg_of(&copy)) != 0 || copy == nullptr) return -1;
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, sizeof(plyr_sound_open_blk_t), mw_arg_of(&blk)) != 0 || blk == nullptr) {
    plyr_mpl_free(copy);
    return -1;
  }
  std::memset(copy, 0, 128);
  wstr_ncpy(static_cast<char16_t*>(copy), file, 63);
  auto* b = static_cast<plyr_sound_open_blk_t*>(blk);
  const uint32_t s = uint32_t(app_util_handles.fio_stream);
  *b = plyr_sound_open_blk_t{dram_bus(copy), s, s, uint32_t(fmt_index), MEDIA_TYPE_AUDIO, s};
  QMV_player_cmd(uint32_t(PLYR_SOUND_OPEN) | uint32_t(PLYR_CODE_WAIT), mw_arg(pipe), mw_arg(dram_bus(blk)));
  // Only the low half of mode selects the start: 0x00010002 masks to 2 and plays. The play command
  // waits too and is sent after the open, because it acts on the file just opened.
  if ((mode & 0xffff) == 2) QMV_player_cmd(uint32_t(PLYR_SOUND_PLAY) | uint32_t(PLYR_CODE_WAIT), mw_arg(pipe), 0);
  return 0;
}

// An image on the photo pipe (0xc000142e with the seven-word block): 0,
// -1 when the pipe or a block cannot be had.
int photo_open(const char16_t* file, uint32_t mode, int fmt_index) {
  const int32_t pipe = app_create_plyr_photo_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pb_open:app_create_plyr_photo_pipe fail");
    return -1;
  }
  void* blk = nullptr;
  // The whole mode word travels on as the block's open word, upper half included, whereas the
  // sound and video opens look at the low half for their start action.
  if (!open_block(pipe, file, mode, uint32_t(app_util_handles.fio_stream), fmt_index, MEDIA_TYPE_IMAGE, &blk))
    return -1;
  QMV_player_cmd(PLYR_PHOTO_OPEN, mw_arg(pipe), mw_arg_of(blk));
  return 0;
}

// A picture's width and height: the EXIF demultiplexer's parse of its
// headers (no picture data is read) through the file stream. The image
// context of the format cache is not the demultiplexer's record, so the
// parse gets its own (one, the application main task's).
exif_image_t g_image;

// The parse of the picture's headers into g_image: false when it fails or
// the picture is not valid.
bool parse_image(const char16_t* name, int fmt_index) {
  // Clearing the record first keeps sizes, positions and the valid flag of an earlier picture from
  // showing through when this parse stops early.
  exif_image_t& im = g_image;
  std::memset(&im, 0, sizeof im);
  im.kind = FMT_KIND_IMAGE;
  wstr_ncpy(im.file_name, name, EXIF_NAME_UNITS - 1);
  const STREAM_DESC* sd = nullptr;
  const FMT_DESC* fmt = nullptr;
  FMT_CONTEXT* fc = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, mw_arg(app_util_handles.fio_stream), mw_arg_of(&sd)) != 0 || sd == nullptr)
    return false;
  if (QMV_format_cmd(MW_FMT_GET, mw_arg(fmt_index), mw_arg_of(&fmt)) != 0 || fmt == nullptr) return false;
  STREAM_CONTEXT* sc = stream_context_get();
  // Two contexts are needed, and either may be unavailable. The stream context is released only if
  // it was obtained, and the format descriptor taken above is given back on this path as well.
  if (sc == nullptr || mw_format_func(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0) != 0 || fc == nullptr) {
    if (sc) stream_context_release(sc);
    QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
    return false;
  }
  im.p_source = sd;
  im.source = sc;
  fc->kind = FMT_KIND_IMAGE;
  fc->media = &im;
  fc->inst = nullptr;
  bool ok = false;
  // close is called only after a successful open, and a failing close turns a good parse into a
  // failure. A format without a process routine also gives false, because nothing could have
  // filled the record.
  if (fmt->open && fmt->open(fc) == 0) {
    ok = fmt->process && fmt->process(fc, 0, 0, 0) == 0 && im.valid;  // mode 0: the parse only
    if (fmt->close && fmt->close(fc) != 0) ok = false;
  }
  // The contexts go back only after close, which still works on them. The two pointers in g_image
  // are then cleared, as the record outlives what they point to.
  mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(fc), 0);
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
  stream_context_release(sc);
  im.p_source = nullptr;
  im.source = nullptr;
  return ok;
}

// The reference is bound before the parse but read after it, so it shows the new picture. A width
// or height of 0 is refused, which spares callers a division by zero when they compute a scale.
int image_info(const char16_t* name, int fmt_index, APP_PBACK_MEDIA_INFO* info) {
  const exif_image_t& im = g_image;
  if (!parse_image(name, fmt_index) || im.primary.width == 0 || im.primary.height == 0) return -1;
  info->type = MEDIA_TYPE_IMAGE;
  info->width = im.primary.width;
  info->height = im.primary.height;
  info->file_size = im.file_size;
  return 0;
}

}  // namespace

extern "C" {

// Returns 0 or the player's result on success and -1 for a null name, a ROMFS path, a playlist
// that fails, an invalid file or a pipe or block that cannot be had. The low half of mode is the
// start action; the upper half goes into the lookup of a correlated file.
int app_pback_open(const char16_t* name, uint32_t mode) {
  if (name == nullptr) return -1;
  log_name("app_pback_open", name);
  wstr_ncpy(g_opened, name, 63);
  if (romfs_name(name)) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_open() cannot support ROMF:\\... now. please change to Z:\\...");
    return -1;
  }
  int kind = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(name));
  char16_t first[64] = {};
  const char16_t* file = name;
  // A playlist is judged by its first entry: format, media kind and validity below are those of
  // that file. The list is opened, asked and closed in this order, and a failure at any step ends
  // the open with -1.
  if (kind == MEDIA_TYPE_PLAYLIST) {
    int32_t mark = 0;
    const mw_arg rq[3] = {mw_arg_of(first), 64, mw_arg_of(&mark)};  // {name out, 64, index out}
    if (QMV_plist_cmd(MW_PLIST_OPEN, mw_arg_of(name), mw_arg(app_util_handles.fio_stream)) < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pback_open: Cannot open plist");
      return -1;
    }
    if (QMV_plist_cmd(MW_PLIST_FIRST_MARK, mw_arg_of(rq), 0) < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pback_open: Cannot get plist 1st file");
      return -1;
    }
    if (QMV_plist_cmd(MW_PLIST_CLOSE, mw_arg_of(name), 1) < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pback_open: Cannot close plist");
      return -1;
    }
    file = first;
  }
  int fmt_index = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&fmt_index, &media};
  // A failed search may have written to media already, so the kind is reset and cannot be taken
  // for a match.
  if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(file)) != 0) media = 0;
  // While the thumbnail page is up, a movie opens its thumbnail companion
  // (the correlated file of the DCF object) unless told otherwise.
  char16_t correlated[64] = {};
  // The cheap flag tests come first, and the pipe's existence is tested before its state is asked
  // for. The companion replaces the movie only when the lookup answers something other than -1 and
  // the name is not empty; otherwise the movie itself is opened.
  if (media == MEDIA_TYPE_MOVIE && g_thumb_source == 0 && g_no_correlated == 0 && app_plyr_thumb_pipe() >= 0 &&
      QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(app_plyr_thumb_pipe()), 0) == PLYR_THUMB_STATE_MULTI) {
    const DMF_ID_PARAM h{uint32_t(mw_get_root() < 0 ? 0 : mw_get_root()), 2};
    const mw_arg cq[5] = {6, mw_arg_of(correlated), 64, mw_arg_of(file), mw_arg(mode >> 16)};
    if (mw_dmf_cmd(DMF_DCF_GET_COR_FILE, mw_arg_of(&h), mw_arg_of(cq)) != -1 && correlated[0] != 0) {
      file = correlated;
      // The companion may be of another format than the movie, so index and kind are found again;
      // the checks below then apply to the companion.
      if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(file)) != 0) media = 0;
    }
  }
  if (media == MEDIA_TYPE_IMAGE || media == MEDIA_TYPE_AUDIO) {
    // Validity is settled before a pipe is created, so a broken file does not reach the player.
    if (!cached_playable(media == MEDIA_TYPE_IMAGE ? MW_FMT_IMAGE_CONTEXT : MW_FMT_AUDIO_CONTEXT, file, fmt_index)) {
      app_dbg_printf(APP_DBG_ERR, "app_pback_open: Media is not valid");
      return -1;
    }
    return media == MEDIA_TYPE_IMAGE ? photo_open(file, mode, fmt_index) : sound_open(file, mode, fmt_index);
  }
  if (media != MEDIA_TYPE_MOVIE) return -1;
  if (!movie_playable(file, fmt_index)) return -1;
  const int32_t pipe = app_create_plyr_video_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pb_open: app_create_plyr_video_pipe fail");
    return -1;
  }
  // The stream objects are not carried (the player reads through the
  // stream by its id, word 4).
  void* blk = nullptr;
  // For a playlist the player gets the list's own name, although the checks ran on its first
  // entry. Any other name passes as file, which may be the companion by now.
  if (!open_block(pipe, kind == MEDIA_TYPE_PLAYLIST ? name : file, 0, 0, fmt_index, uint32_t(media), &blk)) return -1;
  QMV_player_cmd(uint32_t(PLYR_CMD_OPEN) | uint32_t(PLYR_CODE_WAIT), mw_arg(pipe), mw_arg_of(blk));
  // 1 pauses right after the open and 2 plays forward, with the same parameter 0x100 as command
  // 0x12d. For other values no start command follows and 0 is returned.
  const uint32_t m = mode & 0xffff;
  if (m == 1) return video_cmd(pipe, PLYR_CMD_PAUSE, 0);
  if (m == 2) return video_cmd(pipe, PLYR_CMD_FWD, 0x100);
  return 0;
}

// A playlist, or a file whose kind is not picture, gives 0 with nothing opened, so 0 alone does
// not prove that a picture is on its way. The name is not recorded for app_pback_opened, and the
// headers are not checked here as app_pback_open does.
int app_pback_open_with_display(uint8_t mode, uint32_t value1, uint32_t value2, uint32_t value3, const char16_t* name,
                                uint32_t open_mode) {
  if (name == nullptr) return -1;
  log_name("app_pback_open_with_display", name);
  if (romfs_name(name)) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_open() cannot support ROMF:\\... now. please change to Z:\\...");
    return -1;
  }
  int kind = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(name));
  if (kind == MEDIA_TYPE_PLAYLIST) return 0;
  int fmt_index = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&fmt_index, &media};
  if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0) return -1;
  if (media != MEDIA_TYPE_IMAGE) return 0;  // only a picture is opened this way
  const int32_t pipe = app_create_plyr_photo_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pb_open:app_create_plyr_photo_pipe fail");
    return -1;
  }
  // The display parameter record: one for the system, in the player's
  // pool (the photo player reads it by its bus address), kept for good.
  static plyr_photo_disp_t* disp = nullptr;
  // The record is allocated once and then reused, so repeated opens do not use up the pool. If the
  // allocation fails the pointer stays null, and the next call tries again.
  if (disp == nullptr) {
    void* b = nullptr;
    if (QMV_player_cmd(PLYR_CMD_GET_MPL, sizeof(plyr_photo_disp_t), mw_arg_of(&b)) != 0 || b == nullptr) return -1;
    disp = static_cast<plyr_photo_disp_t*>(b);
  }
  *disp = plyr_photo_disp_t{};
  // All fields are set before the open command is sent, since the block passes the record by
  // address and not by value. The signed casts let negative positions arrive in the unsigned
  // arguments.
  disp->mode = mode;
  disp->x = int32_t(value1);
  disp->y = int32_t(value2);
  disp->zoom = int32_t(value3);
  void* blk = nullptr;
  if (!open_block(pipe, name, open_mode, uint32_t(app_util_handles.fio_stream), fmt_index, MEDIA_TYPE_IMAGE, &blk,
                  disp))
    return -1;
  QMV_player_cmd(PLYR_PHOTO_OPEN_DISP, mw_arg(pipe), mw_arg_of(blk));
  return 0;
}

const char16_t* app_pback_opened(void) { return g_opened; }

// info is cleared before the search, so fields that a kind does not supply read 0: a picture has
// no duration, frame count or fps. A movie of width 0 is refused.
int app_pback_get_media_info(const char16_t* name, APP_PBACK_MEDIA_INFO* info) {
  if (name == nullptr || info == nullptr) return -1;
  *info = APP_PBACK_MEDIA_INFO{};
  int fmt_index = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&fmt_index, &media};
  if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0) return -1;
  if (media == MEDIA_TYPE_IMAGE) return image_info(name, fmt_index, info);
  if (media != MEDIA_TYPE_MOVIE) return -1;
  const FMT_MOVIE_CTX* mc = parsed_movie(name, fmt_index);
  if (mc == nullptr || !mc->valid || mc->info.width == 0) return -1;
  info->type = MEDIA_TYPE_MOVIE;
  info->width = mc->info.width;
  info->height = mc->info.height;
  info->duration = mc->info.duration;
  info->frames = mc->frame_count;
  info->file_size = mc->file_size;
  // Adding half the divisor rounds to the nearest whole rate. With a time scale of 30000 and 1001
  // ticks per frame, (30000 + 500) / 1001 gives 30, where plain division would give 29. Without
  // ticks per frame the rate stays 0.
  if (mc->ticks_per_frame) info->fps = (mc->time_scale + mc->ticks_per_frame / 2) / mc->ticks_per_frame;
  info->scan = mc->info.value2;
  info->not_cavlc = mc->info.byte1;
  return 0;
}

// Each call is recorded in g_seen first, even when no pipe takes the command. The pipes are looked
// up and not created here, so a command without a running player has no effect and returns 0.
int app_pback_cmd(uint32_t cmd, uint32_t arg) {
  g_seen.cmd = cmd;
  g_seen.arg = arg;
  ++g_seen.count;
  // The photo pipe takes the screens' stop (parameter 0).
  const int32_t photo = app_plyr_photo_pipe();
  // A stop with parameter 0 goes to a photo pipe whose state is above 0, and control then falls
  // through: an active video pipe gets the same stop from the table below.
  if (cmd == 0x130 && arg == 0 && photo >= 0 && QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(photo), 0) > 0)
    QMV_player_cmd(uint32_t(PLYR_PHOTO_STOP) | uint32_t(PLYR_CODE_WAIT), mw_arg(photo), 0);
  const int32_t pipe = app_plyr_video_pipe();
  if (pipe < 0 || QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) <= 0) return 0;
  switch (cmd) {
    case 0x12d: return video_cmd(pipe, PLYR_CMD_FWD, 0x100);
    case 0x12f: return video_cmd(pipe, PLYR_CMD_STEP, arg);
    case 0x130: return video_cmd(pipe, PLYR_CMD_STOP, arg);
    case 0x136: return video_cmd(pipe, PLYR_CMD_FWD, arg);
    case 0x137: return video_cmd(pipe, PLYR_CMD_BWD, arg);
    case 0x138: return video_cmd(pipe, PLYR_CMD_PAUSE, arg);
    case 0x140: return video_cmd(pipe, PLYR_CMD_SEEK, arg);
    case 0x142: return video_cmd(pipe, PLYR_CMD_SEEK_SEG, arg);
    default: return 0;  // nothing is sent for a command outside the table
  }
}

// kind starts at 0, so 0 is returned if the lookup writes nothing. The lookup works from the name,
// without the demultiplexer search that the opens use.
int app_pback_get_file_kind(const char16_t* name) {
  int kind = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(name));
  return kind;
}

// Milliseconds, as PLYR_FUNC_PLAY_TIME answers them. No pipe, a state of 0 or below and a negative
// answer all give 0, the same as the very start of a movie.
uint32_t pback_get_play_time(void) {
  const int32_t pipe = app_plyr_video_pipe();
  if (pipe < 0 || QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) <= 0) return 0;
  const int ms = QMV_player_cmd(PLYR_FUNC_PLAY_TIME, mw_arg(pipe), 0);
  return ms < 0 ? 0 : uint32_t(ms);
}

int pback_get_plist_seg(uint32_t ms, char16_t* name) {
  const int32_t pipe = app_plyr_video_pipe();
  if (pipe < 0) return -1;
  // Segment starts are compared in units of 1/90 ms, so 1000 ms becomes 90000. The product is 64
  // bits wide because 32 bits would overflow from 47,721,859 ms, about 13 hours.
  const uint64_t t = uint64_t(ms) * 90;
  uint32_t i = 0;
  for (;; ++i) {
    uint64_t start = 0;
    const mw_arg q[2] = {mw_arg(i + 1), mw_arg_of(&start)};
    // The search asks for the start of the segment after i and stops when there is none or when it
    // is not before t. With starts 0, 90000 and 180000, 1500 ms is 135000: segment 1 starts
    // earlier, segment 2 does not, so i is 1. A time exactly on a start stays with the segment
    // before it.
    if (QMV_player_cmd(PLYR_FUNC_SEG_START, mw_arg(pipe), mw_arg_of(q)) < 0 || start == ~0ull || start >= t) break;
  }
  const mw_arg q[2] = {mw_arg(i), mw_arg_of(name)};
  QMV_player_cmd(PLYR_FUNC_SEG_NAME, mw_arg(pipe), mw_arg_of(q));
  return int(i);
}

// Creates the video pipe when needed, so it can be called before a movie is opened. handler is
// passed on unchanged, and the player's own result is returned.
int pback_get_video_demux(uintptr_t handler) {
  const int32_t pipe = app_create_plyr_video_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pback_get_video_demux: app_create_plyr_video_pipe fail");
    return -1;
  }
  return QMV_player_cmd(PLYR_FUNC_DEMUX_SPEED, mw_arg(pipe), handler);
}

int pback_config_audio_out_mode(uint32_t mode) {
  const int32_t pipe = app_create_plyr_video_pipe();
  if (pipe < 0) {
    app_dbg_printf(APP_DBG_ERR, "pback_config_audio_out_mode: app_create_plyr_video_pipe fail");
    return -1;
  }
  // The player's answer is reduced to two values: below 0 becomes -1, anything else 0.
  return QMV_player_cmd(PLYR_FUNC_AUDIO_OUT, mw_arg(pipe), mode) < 0 ? -1 : 0;
}

int pback_yuv_to_yuv(void) {
  app_dbg_printf(APP_DBG_INFO,
                 "yuv_to_yuv is not supported. Please use CSC in display module to do color space conversion.");
  return 0;
}

namespace {

// The pipe of a pass-through setting, created when it is not there yet
// (-1 with the operation's line when that fails).
int32_t pipe_for(const char* fn, int32_t (*create)(void), const char* create_name) {
  const int32_t pipe = create();
  if (pipe < 0) app_dbg_printf(APP_DBG_ERR, "%s: %s fail", fn, create_name);
  return pipe;
}
int32_t sound_pipe(const char* fn) { return pipe_for(fn, app_create_plyr_sound_pipe, "app_create_plyr_sound_pipe"); }
int32_t photo_pipe(const char* fn) { return pipe_for(fn, app_create_plyr_photo_pipe, "app_create_plyr_photo_pipe"); }
int32_t thumb_pipe(const char* fn) { return pipe_for(fn, app_create_plyr_thumb_pipe, "app_create_plyr_thumb_pipe"); }

// A negative pipe gives -1 without reaching the player. This lets the settings below nest the pipe
// lookup in the call and leave the error line to pipe_for.
int send(int32_t pipe, uint32_t code, mw_arg param) {
  return pipe < 0 ? -1 : QMV_player_cmd(code, mw_arg(pipe), param);
}

// The thumbnail player's open-failure or stop picture, with the file
// stream it is read through ({name, word} is what the player reads).
int thm_fn(const char* fn, uint32_t code, const char16_t* image) {
  const int32_t pipe = thumb_pipe(fn);
  const mw_arg rq[2] = {mw_arg_of(image), mw_arg(app_util_handles.fio_stream)};
  return send(pipe, code, mw_arg_of(rq));
}

}  // namespace

int pback_set_sound_time_thd(uint32_t value) {
  return send(sound_pipe("pback_set_sound_time_thd"), PLYR_FUNC_SOUND_THD, value);
}

int pback_reg_postproc(uintptr_t impl) {
  return send(photo_pipe("pback_reg_postproc"), PLYR_PHOTO_POSTPROC_REG, mw_arg(impl));
}

// Describes two pictures to the image layer, the rescaled one (out[1]) first and the decoded
// source second. The order matters to the caller, as only the result of the second call is
// returned.
int pback_photo_postproc(const plyr_photo_pic_t* pic) {
  if (pic == nullptr) return -1;
  // Words 2-5 of the record: pitch, height, luma, chroma (the first is the
  // receiver's and not read).
  uint32_t rescaled[5] = {0, pic->out[1].pitch, pic->out[1].height, pic->out[1].y, pic->out[1].uv};
  app_img_set_buffer_info(mw_arg_of(rescaled));
  uint32_t decoded[5] = {0, pic->src.pitch, pic->src.height, pic->src.y, pic->src.uv};
  return app_img_set_buffer_info(mw_arg_of(decoded));
}

uintptr_t pback_photo_postproc_record(void) {
  // The record is static because the returned integer is its address, which must stay good after
  // this call. It is the form in which pback_reg_postproc takes its argument.
  static const plyr_photo_postproc_t kRecord = {pback_photo_postproc};
  return reinterpret_cast<uintptr_t>(&kRecord);
}

// enable picks the command, with any value but 0 switching on; the slot is sent as the parameter
// in both cases.
int pback_enable_postproc(uint32_t slot, uint32_t enable) {
  return send(photo_pipe("pback_enable_postproc"), enable ? PLYR_PHOTO_POSTPROC_ON : PLYR_PHOTO_POSTPROC_OFF, slot);
}

int app_pback_config_thm_fast_mode(uint32_t value) {
  const int32_t pipe = thumb_pipe("app_pback_config_thm_fast_mode");
  if (pipe < 0) return -1;
  // {0, parameter, where the instance and value follow, instance, value}:
  // the player's set reads the instance and the value behind the third word.
  mw_arg rec[5] = {0, PLYR_PARAM_THM_MODE, 0, mw_arg(pipe), value};
  rec[2] = mw_arg_of(&rec[2]);
  return QMV_system_cmd(MW_SYS_MODULE_SET, mw_arg(mw_module_cells[MW_CELL_PLAYER]), mw_arg_of(rec));
}

// Uses the record layout of app_pback_config_thm_fast_mode with another parameter number. The
// third word points at itself, so the pipe and the delay are the two words after it. The value is
// passed unscaled.
int app_pback_config_thm_motion_delay(uint32_t ms) {
  const int32_t pipe = thumb_pipe("app_pback_config_thm_motion_delay");
  if (pipe < 0) return -1;
  mw_arg rec[5] = {0, PLYR_PARAM_THM_11, 0, mw_arg(pipe), ms};
  rec[2] = mw_arg_of(&rec[2]);
  return QMV_system_cmd(MW_SYS_MODULE_SET, mw_arg(mw_module_cells[MW_CELL_PLAYER]), mw_arg_of(rec));
}

int app_pback_set_thm_fail_fn(const char16_t* image) {
  return thm_fn("app_pback_set_thm_fail_fn", PLYR_THUMB_OPEN_IMAGE, image);
}

int app_pback_set_thm_stop_fn(const char16_t* image) {
  return thm_fn("app_pback_set_thm_stop_fn", PLYR_THUMB_STOP_IMAGE, image);
}

int app_pback_trigger_thm_stop(void) { return send(thumb_pipe("app_pback_trigger_thm_stop"), PLYR_THUMB_OPEN_FLAG, 0); }

int pback_photo_trigger_stop(void) {
  // The pipe is looked up and not created: without a photo pipe there is nothing to stop, which
  // counts as success.
  const int32_t pipe = app_plyr_photo_pipe();
  return pipe < 0 ? 0 : send(pipe, PLYR_PHOTO_ABORT, 0);
}

namespace {

// The registry index of a format implementation; -1 when start-up did not
// register it.
int format_index(const FMT_DESC* d) {
  for (uint32_t i = 0; i < mw_registry.format_count && i < MW_MAX_FORMATS; ++i)
    if (d != nullptr && mw_registry.format[i] == d) return int(i);
  return -1;
}

// The EXIF demultiplexer's maker note (dvcset false) or device-setting
// description (true) of a picture: 0 with its file position and size, else
// -1 with both 0.
int exif_block(const char16_t* name, uint32_t* addr, uint32_t* size, bool dvcset, const char* fn) {
  // Both outputs are optional and zeroed before any check, so a caller that ignores the result
  // still sees 0 and not an old position.
  if (addr) *addr = 0;
  if (size) *size = 0;
  // The demultiplexer that takes the name must be the photo one.
  int index = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&index, &media};
  if (name == nullptr || QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0 ||
      media != MEDIA_TYPE_IMAGE) {
    app_dbg_printf(APP_DBG_ERR, "%s(): exifdemux cannot handle this file.", fn);
    return -1;
  }
  if (!parse_image(name, index)) {
    app_dbg_printf(APP_DBG_ERR, "Media is not valid");
    return -1;
  }
  const uint32_t pos = dvcset ? g_image.dvcset_pos : g_image.makernote_pos;
  const uint32_t len = dvcset ? g_image.dvcset_len : g_image.makernote_len;
  // Position 0 stands for "not in the file". The length is not tested, so success promises a
  // position but not a length above 0.
  if (pos == 0) {
    app_dbg_printf(APP_DBG_ERR, dvcset ? "Cannot found dvcsetdesc %d" : "Cannot found makernote %d", int(pos));
    return -1;
  }
  if (addr) *addr = pos;
  if (size) *size = len;
  return 0;
}

}  // namespace

// Containers 2 and 3 are read through the ISO demultiplexer and 25 through the AVI one; other
// numbers are refused before any file access. id names the box to look for and has to be set in
// the demultiplexer before the parse.
int app_pback_get_makernote_info(const char16_t* name, uint32_t id, uint32_t* addr, uint32_t* size,
                                 uint32_t container) {
  if (addr) *addr = 0;
  if (size) *size = 0;
  const bool avi = container == 25;
  if (container != 2 && container != 3 && !avi) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_get_makernote_info(): unknown format!!!");
    return -1;
  }
  const int index = format_index(avi ? &fmt_avidemux_desc : &fmt_isodemux_desc);
  const FMT_DESC* impl = nullptr;
  if (index < 0 || QMV_format_cmd(MW_FMT_GET, mw_arg(index), mw_arg_of(&impl)) != 0 || impl == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_get_makernote_info(): isodemux cannot handle this file.");
    return -1;
  }
  int r = -1;
  FMT_MOVIE_CTX* mc = nullptr;
  // The name test runs first, so the extension check is never given a null name, and an
  // implementation without a func entry is refused rather than called.
  if (name == nullptr || impl->func == nullptr || impl->func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(name)) == -1) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_get_makernote_info(): isodemux cannot handle this file.");
  } else if ((impl->func(nullptr, MW_FMT_ISO_SET_NOTE_BOX, mw_arg(id)) != 0 && !avi) ||  // AVI answers -1 always
             QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(name)) != 0 || mc == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "Media is not valid");
  } else {
    // Parsed again: the box looked for is the one just set.
    mc->parsed = 0;
    // The cached context keeps the note found for the last id. With its parsed flag cleared, this
    // request reads the headers again, so a call for another id does not return the earlier box.
    FMT_MEDIA_INFO_REQ rq{impl, mc, mw_arg(app_util_handles.fio_stream), mw_arg(app_util_handles.fio_stream)};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
    if (!mc->valid) {
      app_dbg_printf(APP_DBG_ERR, "Media is not valid");
    } else if (mc->note_pos == 0) {
      app_dbg_printf(APP_DBG_ERR, "Cannot found makernote %d", int(id));
    } else {
      if (addr) *addr = mc->note_pos;
      if (size) *size = mc->note_size;
      r = 0;
    }
  }
  // All branches after a successful MW_FMT_GET meet here, so the descriptor is given back on
  // failure too. r becomes 0 only where a note was found.
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&impl), 0);
  return r;
}

int app_pback_get_exif_makernote_info(const char16_t* name, uint32_t* addr, uint32_t* size) {
  return exif_block(name, addr, size, false, "app_pback_get_exif_makernote_info");
}

int app_pback_get_exif_dvcsetdesc_info(const char16_t* name, uint32_t* addr, uint32_t* size) {
  return exif_block(name, addr, size, true, "app_pback_get_exif_dvcsetdesc_info");
}

int pback_iso_func(uintptr_t param) {
  // The ISO demultiplexer start-up registered.
  for (uint32_t i = 0; i < mw_registry.format_count && i < MW_MAX_FORMATS; ++i)
    if (mw_registry.format[i] == &fmt_isodemux_desc) return QMV_format_cmd(0xb300121b, mw_arg(i), mw_arg(param));
  app_dbg_printf(APP_DBG_ERR, "pback_iso_func: no ISO demultiplexer registered");
  return -1;
}

uint32_t app_pback_get_thumb_source(void) { return g_thumb_source; }
void app_pback_clear_thumb_source(void) { g_thumb_source = 0; }

int app_pback_get_picture_size(const char16_t* name, uint32_t source, uint32_t* w, uint32_t* h) {
  int fmt_index = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&fmt_index, &media};
  if (name == nullptr || QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0 ||
      media != MEDIA_TYPE_IMAGE || !parse_image(name, fmt_index))
    return -1;
  const exif_image_t& im = g_image;
  // Source 0 is the thumbnail and 3 the screen picture, each only if the file has one; everything
  // else falls back to the primary picture. Source 0 on a file whose thumbnail width is 0
  // therefore reports the primary size. pic refers into g_image and holds until the next parse.
  const exif_picture_t& pic = source == 0 && im.thumb.width      ? im.thumb
                              : source == 3 && im.screen_present ? im.screen
                                                                 : im.primary;
  if (pic.width == 0 || pic.height == 0) return -1;
  if (w) *w = pic.width;
  if (h) *h = pic.height;
  return 0;
}

uint32_t app_pback_get_mosaic_base(void) { return g_mosaic_base; }
// Stored in eight bits, so 0x123 reads back as 0x23. This layer only keeps the value for its
// getter and does not act on it.
void app_pback_set_mosaic_base(uint32_t value) { g_mosaic_base = uint8_t(value); }

void app_pback_set_thumb_source(uint32_t value) {
  // 0 leaves the present source in force. The value is kept in eight bits, so the usable range is
  // 1 to 255.
  if (value) g_thumb_source = uint8_t(value);
}

void app_pback_set_no_correlated(uint32_t value) { g_no_correlated = uint8_t(value); }

const APP_PBACK_SEEN* app_pback_seen(void) { return &g_seen; }

// Returns the command record, the opened name and the flags to their start values; zeroing the
// first unit is enough to make the name empty. Pipes, the last picture parse and the display
// record in the player's pool are left as they are.
void app_pback_reset(void) {
  g_seen = APP_PBACK_SEEN{};
  g_opened[0] = 0;
  g_thumb_source = g_no_correlated = 0;
  g_mosaic_base = 0;
}

}  // extern "C"
