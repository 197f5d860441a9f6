// Runs a shell command handler the way the shell runs a job: in a job
// context of its own, whose console callbacks the test gives (the console
// shell's, or a capture of its own). test_printf writes to the context of
// the calling task, so the context is lent the caller's task while the
// handler runs. Task context on a rig whose shell table is linked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_job.h"

namespace shtest {

struct Console {
  tsrsh_putc_fn putc = nullptr;
  tsrsh_getc_fn getc = nullptr;
  tsrsh_flush_fn flush = nullptr;
};

// words[0] is the command's name; the handler's result.
inline int32_t call(tsrsh_handler h, std::vector<std::string> words, const Console& console) {
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  if (!e) return -1;
  e->putc = console.putc;
  e->getc = console.getc;
  e->flush = console.flush;
  ID self = 0;
  get_tid(&self);
  const ID own = e->task;
  e->task = self;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int32_t r = h(e, static_cast<int>(words.size()), argv.data());
  e->task = own;
  shell_job_destroy(e);
  return r;
}

}  // namespace shtest
