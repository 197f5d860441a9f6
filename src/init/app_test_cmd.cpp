#include "src/init/app_test_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "src/app/record/app_rec_select.h"
#include "src/app/framework/app_msg.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_video.h"
#include "src/app/framework/app_record.h"
#include "src/app/input/button.h"
#include "src/app/input/hxc_button.h"
#include "src/base/app_log.h"
#include "src/comsvc/shell/shell.h"

namespace {

// A whole number in argv (decimal or 0x...), within [0, max].
bool number(const char* text, unsigned long max, unsigned long* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 0);
  if (end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

int usage(tsrsh_env* env) {
  shell_printf(env, "usage: t app key CODE KIND (KIND 0 press, 1 release, 2 hold)\n");
  shell_printf(env, "       t app hmi WORD\n");
  shell_printf(env,
               "       t app muxfmt FORMAT [SOUND] (FORMAT 1, 2, 3, 12, 25, 0x1000, 0x1002; SOUND aac, adpcm, ac3, "
               "lpcm)\n");
  shell_printf(env,
               "       t app thumb KIND (KIND 0 none, 1 a THM file beside each movie, 2 the thumbnail in the movie)\n");
  shell_printf(env, "       t app touchcali\n");
  return -1;
}

// The movie containers: format code, its muxer, the movie audio it
// carries unless told otherwise (ADPCM in AVI as at start-up, AC-3 in the
// transport streams, AAC in the others) and the sounds its file layout can
// hold besides (an AVI stream list describes AC-3 too; the ISO sample
// descriptions only AAC, PCM and ADPCM; the TS form of the PMT AAC too;
// both transport streams the big-endian LPCM of 240-sample frames).
enum : uint8_t { SOUND_AAC = 1, SOUND_ADPCM = 2, SOUND_AC3 = 4, SOUND_LPCM = 8 };
struct MovieFormat {
  unsigned long format;
  int fmt;
  int codec;
  uint8_t sounds;
};
constexpr MovieFormat kMovieFormats[] = {
    {1, APP_FMT_ISO1, 0x20, SOUND_AAC},
    {2, APP_FMT_MOV, 0x20, SOUND_AAC},
    {3, APP_FMT_MP4, 0x20, SOUND_AAC},
    {12, APP_FMT_DUMMY, 0x20, SOUND_AAC},
    {25, APP_FMT_AVI, 0x60, SOUND_ADPCM | SOUND_AC3},
    {0x1000, APP_FMT_TS, 0x50, SOUND_AC3 | SOUND_AAC | SOUND_LPCM},
    {0x1002, APP_FMT_MTS, 0x50, SOUND_AC3 | SOUND_LPCM},
};

// The movie sounds by name: the audio encoder's codec code.
struct Sound {
  const char* name;
  uint8_t bit;
  int codec;
};
constexpr Sound kSounds[] = {
    {"aac", SOUND_AAC, 0x20}, {"adpcm", SOUND_ADPCM, 0x60}, {"ac3", SOUND_AC3, 0x50}, {"lpcm", SOUND_LPCM, 0x70}};

// Movie files from now on in another container, with its audio encoder
// (sound: a name of kSounds, or nullptr for the container's own).
// Refused while the record pipe buffers or records (the files of the
// movie under way keep their muxer), for a muxer nobody registered and
// for a sound the container cannot hold.
int mux_format(tsrsh_env* env, unsigned long format, const char* sound) {
  const MovieFormat* f = nullptr;
  for (const MovieFormat& m : kMovieFormats)
    if (m.format == format) f = &m;
  if (f == nullptr) {
    shell_printf(env, "app muxfmt: 0x%lx is not a movie container\n", format);
    return usage(env);
  }
  int codec = f->codec;
  if (sound != nullptr) {
    const Sound* s = nullptr;
    for (const Sound& k : kSounds)
      if (strcmp(k.name, sound) == 0) s = &k;
    if (s == nullptr) {
      shell_printf(env, "app muxfmt: no movie sound %s\n", sound);
      return usage(env);
    }
    if ((f->sounds & s->bit) == 0) {
      shell_printf(env, "app muxfmt: format 0x%lx holds no %s sound\n", format, sound);
      return -1;
    }
    codec = s->codec;
  }
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    shell_printf(env, "app muxfmt: a movie is being recorded, stop it first\n");
    return -1;
  }
  if (app_rec_ids.movie == static_cast<mw_arg>(-1) || app_rec_ids.fmt[f->fmt] < 0) {
    shell_printf(env, "app muxfmt: no movie recorder or no muxer for format 0x%lx\n", format);
    return -1;
  }
  const int r = app_set_mux_format(1, static_cast<int>(format));
  if (r != 0) {
    shell_printf(env, "app muxfmt: format 0x%lx refused (%d)\n", format, r);
    return -1;
  }
  app_set_audio_encode(codec, 0, 48000, 2);
  app_sys_status_set_adpcm(codec == 0x60 ? 1 : 0);
  shell_printf(env, "app muxfmt: format 0x%lx, audio 0x%x: %d\n", format, static_cast<unsigned>(codec), r);
  return 0;
}

}  // namespace

int t_app_touchcali(void) {
  app_dbg_printf(APP_DBG_FUNC, "t_app_touchcali()");
  return app_msg_send(HMSG_TOUCHCALI_START) == 0 ? 0 : -1;
}

int app_test_cmd(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc < 2) return usage(env);
  unsigned long a = 0, b = 0;
  if (strcmp(argv[1], "key") == 0) {
    if (argc != 4 || !number(argv[2], 0xffff, &a) || !number(argv[3], BUTTON_KIND_HOLD, &b)) return usage(env);
    HXC_Button_Ops()->report_ir(static_cast<int>(a), static_cast<int>(b));
    return 0;
  }
  if (strcmp(argv[1], "hmi") == 0) {
    if (argc != 3 || !number(argv[2], 0xffffffffu, &a)) return usage(env);
    if (app_msg_send(static_cast<uint32_t>(a)) != 0) {
      shell_printf(env, "app hmi: the application queue refused 0x%08lx\n", a);
      return -1;
    }
    return 0;
  }
  if (strcmp(argv[1], "muxfmt") == 0) {
    if ((argc != 3 && argc != 4) || !number(argv[2], 0xffff, &a)) return usage(env);
    return mux_format(env, a, argc == 4 ? argv[3] : nullptr);
  }
  if (strcmp(argv[1], "thumb") == 0) {
    if (argc != 3 || !number(argv[2], 2, &a)) return usage(env);
    if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
      shell_printf(env, "app thumb: a movie is being recorded, stop it first\n");
      return -1;
    }
    const int r = app_video_set_thumbnail(static_cast<uint32_t>(a));
    shell_printf(env, "app thumb: kind %lu: %d\n", a, r);
    return r;
  }
  if (strcmp(argv[1], "touchcali") == 0) {
    if (argc != 2) return usage(env);
    if (t_app_touchcali() != 0) {
      shell_printf(env, "app touchcali: the application queue refused the start\n");
      return -1;
    }
    return 0;
  }
  shell_printf(env, "app: no sub-command %s\n", argv[1]);
  return usage(env);
}
