// The record application's file-format set-up.
#include "src/app/record/app_mux_format.h"

#include <initializer_list>

#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_code.h"

namespace {

// The recorder copies an extension's ten bytes: five units each.
constexpr char16_t kMp4[5] = u"MP4", kMov[5] = u"MOV", k264[5] = u"264", kAvi[5] = u"AVI", kTs[5] = u"TS",
                   kMts[5] = u"MTS", kRaw[5] = u"RAW", kAac[5] = u"AAC", kWav[5] = u"WAV", kExt[5] = u"EXT",
                   kJpg[5] = u"JPG", kThm[5] = u"THM", kTdt[5] = u"TDT";

enum Recorder { R_NONE, R_MOVIE, R_SOUND, R_PCCAM };
enum Tail { T_NONE, T_MOVIE, T_TRACK, T_TRACK_AIO, T_TRACK_STREAM };

struct Row {
  int format;
  int file_type;  // -1 any
  const char16_t* ext;
  int fmt;       // APP_FMT_*, -1 none
  int param_0b;  // value of 0xba00200b, -1 unchanged
  Recorder rec;
  Tail tail;
  int io;  // stream module of the track-and-stream rows
};

const Row kRows[] = {
    {1, -1, kMp4, APP_FMT_ISO1, 1, R_MOVIE, T_MOVIE, -1},
    {2, -1, kMov, APP_FMT_MOV, 0, R_MOVIE, T_MOVIE, -1},
    {3, -1, kMp4, APP_FMT_MP4, 0, R_MOVIE, T_MOVIE, -1},
    {12, -1, k264, APP_FMT_DUMMY, 0, R_MOVIE, T_MOVIE, -1},
    {25, -1, kAvi, APP_FMT_AVI, 0, R_MOVIE, T_MOVIE, -1},
    {0x1000, -1, kTs, APP_FMT_TS, 0, R_MOVIE, T_MOVIE, -1},
    {0x1002, -1, kMts, APP_FMT_MTS, 0, R_MOVIE, T_MOVIE, -1},
    {8, 1, kRaw, APP_FMT_DUMMY, -1, R_PCCAM, T_TRACK, -1},
    {8, 5, kAac, APP_FMT_AACF, -1, R_SOUND, T_TRACK_AIO, -1},
    {8, -1, nullptr, -1, -1, R_NONE, T_NONE, -1},
    {10, -1, kAac, APP_FMT_DUMMY, -1, R_SOUND, T_TRACK_AIO, -1},
    {22, -1, kWav, APP_FMT_WAV, -1, R_SOUND, T_TRACK_AIO, -1},
    {15, -1, kExt, APP_FMT_CUSTOM, 0, R_PCCAM, T_TRACK_STREAM, APP_IO_PCCAM},
    {0x2001, -1, kExt, APP_FMT_EXT2, 0, R_PCCAM, T_TRACK_STREAM, APP_IO_EXT2},
    {0x2002, -1, kExt, APP_FMT_CUSTOM, -1, R_MOVIE, T_TRACK_STREAM, APP_IO_EXT},
};

int fmt_id(int f) { return f < 0 ? -1 : app_rec_ids.fmt[f]; }
int io_id(int i) { return i < 0 ? -1 : app_rec_ids.io[i]; }

mw_arg handle_of(Recorder r) {
  switch (r) {
    case R_MOVIE: return app_rec_ids.movie;
    case R_SOUND: return app_rec_ids.sound;
    case R_PCCAM: return app_rec_ids.pccam;
    default: return 0;
  }
}

// The recorder module's set operation with (0, parameter, value).
int set_param(uint32_t param, mw_arg value) {
  const int cell = mw_module_cells[MW_CELL_RECORDER];
  if (cell < 0) return -1;
  const MW_PARAM_REC rec{0, param, value};
  return mw_module_call_set(static_cast<mw_arg>(cell), &rec);
}

// The records are the recorder's: 32-bit words in their order (the track
// record with the extension's address).
int track(mw_arg h, int type, int fmt, int index, const char16_t* ext) {
  const rec_file_format_req_t r{static_cast<uint32_t>(type), static_cast<uint32_t>(fmt), static_cast<uint32_t>(index),
                                ext};
  return QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, h, mw_arg_of(&r));
}

int stream(mw_arg h, int type, int io, int index, uint32_t fourth) {
  const uint32_t w[4] = {static_cast<uint32_t>(type), static_cast<uint32_t>(io), static_cast<uint32_t>(index), fourth};
  return QMV_recorder_cmd(MW_REC_SET_STREAM, h, mw_arg_of(w));
}

int buffers(mw_arg h, int index, uint32_t size, uint32_t count) {
  const uint32_t w[3] = {static_cast<uint32_t>(index), size, count};
  return QMV_recorder_cmd(MW_REC_SET_STREAM_TIMES, h, mw_arg_of(w));
}

// The movie files and their companion files, all to the movie recorder
// (photos also to the photo recorder).
int movie_tail(int type, const Row& row) {
  const mw_arg mv = app_rec_ids.movie, ph = app_rec_ids.photo;
  const int mod = fmt_id(row.fmt), aio = io_id(APP_IO_ASYNC), fio = io_id(APP_IO_FILE), exif = fmt_id(APP_FMT_EXIF);
  track(mv, type, mod, 0, row.ext);
  stream(mv, type, aio, 0, static_cast<uint32_t>(fio));
  buffers(mv, 0, 0x80000, 4);
  track(mv, type, mod, 1, row.ext);
  stream(mv, type, aio, 1, static_cast<uint32_t>(fio));
  buffers(mv, 1, 0x40000, 2);
  track(mv, 2, exif, 1, kJpg);
  track(ph, 2, exif, 1, kJpg);
  stream(mv, 2, aio, 1, static_cast<uint32_t>(fio));
  stream(ph, 2, aio, 1, static_cast<uint32_t>(fio));
  track(mv, 7, exif, 1, kJpg);
  stream(mv, 7, fio, 1, static_cast<uint32_t>(fio));
  if (row.format == 0x1002) {
    track(mv, 8, fmt_id(APP_FMT_TDT), 1, kTdt);
  } else {
    track(mv, 8, exif, 1, kThm);
  }
  stream(mv, 8, fio, 1, static_cast<uint32_t>(fio));
  int r = 0;
  for (int n : {4, 9}) {
    track(mv, n, exif, 1, kJpg);
    r = stream(mv, n, fio, 1, static_cast<uint32_t>(fio));
  }
  return r;
}

}  // namespace

int app_set_mux_format(int file_type, int format) {
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.format == format && (r.file_type < 0 || r.file_type == file_type)) {
      row = &r;
      break;
    }
  if (!row) {
    printk("Recorder no support this mux_format");
    return -1;
  }
  set_param(REC_SET_STOP_BYTE_A, 1);
  set_param(REC_SET_STOP_BYTE_B, 1);
  if (row->tail == T_NONE) return 0;
  const mw_arg h = handle_of(row->rec);
  switch (row->tail) {
    case T_MOVIE: {
      if (format == 1) {
        set_param(REC_SET_STOP_BYTE_A, 3);
        set_param(REC_SET_STOP_BYTE_B, 3);
      }
      if (set_param(REC_SET_RESERVE_MODE, static_cast<mw_arg>(row->param_0b)) == -1) {
        printk("Recorder no support this mux_format");
        return -1;
      }
      return movie_tail(file_type, *row);
    }
    case T_TRACK: return track(h, file_type, fmt_id(row->fmt), 0, row->ext);
    case T_TRACK_AIO:
      track(h, file_type, fmt_id(row->fmt), 0, row->ext);
      // The sound recorder reads only the I/O module of this record (its
      // fourth word, the extension's address on the device, is not read).
      return stream(h, file_type, io_id(APP_IO_ASYNC), 0, 0);
    case T_TRACK_STREAM:
      if (row->param_0b >= 0) set_param(REC_SET_RESERVE_MODE, static_cast<mw_arg>(row->param_0b));
      track(h, file_type, fmt_id(row->fmt), 0, row->ext);
      // The custom muxer's stream record carries the extension's address
      // (not a 32-bit word on the host: 0, the PC-camera stream does not
      // read it), the other formats' the I/O module.
      return stream(h, file_type, io_id(row->io), 0,
                    row->fmt == APP_FMT_CUSTOM ? 0u : static_cast<uint32_t>(io_id(row->io)));
    default: return 0;
  }
}

int app_set_audio_encode(int codec, int mode, int rate, int channels) {
  const uint32_t w[6] = {static_cast<uint32_t>(codec),
                         static_cast<uint32_t>(mode),
                         static_cast<uint32_t>(rate),
                         static_cast<uint32_t>(channels),
                         16,
                         128000};
  QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, 0, mw_arg_of(w));
  return 0;
}
