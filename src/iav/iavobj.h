// IAV objects: the rings shared with the DSP, and the IAV buffer pool their
// coded bytes come from.
//
// Only the IAV buffer pool is here yet; the objects themselves are not
// there yet.
#pragma once

#include <cstdint>

// Takes `size` bytes from general pool 1 (without waiting) and creates the
// IAV buffer pool on them. 0, or -1 ("ERR: create iav buffer pool").
int iav_buf_pool_init(uint32_t size);
// Without raw: `size` bytes from the pool into *block. With raw: size + 32
// bytes, the pool block in *raw and the first 32-byte aligned address in it
// in *block. Never waits. 0, or -1 with "ERR: get mpl from iav buffer".
int iav_buf_alloc(void** block, void** raw, uint32_t size);
// Returns a block (the raw one for an aligned allocation). 0, or -1 with
// "ERR: free align mpl from iav buffer %d" and the kernel's error.
int iav_buf_free(void* block);
// The largest block the pool can give now (0 without a pool).
uint32_t iav_buf_get_free_size();

// Ring bounds of an IAV object as ARM addresses; 0 after the line
// "ERR: Invalid iav obj in <getter>, id = %d" for an invalid id. The
// objects are not there yet: every id is invalid (weak, so that a test can
// put objects of its own in place).
std::uint32_t get_bitbuffer_base(std::uint32_t id);
std::uint32_t get_bitbuffer_limit(std::uint32_t id);
std::uint32_t get_descbuffer_base(std::uint32_t id);
std::uint32_t get_descbuffer_limit(std::uint32_t id);

// Writes the IAV driver's debug information files (".bin") into the
// directory at path (UTF-16 or bytes by the caller's code mode), creating
// it. The IAV driver is not there yet: nothing is written and the result is
// -1.
int iav_save_debug_info(const void* path);
