// Inside the AVI demuxer: the audio and data lookups of the index window
// and the frame feeders shared by forward and backward play.
#pragma once

#include <cstdint>

#include "src/mw/formats/avi/avidemux.h"

uint32_t avidemux_a_size(const avidemux_movie_t* m, uint32_t a);
uint32_t avidemux_a_pos(const avidemux_movie_t* m, uint32_t a);
uint32_t avidemux_m_size(const avidemux_movie_t* m, uint32_t i, uint32_t s);
uint32_t avidemux_m_pos(const avidemux_movie_t* m, uint32_t i, uint32_t s);
int feed_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t size, uint32_t direction, uint32_t s, uint64_t P);
int feed_i(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t size, uint32_t direction, uint32_t s, uint64_t P);
int feed_p_b(avidemux_movie_t* m, uint32_t size);
