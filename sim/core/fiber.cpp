/*
 * Gives each execution context its own mapped stack and switches between them by saving one
 * context's registers and loading another's. Creation and restart both plant an initial frame, so
 * the first switch to a fiber enters the trampoline, which calls its entry; later switches resume
 * inside the fiber's own earlier switch call. On x86-64 a small assembly routine does the swap,
 * elsewhere ucontext does. The current fiber is tracked per host thread, and AddressSanitizer is
 * told before and after a stack change.
 */
#include "sim/core/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIREO_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VIREO_FIBER_ASAN 1
#endif

#ifdef VIREO_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace sim {

struct Fiber {
  void* sp = nullptr;  // saved stack pointer (x86-64 switch)
#if !defined(__x86_64__)
  ucontext_t uc;
#endif
  unsigned char* stack = nullptr;  // lowest usable address
  std::size_t stack_size = 0;
  // Includes the guard page, so it is larger than stack_size; unmapping needs both.
  std::size_t map_size = 0;
  FiberEntry entry = nullptr;
  void* arg = nullptr;
  bool fresh = false;  // entry not yet started
  std::string name;
#ifdef VIREO_FIBER_ASAN
  // AddressSanitizer's handle for this fiber's fake frames, stored when the fiber is left and
  // handed back when it resumes.
  void* fake_stack = nullptr;
#endif
};

namespace {

thread_local Fiber g_main;
thread_local Fiber* g_current = nullptr;
thread_local Fiber* g_previous = nullptr;
thread_local uint64_t g_switches = 0;

Fiber* current() {
  // The thread's own context becomes the main fiber on first use; it needs no stack mapping
  // because it already runs on the thread's stack.
  if (!g_current) {
    g_main.name = "main";
    g_current = &g_main;
  }
  return g_current;
}

#if defined(__x86_64__)
// Saves the callee-saved registers of the System V ABI on the current stack,
// stores the stack pointer in *from_sp and continues on to_sp.
extern "C" void vireo_fiber_swap(void** from_sp, void* to_sp);
// The call has already pushed the return address, so the final ret continues wherever the target
// last called this routine, or in the trampoline for a new fiber. The push order, the 8 bytes of
// control words and the pop order must match the frame that prepare_stack builds.
asm(R"(
  .text
  .globl vireo_fiber_swap
  .type vireo_fiber_swap,@function
vireo_fiber_swap:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size vireo_fiber_swap,.-vireo_fiber_swap
)");
#endif

void start_switch(Fiber* to, bool leaving_for_good) {
#ifdef VIREO_FIBER_ASAN
  Fiber* from = current();
  const void* bottom = to->stack;
  std::size_t size = to->stack_size;
  if (to == &g_main) {
    bottom = nullptr;
    size = 0;
  }
  __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from->fake_stack, bottom, size);
#else
  (void)to;
  (void)leaving_for_good;
#endif
}

void finish_switch(Fiber* self) {
#ifdef VIREO_FIBER_ASAN
  const void* old_bottom = nullptr;
  std::size_t old_size = 0;
  __sanitizer_finish_switch_fiber(self->fake_stack, &old_bottom, &old_size);
  if (self == &g_main && old_bottom == nullptr) {
    // first return into the main context: nothing to learn
  }
#else
  (void)self;
#endif
}

[[noreturn]] void trampoline_body() {
  Fiber* self = g_current;
  // A first entry does not come back through fiber_switch, so the trampoline completes the
  // sanitizer's switch itself.
  finish_switch(self);
  self->fresh = false;
  self->entry(self->arg);
  std::fprintf(stderr, "fiber %s: entry returned\n", self->name.c_str());
  // The planted frame has no caller to return to, so a returning entry ends the process.
  std::abort();
}

#if defined(__x86_64__)
extern "C" [[noreturn]] void vireo_fiber_trampoline() { trampoline_body(); }

void prepare_stack(Fiber* f) {
  // Initial frame as vireo_fiber_swap expects it: control words, six
  // registers, then the return address (the trampoline). The stack pointer
  // at the trampoline's entry must be 8 mod 16, as after a call.
  auto top = reinterpret_cast<uintptr_t>(f->stack + f->stack_size);
  // From an aligned top T, the pad is at T-8, the trampoline address at T-16, the registers down
  // to T-64 and the control words at T-72. The swap's ret then leaves the stack pointer at T-8,
  // which is 8 mod 16.
  top &= ~uintptr_t{15};
  auto* p = reinterpret_cast<uint64_t*>(top);
  *--p = 0;                                                    // alignment pad
  *--p = reinterpret_cast<uint64_t>(&vireo_fiber_trampoline);  // return address
  for (int i = 0; i < 6; ++i) *--p = 0;                        // rbp rbx r12-r15
  --p;
  // The swap loads both control words before anything else, so a new stack must already hold valid
  // ones, at the offsets the assembly uses.
  uint32_t mxcsr = 0x1f80;
  uint16_t fpucw = 0x037f;
  std::memcpy(p, &mxcsr, 4);
  std::memcpy(reinterpret_cast<unsigned char*>(p) + 4, &fpucw, 2);
  f->sp = p;
}
#else
void ucontext_entry() { trampoline_body(); }

void prepare_stack(Fiber* f) {
  getcontext(&f->uc);
  f->uc.uc_stack.ss_sp = f->stack;
  f->uc.uc_stack.ss_size = f->stack_size;
  f->uc.uc_link = nullptr;
  makecontext(&f->uc, ucontext_entry, 0);
}
#endif

}  // namespace

Fiber* fiber_main() {
  current();
  return &g_main;
}

Fiber* fiber_current() { return current(); }

Fiber* fiber_create(std::size_t stack_size, FiberEntry entry, void* arg, const char* name) {
  auto* f = new Fiber;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288, and the mapping is 16384
  // with the guard.
  stack_size = (stack_size + page - 1) & ~(page - 1);
  f->map_size = stack_size + page;  // one guard page below the stack
  void* m = mmap(nullptr, f->map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    std::perror("fiber stack");
    std::abort();
  }
  mprotect(m, page, PROT_NONE);
  f->stack = static_cast<unsigned char*>(m) + page;
  f->stack_size = stack_size;
  f->name = name ? name : "fiber";
  fiber_restart(f, entry, arg);
  return f;
}

void fiber_restart(Fiber* f, FiberEntry entry, void* arg) {
  // Rebuilding the frame on the stack in use would overwrite the live calls.
  if (f == current()) {
    std::fprintf(stderr, "fiber_restart on the running fiber\n");
    std::abort();
  }
  f->entry = entry;
  f->arg = arg;
  f->fresh = true;
#ifdef VIREO_FIBER_ASAN
  // Frames abandoned on this stack leave poisoned red zones behind.
  __asan_unpoison_memory_region(f->stack, f->stack_size);
  f->fake_stack = nullptr;
#endif
  prepare_stack(f);
}

void fiber_destroy(Fiber* f) {
  // The main fiber is not heap allocated and owns no mapping.
  if (!f || f == &g_main) return;
  if (f == current()) {
    std::fprintf(stderr, "fiber_destroy on the running fiber\n");
    std::abort();
  }
#ifdef VIREO_FIBER_ASAN
  __asan_unpoison_memory_region(f->stack, f->stack_size);
#endif
  // Steps back over the guard page to the address mmap returned, since stack points one page above
  // it.
  munmap(f->stack - (f->map_size - f->stack_size), f->map_size);
  delete f;
}

void fiber_switch(Fiber* to) {
  Fiber* from = current();
  if (to == from) return;
  g_previous = from;
  ++g_switches;
  start_switch(to, false);
  // Must be set before the swap, because the trampoline reads it to learn which fiber it is.
  g_current = to;
#if defined(__x86_64__)
  vireo_fiber_swap(&from->sp, to->sp);
#else
  swapcontext(&from->uc, &to->uc);
#endif
  // Back on `from`.
  finish_switch(from);
}

uint64_t fiber_switch_count() { return g_switches; }

std::size_t fiber_stack_used(const Fiber* f) {
  if (!f || f == &g_main || !f->stack) return 0;
  auto top = reinterpret_cast<uintptr_t>(f->stack + f->stack_size);
  auto sp = reinterpret_cast<uintptr_t>(f->sp);
  // Measures from the stack pointer saved at the last switch, so a running fiber shows an old
  // figure. A prepared fiber that has not run shows its 72-byte initial frame; ucontext builds
  // leave sp null and give 0.
  return sp && sp <= top ? top - sp : 0;
}

const char* fiber_name(const Fiber* f) { return f ? f->name.c_str() : "?"; }

}  // namespace sim
