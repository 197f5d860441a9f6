// The scripted stand-in of the FaceLib face and smile libraries (see
// facelib.h).
#include "facelib.h"

#include <cstring>

// Plays back a table of prepared frames through the face and smile calls, without looking at the
// pixels. A caller creates a handle over its memory block, initialises an engine on it, then runs
// detections; each successful face run takes the next frame and remembers it, and a smile run
// reads its answers from that remembered frame. Script position, run count and current frame are
// global, so all handles draw on one script. Nothing here locks.
static_assert(sizeof(facelib_result) == FACELIB_RESULT_BYTES, "the libraries' result is 784 bytes");

namespace {

constexpr int kHandles = 4;

// A non-null block marks the slot as taken; a zeroed slot is free.
struct Handle {
  void* block;
  uint32_t size;
  const facelib_mem_ops* ops;
  uint8_t face_ready, smile_ready;
  uint16_t width, height;
  uint32_t sequence;
};
Handle g_handles[kHandles];

const facelib_script_frame* g_frames;
uint32_t g_count, g_next, g_runs;
int g_fail_init;
void (*g_on_detect)(void);

// Handles are slot numbers plus one, so 0 and negative values never match. A deleted handle yields
// NULL until its slot is reused, after which the old number reaches the new owner.
Handle* handle(int32_t mem) {
  return mem >= 1 && mem <= kHandles && g_handles[mem - 1].block ? &g_handles[mem - 1] : nullptr;
}

// The frame of this run (the last repeats); NULL without a script.
const facelib_script_frame* take_frame() {
  if (g_frames == nullptr || g_count == 0) return nullptr;
  const facelib_script_frame* f = &g_frames[g_next < g_count ? g_next : g_count - 1];
  // Stops at g_count, so the last frame repeats and the index cannot overflow.
  if (g_next < g_count) ++g_next;
  return f;
}

const facelib_script_frame* g_current;  // the frame of the last face run, for the smile run

}  // namespace

extern "C" {

uint32_t facelib_face_memory(uint32_t size_param, uint32_t max_faces, uint16_t width, uint16_t height) {
  uint32_t n = size_param < 17 ? 0x127000u : width == height ? 0x334000u : 0x28a000u;
  // The test also keeps the unsigned subtraction from wrapping below 3 faces. For size 16 and 6
  // faces: 0x127000 + 2048 x 9 = 1208320 + 18432 = 1226752 bytes.
  if (max_faces > 3) n += 2048u * (3u * max_faces - 9u);
  return n;
}

// Takes the first free of the four slots, or fails when none is left. The size is only tested for
// zero here; each engine's init compares it with its own need.
int32_t facelib_mem_create(void* block, uint32_t size, const facelib_mem_ops* ops) {
  if (block == nullptr || ops == nullptr || size == 0) return -1;
  for (int i = 0; i < kHandles; ++i) {
    if (g_handles[i].block == nullptr) {
      g_handles[i] = Handle{block, size, ops, 0, 0, 0, 0, 0};
      return i + 1;
    }
  }
  return -1;
}

void facelib_mem_delete(int32_t mem) {
  if (Handle* h = handle(mem)) *h = Handle{};
}

int facelib_face_init(int32_t mem, uint16_t width, uint16_t height, uint32_t size_param, uint32_t max_faces) {
  Handle* h = handle(mem);
  if (h == nullptr || g_fail_init || h->size < facelib_face_memory(size_param, max_faces, width, height)) return -1;
  h->face_ready = 1;
  h->width = width;
  h->height = height;
  return 0;
}

int facelib_face_option(int32_t mem, uint32_t which, int32_t) { return handle(mem) && which < 3 ? 0 : -1; }

int facelib_face_detect(int32_t mem, const uint8_t* luma, facelib_result* out) {
  // Comes before the argument checks, so the hook fires even for a call that then fails, while
  // g_runs counts only calls that pass them.
  if (g_on_detect) g_on_detect();
  Handle* h = handle(mem);
  if (h == nullptr || !h->face_ready || luma == nullptr || out == nullptr) return -1;
  ++g_runs;
  std::memset(out, 0, sizeof *out);
  out->sequence = ++h->sequence;
  g_current = take_frame();
  // No script still counts as a successful run: zero faces, with the sequence advanced.
  if (g_current == nullptr) return 0;
  out->count = g_current->faces < FACELIB_MAX_FACES ? g_current->faces : FACELIB_MAX_FACES;
  for (uint32_t i = 0; i < out->count; ++i) out->rect[i] = g_current->rect[i];
  return 0;
}

void facelib_face_uninit(int32_t mem) {
  if (Handle* h = handle(mem)) h->face_ready = 0;
}

int facelib_smile_init(int32_t mem, void* work0, void* work1) {
  Handle* h = handle(mem);
  if (h == nullptr || g_fail_init || work0 == nullptr || work1 == nullptr || h->size < FACELIB_SMILE_MEMORY) return -1;
  h->smile_ready = 1;
  return 0;
}

// Pairs faces with the script by index, so *faces should come from the latest face run.
int facelib_smile_detect(int32_t mem, const uint8_t* luma, const facelib_result* faces, facelib_result* out) {
  Handle* h = handle(mem);
  if (h == nullptr || !h->smile_ready || luma == nullptr || faces == nullptr || out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  out->sequence = faces->sequence;
  if (g_current == nullptr) return 0;
  for (uint32_t i = 0; i < faces->count && i < FACELIB_MAX_FACES; ++i) {
    if (!g_current->smiling[i]) continue;
    // Results stay at the face's own index and are not packed. If only the third of three faces
    // smiles, count is 1 and the entry sits at index 2, so readers must scan smile[] rather than
    // the first count entries.
    out->smile[i] = 1;
    out->rect[i] = faces->rect[i];
    ++out->count;
  }
  return 0;
}

void facelib_smile_uninit(int32_t mem) {
  if (Handle* h = handle(mem)) h->smile_ready = 0;
}

// Rewinds the script and forgets the current frame, so a smile run before the next face run finds
// nothing. The caller's table must outlive its use. Handle sequences, the hook and the init
// failure switch keep their values.
void facelib_script(const facelib_script_frame* frames, uint32_t n) {
  g_frames = frames;
  g_count = frames ? n : 0;
  g_next = 0;
  g_runs = 0;
  g_current = nullptr;
}

void facelib_script_on_detect(void (*fn)(void)) { g_on_detect = fn; }
void facelib_script_fail_init(int fail) { g_fail_init = fail; }
uint32_t facelib_script_runs(void) { return g_runs; }

}  // extern "C"
