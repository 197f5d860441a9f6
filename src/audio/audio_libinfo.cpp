// Version records of the audio codec libraries and their report.
#include "src/audio/audio_libinfo.h"

#include <string.h>

#include "src/audio/dec/adec_obj.h"
#include "src/base/printk.h"

namespace {

// Clears the whole record first and copies at most size - 1 characters, so the last byte stays
// zero and even a cut-off string is terminated.
void fill(audio_lib_version_t* v, const char* rev, const char* loc) {
  memset(v, 0, sizeof(*v));
  strncpy(v->revision, rev, sizeof(v->revision) - 1);
  strncpy(v->location, loc, sizeof(v->location) - 1);
}

typedef void (*version_fn)(audio_lib_version_t*);

// Indexed by type name index / 2, so the order must follow the pairs in audio_lib_type_names. A
// null entry is a known type without a library here (both G711 slots), which the report answers
// with its own message.
constexpr version_fn kOps[9] = {aac_enc_get_version, nullptr, ac3_enc_get_version, adpcm_enc_get_version,
                                aac_dec_get_version, nullptr, ac3_dec_get_version, adpcm_dec_get_version,
                                mpeg_dec_get_version};

}  // namespace

extern "C" {

// The longest names, such as adpcm_enc, have nine characters and fill the ten bytes with their
// terminator. Adding a pair means adding a kOps entry and raising AUDIO_LIB_TYPE_NAMES, with "end"
// kept last.
const char audio_lib_type_names[AUDIO_LIB_TYPE_NAMES][10] = {
    "AAC_ENC",   "aac_enc",   "G711_ENC", "g711_enc", "AC3_ENC",  "ac3_enc", "ADPCM_ENC",
    "adpcm_enc", "AAC_DEC",   "aac_dec",  "G711_DEC", "g711_dec", "AC3_DEC", "ac3_dec",
    "ADPCM_DEC", "adpcm_dec", "MP3_DEC",  "mp3_dec",  "end"};

void aac_enc_get_version(audio_lib_version_t* v) { fill(v, "1536", "vireo/src/audio/aacenc (arm926ej-s)"); }
void aac_dec_get_version(audio_lib_version_t* v) { fill(v, "1537", "vireo/src/audio/aacdec (arm926ej-s)"); }
void adpcm_enc_get_version(audio_lib_version_t* v) { fill(v, "1538", "vireo/src/audio/aenc_adpcm (arm926ej-s)"); }
void adpcm_dec_get_version(audio_lib_version_t* v) { fill(v, "1539", "vireo/src/audio/adec_obj (arm926ej-s)"); }
void mpeg_dec_get_version(audio_lib_version_t* v) { fill(v, "1540", "vireo/src/audio/mpadec (arm926ej-s)"); }
void ac3_enc_get_version(audio_lib_version_t* v) { fill(v, "1542", "vireo/src/audio/ac3enc (arm926ej-s)"); }
void ac3_dec_get_version(audio_lib_version_t* v) { fill(v, "1543", "vireo/src/audio/ac3dec (arm926ej-s)"); }

int report_audio_lib_info(void*, int argc, char** argv) {
  if (argc < 2 || !argv || !argv[1]) {
    printk_color(1, "invalid audio lib. information report command");
    printk_color(1, "t report_audio_lib_info [audio_lib_type]");
    return -1;
  }
  int found = -1;
  // The comparison is exact, so a mixed-case name such as Aac_Enc is not found.
  for (int i = 0; i < static_cast<int>(AUDIO_LIB_TYPE_NAMES) && found < 0; ++i)
    if (strcmp(argv[1], audio_lib_type_names[i]) == 0) found = i;
  // "end" can match as text but is no library: its index 18 would give slot 9, one past the last
  // entry of kOps.
  if (found < 0 || found == static_cast<int>(AUDIO_LIB_TYPE_NAMES) - 1) {
    printk_color(1, "non-support audio type.....sorry.....");
    return -1;
  }
  // Both spellings of a pair reach the same slot: "AC3_DEC" is entry 12 and "ac3_dec" entry 13,
  // and both halve to 6, ac3_dec_get_version.
  const version_fn op = kOps[found / 2];
  if (!op) {
    printk_color(1, "Audio type lib. not enable!! Please enable audio type lib.....");
    return -1;
  }
  audio_lib_version_t v;
  op(&v);
  printk_color(1, "[Audio_Type] %s", audio_lib_type_names[found]);
  printk_color(1, "[SVNREV]     %s", v.revision);
  printk_color(1, "[SVNHTTP]    %s", v.location);
  return 0;
}

}  // extern "C"
