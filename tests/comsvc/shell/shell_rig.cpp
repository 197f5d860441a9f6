/*
 * Connects the shell to test code through globals in this file. Typed bytes go into a data queue
 * that con_getc reads for the shell; its output comes back through con_putc into one growing
 * string, which the waiting functions poll while they delay their own task. In run, file
 * operations work on a map of strings. Either run or attach_console has to set up the console
 * before start_shell, and the shell must be running before cmd or raw_cmd can see a prompt.
 */
#include "tests/comsvc/shell/shell_rig.h"

#include <deque>

#include "src/base/printk.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/base/task_name.h"
#include "src/fio/ramdisk.h"

// An open in-memory file.
struct shell_file {
  // Key into g_files, resolved when the file is opened, so a later change of directory does not
  // affect it.
  std::string path;
  std::size_t pos;
  bool writing;
};

namespace shtest {

namespace {

std::string g_transcript;
std::string g_klog;
std::map<std::string, std::string> g_files;
std::map<std::string, int> g_write_opens;
std::string g_dir = "a:";  // current directory of the file operations

// A drive path as it stands, a relative one below the current directory.
std::string resolve(const char* path) {
  const std::string p(path);
  if (p.size() >= 2 && p[1] == ':') return p;
  return g_dir + "\\" + p;
}
ID g_input = 0;
// Tasks made by spawn find their function here by index. A deque keeps its elements in place on
// push_back, so a function that is running is not moved when another task is added.
std::deque<std::function<void()>> g_bodies;

void log_out(const char* s, unsigned n) { g_klog.append(s, n); }

// Returns the byte as 0 to 255, or -1 when nothing arrives in time. A timeout of zero or less
// waits forever.
int32_t con_getc(void*, uint8_t* c, int32_t tmo) {
  VP_INT v = 0;
  if (trcv_dtq(g_input, &v, tmo > 0 ? tmo : TMO_FEVR) != E_OK) return -1;
  *c = static_cast<uint8_t>(v);
  return *c;
}

int32_t con_putc(void*, uint8_t c, int32_t) {
  g_transcript.push_back(static_cast<char>(c));
  return 0;
}

int32_t con_flush(void*) { return 0; }

// Only the first letter of mode counts: "r" needs an existing file, "w" empties it or creates it,
// "a" creates it if needed and starts at its end.
shell_file* mem_open(const char* path, const char* mode) {
  const std::string p = resolve(path);
  const char m = mode[0];
  if (m == 'r' && !g_files.count(p)) return nullptr;
  if (m != 'r') ++g_write_opens[p];
  if (m == 'w') g_files[p].clear();
  if (m == 'a') g_files[p];
  return new shell_file{p, m == 'a' ? g_files[p].size() : 0, m != 'r'};
}

int mem_close(shell_file* f) {
  delete f;
  return 0;
}

int mem_read(shell_file* f, void* buf, int n) {
  const std::string& d = g_files[f->path];
  if (f->pos >= d.size()) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), d.size() - f->pos);
  d.copy(static_cast<char*>(buf), k, f->pos);
  f->pos += k;
  return static_cast<int>(k);
}

int mem_write(shell_file* f, const void* buf, int n) {
  if (!f->writing) return 0;
  std::string& d = g_files[f->path];
  // Overwrites what lies at pos and grows the file for the rest: with 6 bytes, pos 4 and n 5, two
  // bytes are replaced and the file ends up 9 long.
  d.replace(f->pos, std::min<std::size_t>(static_cast<std::size_t>(n), d.size() - std::min(d.size(), f->pos)),
            static_cast<const char*>(buf), static_cast<std::size_t>(n));
  f->pos += static_cast<std::size_t>(n);
  return n;
}

int mem_stat(const char* path, uint32_t* size) {
  // Uses find because operator[] would create the file that is being asked about.
  auto it = g_files.find(resolve(path));
  if (it == g_files.end()) return -1;
  *size = static_cast<uint32_t>(it->second.size());
  return 0;
}

int mem_chdir(const char* dir) {
  g_dir = dir;
  return 0;
}
const char* mem_error() { return "No such file or directory"; }

const shell_file_ops kMemOps = {mem_open, mem_close, mem_read, mem_write, mem_stat, mem_chdir, mem_error};

void trampoline(VP_INT i) { g_bodies[static_cast<std::size_t>(i)](); }

}  // namespace

std::string& transcript() { return g_transcript; }
std::string& klog() { return g_klog; }
std::map<std::string, std::string>& files() { return g_files; }
std::map<std::string, int>& write_opens() { return g_write_opens; }

sim::RunResult run(const std::function<void()>& body, const std::function<void(harness::KernelRig&)>& setup,
                   sim::Time limit) {
  // These globals outlive a rig, so they are cleared at the start and not at the end: transcript,
  // log and files can still be examined after run returns.
  g_transcript.clear();
  g_klog.clear();
  g_files.clear();
  g_write_opens.clear();
  g_dir = "a:";
  g_bodies.clear();
  printk_reset();
  task_name_table_init();
  rd_reset_state();
  // The test list is the firmware's static state: a test before this one
  // in the same process may have linked its static part or added tests.
  test_cmd_reset();
  harness::KernelRig rig;
  if (setup) setup(rig);
  const sim::RunResult r = rig.run_task(
      [&] {
        printk_set_output(log_out);
        shell_init();
        shell_file_set_ops(&kMemOps);
        // The IAV layer's calls, as the start-up hands them over.
        shell_set_dsp_debug(dsp_set_debug_level);
        test_cmd_set_iavinfo(iavinfo_cmd);
        // type sends without waiting, so the queue must have room for everything typed ahead of
        // the shell, here up to 8192 bytes.
        const T_CDTQ c{TA_NULL, 8192, nullptr};
        g_input = acre_dtq(&c);
        ASSERT_GT(g_input, 0);
        shell_set_console(nullptr, con_getc, con_putc, con_flush);
        body();
        printk_flush();
      },
      limit);
  if (r == sim::RunResult::Halted) {
    // The kernel log of the fatal path has gone out through the output hook.
  }
  shell_file_set_ops(nullptr);
  printk_reset();
  return r;
}

void attach_console() {
  g_transcript.clear();
  g_bodies.clear();
  shell_init();
  shell_file_set_ops(nullptr);
  const T_CDTQ c{TA_NULL, 8192, nullptr};
  g_input = acre_dtq(&c);
  ASSERT_GT(g_input, 0);
  shell_set_console(nullptr, con_getc, con_putc, con_flush);
}

// The position is taken before the shell exists, so a prompt written at once is not missed. The
// caller ends the shell with shell_destroy.
tsrsh_env* start_shell() {
  const std::size_t from = g_transcript.size();
  tsrsh_env* e = shell_create(nullptr, con_getc, con_putc, con_flush);
  EXPECT_NE(e, nullptr);
  EXPECT_TRUE(wait_for("a:\\> ", from));
  return e;
}

void type(const std::string& bytes) {
  // Going through unsigned char keeps bytes from 0x80 up positive. A full queue fails the test
  // instead of blocking it.
  for (unsigned char c : bytes) EXPECT_EQ(psnd_dtq(g_input, static_cast<VP_INT>(c)), E_OK);
}

// from counts raw transcript bytes, NULs included, so take it from the transcript's size and not
// from the length of a string returned here. A position past the end gives an empty string.
std::string since(std::size_t from) {
  std::string s = g_transcript.substr(std::min(from, g_transcript.size()));
  std::string out;
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

bool wait_for(const std::string& pattern, std::size_t from, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (since(from).find(pattern) != std::string::npos) return true;
    dly_tsk(1);
  }
  // Looks once more for output written during the last delay.
  return since(from).find(pattern) != std::string::npos;
}

std::string raw_cmd(const std::string& line) {
  const std::size_t from = g_transcript.size();
  type(line + "\r");
  const std::string prompt = "a:\\> ";
  for (int i = 0; i < 60000; ++i) {
    const std::string s = since(from);
    if (s.size() >= prompt.size() && s.compare(s.size() - prompt.size(), prompt.size(), prompt) == 0)
      return s.substr(0, s.size() - prompt.size());
    dly_tsk(1);
  }
  ADD_FAILURE() << "no prompt after '" << line << "': " << since(from);
  return since(from);
}

std::string cmd(const std::string& line) {
  const std::size_t from = g_transcript.size();
  type(line + "\r");
  const std::string prompt = "a:\\> ";
  for (int i = 0; i < 60000; ++i) {
    const std::string s = since(from);
    const std::size_t echo_end = s.find("\r\n");
    // The prompt has to lie wholly behind the echo, or the length below would underflow. For "echo
    // hi" the first "\r\n" is at 8 and the whole text is 19 long, which leaves 19 - 8 - 2 - 5 = 4
    // characters, "hi\r\n".
    if (echo_end != std::string::npos && s.size() >= prompt.size() &&
        s.compare(s.size() - prompt.size(), prompt.size(), prompt) == 0 && s.size() >= echo_end + 2 + prompt.size())
      return s.substr(echo_end + 2, s.size() - echo_end - 2 - prompt.size());
    dly_tsk(1);
  }
  ADD_FAILURE() << "no prompt after '" << line << "': " << since(from);
  return since(from);
}

ID spawn(PRI pri, const std::function<void()>& fn) {
  // The function must be stored before acre_tsk, because TA_ACT makes the task ready at once and
  // it may run before the call returns.
  g_bodies.push_back(fn);
  const T_CTSK c{
      TA_HLNG | TA_ACT, static_cast<VP_INT>(g_bodies.size() - 1), reinterpret_cast<FP>(&trampoline), pri, 0x1000,
      nullptr};
  return acre_tsk(&c);
}

}  // namespace shtest
