/*
 * Version records of the audio codec libraries and the test collection's
 * "report_audio_lib_info" command that prints one by its type name.
 */
#pragma once

#include "src/audio/enc/aenc_ac3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each fills revision and location (NUL-terminated); cannot fail. */
void aac_enc_get_version(audio_lib_version_t* v);
void aac_dec_get_version(audio_lib_version_t* v);
void adpcm_enc_get_version(audio_lib_version_t* v);
void mpeg_dec_get_version(audio_lib_version_t* v);
void ac3_enc_get_version(audio_lib_version_t* v);
void ac3_dec_get_version(audio_lib_version_t* v);
/* adpcm_dec_get_version: declared with the decoder objects (adec_obj.h);
 * the decoder objects' use of it links this module (and the report) in. */

/* The type names the report accepts: pairs, upper case first, entry i
 * belonging to library slot i / 2 (AAC, G.711, AC-3 and IMA ADPCM encoders,
 * AAC, G.711, AC-3, IMA ADPCM and MPEG audio decoders), then "end". */
#define AUDIO_LIB_TYPE_NAMES 19u
extern const char audio_lib_type_names[AUDIO_LIB_TYPE_NAMES][10];

/* The test collection's sub-command: argv[1] the library type name (upper
 * or lower case as in the table). 0 when a record was printed, else -1. */
int report_audio_lib_info(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
