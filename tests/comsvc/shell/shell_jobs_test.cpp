// The console shell over whole sessions: redirection to drive files,
// pipes, background jobs listed and ended, Ctrl-C, history recall, long
// lines and pipelines, scripts and the autoexec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "src/arch/arch.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/base/cmdline.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

using shtest::cmd;
using shtest::files;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// The job context whose first word is name, or 0.
tsrsh_env* job_named(const char* name) {
  for (tsrsh_env* e = tsrsh_count.contexts; e; e = e->next)
    if (e->argc > 0 && std::strcmp(e->argv[0], name) == 0) return e;
  return nullptr;
}

TEST(ShellSession, OutputRedirectionWritesTheFileWithoutNul) {
  std::string out1, out2, out3, bad, info;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    out1 = cmd("echo hello > a:\\out.txt");
    EXPECT_EQ(files()["a:\\out.txt"], "hello\n");
    out2 = cmd("echo more >> a:\\out.txt");
    out3 = cmd("echo again > a:\\out.txt; echo x >> a:\\out.txt");
    bad = cmd("echo x < a:\\nofile");
    // A subshell's commands write to the subshell's file.
    cmd("(echo one; echo two) > a:\\sub.txt");
    // Everything after a null redirection is skipped.
    cmd("echo z < /dev/null > a:\\null.txt");
    info = cmd("yyinfo");
    shell_destroy(sh);
  });
  EXPECT_EQ(out1, "");
  EXPECT_EQ(out2, "");
  EXPECT_EQ(out3, "");
  EXPECT_EQ(files()["a:\\out.txt"], "again\nx\n");
  EXPECT_EQ(bad, "cannot open 'a:\\nofile'!\r\n");
  EXPECT_EQ(files()["a:\\sub.txt"], "one\ntwo\n");
  EXPECT_EQ(files().count("a:\\null.txt"), 0u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("file opens:\t(\\d+)\r\nfile closes:\t(\\d+)")));
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_EQ(m[1].str(), "5");
}

TEST(ShellSession, ConsoleGetsTheTextWithoutNul) {
  std::string raw;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    const std::size_t from = shtest::transcript().size();
    cmd("echo hi");
    raw = shtest::transcript().substr(from);
    shell_destroy(sh);
  });
  EXPECT_NE(raw.find("hi\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find('\0'), std::string::npos);
}

TEST(ShellSession, PipeKeepsTheLast256CharactersForItsReader) {
  std::string got;
  int read = 0;
  shtest::run([&] {
    tsrsh_node* a = shell_node_add_word(nullptr, "writer");
    tsrsh_node* b = shell_node_add_word(nullptr, "reader");
    shell_node_link_pipe(a, b);
    tsrsh_env* w = shell_job_create(nullptr, a);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->out_pipe, nullptr);
    std::string text;
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(shell_write(w, text.data(), 300), 300);
    tsrsh_env* r = shell_job_create(w, b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->in_pipe, w->out_pipe);
    char buf[256];
    read = shell_read(r, buf, 256);
    got.assign(buf, 256);
    EXPECT_EQ(got, text.substr(44));
    shell_job_destroy(r);
    shell_job_destroy(w);
    shell_free_tree(a);
    EXPECT_EQ(tsrsh_count.pipe_mallocs, tsrsh_count.pipe_frees);
  });
  EXPECT_EQ(read, 256);
}

TEST(ShellSession, BackgroundJobListedKilledAndReported) {
  std::string start, jobs, ps, killed, next, done2;
  ID tid = 0;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    const uint32_t t0 = now_ms();
    start = cmd("sleep 50 &");
    EXPECT_LT(now_ms() - t0, 1000u) << "the prompt comes back at once";
    jobs = cmd("jobs");
    tsrsh_env* j = job_named("sleep");
    ASSERT_NE(j, nullptr);
    tid = j->task;
    ps = cmd("ps");
    killed = cmd("kill " + std::to_string(tid));
    next = cmd("echo next");
    // A background job that ends by itself is reported once.
    cmd("sleep 1 &");
    dly_tsk(1500);
    done2 = cmd("echo x");
    const std::string again = cmd("echo y");
    EXPECT_EQ(again, "y\r\n");
    shell_destroy(sh);
    EXPECT_EQ(tsrsh_count.contexts, nullptr);
    EXPECT_EQ(tsrsh_count.env_mallocs, tsrsh_count.env_frees);
  });
  EXPECT_EQ(start, "");
  EXPECT_EQ(jobs, "[1] sleep 50 \r\n[2] jobs \r\n");
  EXPECT_TRUE(
      std::regex_search(ps, std::regex("\r\n *" + std::to_string(tid) + "  120   DELAYED   0   0   0  sleep 50 \r\n")))
      << ps;
  EXPECT_EQ(killed, "kill: " + std::to_string(tid) + " killed\r\n[1] Done\tsleep 50 \r\n");
  EXPECT_EQ(next, "next\r\n");
  EXPECT_EQ(done2, "x\r\n[1] Done\tsleep 1 \r\n");
}

TEST(ShellSession, CtrlCEndsTheJobAndWhatFollowsIt) {
  std::string out, out2;
  uint32_t took = 0;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    const std::size_t from = shtest::transcript().size();
    const uint32_t t0 = now_ms();
    shtest::type("sleep 10; echo after\r");
    dly_tsk(200);
    shtest::type("\x03");
    EXPECT_TRUE(shtest::wait_for("a:\\> ", from));
    took = now_ms() - t0;
    out = shtest::since(from);
    const std::size_t from2 = shtest::transcript().size();
    shtest::type("while true; do sleep 1; done; echo never\r");
    dly_tsk(3500);
    shtest::type("\x03");
    EXPECT_TRUE(shtest::wait_for("a:\\> ", from2));
    out2 = shtest::since(from2);
    shell_destroy(sh);
  });
  EXPECT_EQ(out, "sleep 10; echo after\r\r\na:\\> ");
  EXPECT_EQ(out2, "while true; do sleep 1; done; echo never\r\r\na:\\> ");
  EXPECT_LT(took, 1000u);
}

TEST(ShellSession, HistoryRecallWithTheArrowKeys) {
  std::string up2, down, listing, browse_top;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    cmd("echo one");
    cmd("echo two");
    shtest::type("\x03");  // Ctrl-C on an empty prompt stores nothing
    dly_tsk(10);
    up2 = shtest::raw_cmd("\x1b[A\x1b[A");
    down = shtest::raw_cmd("\x1b[A\x1b[A\x1b[B");
    browse_top = shtest::raw_cmd("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A");
    listing = cmd("history");
    shell_destroy(sh);
  });
  // Up twice: "echo two" is shown, erased, then "echo one".
  EXPECT_EQ(up2, "echo two" + std::string(8 * 0, ' ') +
                     "\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P"
                     "\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[Pecho one\r\r\none\r\n");
  EXPECT_NE(down.find("\r\r\none\r\n"), std::string::npos) << down;
  EXPECT_NE(browse_top.find("\r\r\none\r\n"), std::string::npos) << browse_top;
  EXPECT_EQ(listing, "  0 echo one\r\n  1 echo two\r\n  2 echo one\r\n  3 echo one\r\n  4 echo one\r\n  5 history\r\n");
}

TEST(ShellSession, OverlongLineIsSubmittedAt253Characters) {
  std::string first, rest;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    const std::size_t from = shtest::transcript().size();
    shtest::type(std::string(300, 'x'));
    EXPECT_TRUE(shtest::wait_for("a:\\> " + std::string(47, 'x'), from));
    first = shtest::since(from);
    // What was typed ahead while the command ran is kept for the next line.
    rest = cmd("");
    shell_destroy(sh);
  });
  EXPECT_EQ(first, std::string(253, 'x') + "\r\r\n-tsrsh: " + std::string(127, 'x') + ": command not found!\r\na:\\> " +
                       std::string(47, 'x'));
  EXPECT_EQ(rest, "-tsrsh: " + std::string(47, 'x') + ": command not found!\r\n");
}

TEST(ShellSession, PipelineLongerThanTheKernelObjectsEndsInTheErrorResult) {
  std::string out, after;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    // 124 commands: more than the kernel has tasks.
    std::string line = "echo a";
    while (line.size() + 2 <= 253) line += "|t";
    out = cmd(line);
    after = cmd("echo still here");
    EXPECT_EQ(tsrsh_count.pipe_mallocs, tsrsh_count.pipe_frees);
    EXPECT_EQ(tsrsh_count.env_mallocs, tsrsh_count.env_frees + 1);
    shell_destroy(sh);
  });
  // The data queues of the pipes run out before the tasks.
  EXPECT_EQ(out, "cannot create pipe!\r\n");
  EXPECT_EQ(after, "still here\r\n");
}

TEST(ShellSession, ScriptsRunAndAScriptThatDoesNotParseIsNotFound) {
  std::string ok, bad;
  shtest::run([&] {
    files()["a:\\s.ash"] = "echo from script\nif false; then echo no; else echo other; fi\n";
    files()["a:\\bad.ash"] = "echo a &&\n";
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "true " + std::to_string(i) + "\n";
    files()["a:\\many.ash"] = many + "echo finished\n";
    tsrsh_env* sh = shtest::start_shell();
    ok = cmd("s.ash");
    bad = cmd("bad.ash");
    EXPECT_EQ(cmd("many.ash"), "finished\r\n");
    shell_destroy(sh);
  });
  EXPECT_EQ(ok, "from script\r\nother\r\n");
  EXPECT_EQ(bad, "-tsrsh: bad.ash: command not found!\r\n");
}

TEST(ShellSession, HelpListsTheTableFourToARow) {
  std::string out;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    out = cmd("help");
    shell_destroy(sh);
  });
  const std::string head = "supported built-in commands:\r\n\tbp\t\tcardmgr\t\tcat\t\tcd\t\r\n\tchmod\t\tconfig\t";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("\tdeletedir\tdmesg\t"), std::string::npos);
  const std::string tail = "\tnvd\t\r\n\tnftl\t\tromfs\t\r\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(ShellAutoexec, FirstScriptRunsAfterOneSecondAndGoesOnAfterABadLine) {
  std::string out;
  uint32_t at = 0;
  shtest::run([&] {
    files()["d:\\autoexec.ash"] = "echo first\nnosuch command\necho last\n";
    files()["e:\\autoexec.ash"] = "echo not me\n";
    const uint32_t t0 = now_ms();
    shtest::spawn(5, [&] {
      while (shtest::transcript().find("first") == std::string::npos) dly_tsk(1);
      at = now_ms() - t0;
    });
    shell_autoexec(1);
    ASSERT_TRUE(shtest::wait_for("a:\\> ", 0));
    out = shtest::since(0);
    for (tsrsh_env* e = tsrsh_count.contexts; e;) {
      tsrsh_env* next = e->next;
      shell_destroy(e);
      e = next;
    }
  });
  EXPECT_GE(at, 1000u);
  EXPECT_LT(at, 1200u);
  const std::string head = "first\r\n-tsrsh: nosuch: command not found!\r\nlast\r\n" + std::string(65, '*') + "\r\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("*                           tsrsh ;)                            *\r\n"), std::string::npos);
  EXPECT_NE(out.find("type 'help' for help\r\n\r\na:\\> "), std::string::npos);
  EXPECT_EQ(out.find("not me"), std::string::npos);
  EXPECT_NE(shtest::klog().find("execute script: d:\\autoexec.ash ..."), std::string::npos);
}

TEST(ShellAutoexec, DisableTsrshLeavesTheFirmwareWithoutAShell) {
  shtest::run([&] {
    // The kernel command line "disable=tsrsh" in a boot tag list.
    const uint32_t at = 0xc0000100u;
    const char text[] = "disable=tsrsh";
    uint8_t* p = static_cast<uint8_t*>(dram_ptr(at));
    auto put32 = [](uint8_t* q, uint32_t v) { std::memcpy(q, &v, 4); };
    put32(p, 5);
    put32(p + 4, BOOT_TAG_CORE);
    put32(p + 20, sizeof text - 1 + 4);
    put32(p + 24, BOOT_TAG_CMDLINE);
    std::memcpy(p + 28, text, sizeof text);
    put32(p + 44, 0);
    put32(p + 48, BOOT_TAG_NONE);
    boot_tag_list = at;
    cmdline_reset();
    cmdline_capture();
    ASSERT_EQ(cmdline_has_value("disable", "tsrsh"), 1);
    files()["a:\\autoexec.ash"] = "echo must not run\n";
    shell_autoexec(1);
    dly_tsk(2000);
    EXPECT_EQ(tsrsh_count.contexts, nullptr);
    cmdline_reset();
  });
  EXPECT_EQ(shtest::transcript(), "");
}

}  // namespace

namespace {

TEST(ShellHistory, RingKeeps255LinesAndTheFileHoldsThemOldestFirst) {
  std::string listing;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    for (int i = 0; i < 300; ++i) cmd("true " + std::to_string(i));
    listing = cmd("history");
    shell_destroy(sh);
  });
  // 255 lines: "true 46" .. "true 299" and "history" itself.
  EXPECT_EQ(listing.substr(0, 13), "  0 true 46\r\n");
  EXPECT_NE(listing.find("253 true 299\r\n254 history\r\n"), std::string::npos);
  EXPECT_EQ(listing.find("255 "), std::string::npos);
  const std::string& file = files()["a:\\.history"];
  EXPECT_EQ(file.substr(0, 8), "true 46\n");
  EXPECT_EQ(file.substr(file.size() - 17), "true 299\nhistory\n");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 255);
}

// Lines typed one after the other are written to a:\.history together,
// once the console has been quiet for a moment, not at every line; a
// shell that ends writes what it has not written yet.
TEST(ShellHistory, ABurstOfLinesIsWrittenOnceAfterThePause) {
  int during = -1, after_pause = -1, after_more = -1;
  std::string file_after_pause;
  const uint32_t kLines = 40;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    const uint32_t t0 = now_ms();
    for (uint32_t i = 0; i < kLines; ++i) cmd("true " + std::to_string(i));
    EXPECT_LT(now_ms() - t0, 500u) << "the lines came faster than the pause";
    during = shtest::write_opens()["a:\\.history"];
    dly_tsk(1000);
    after_pause = shtest::write_opens()["a:\\.history"];
    file_after_pause = files()["a:\\.history"];
    cmd("echo last");
    shell_destroy(sh);
    after_more = shtest::write_opens()["a:\\.history"];
  });
  EXPECT_EQ(during, 0);
  EXPECT_EQ(after_pause, 1);
  EXPECT_EQ(std::count(file_after_pause.begin(), file_after_pause.end(), '\n'), static_cast<long>(kLines));
  EXPECT_EQ(file_after_pause.substr(0, 7), "true 0\n");
  EXPECT_EQ(after_more, 2);
  const std::string& file = files()["a:\\.history"];
  EXPECT_EQ(file.substr(file.size() - 10), "echo last\n");
}

TEST(ShellHistory, UpOnAFreshBootShowsTheNewestLineOfTheFile) {
  std::string out;
  shtest::run([&] {
    files()["a:\\.history"] = "echo old\necho newest\n" + std::string(300, 'z') + "\necho after long\n";
    tsrsh_env* sh = shtest::start_shell();
    out = cmd("\x1b[A\x1b[A");
    shell_destroy(sh);
  });
  // The newest is "echo after long"; the line of 300 characters was
  // dropped, so the one before it is "echo newest".
  EXPECT_EQ(out, "newest\r\n");
}

TEST(ShellHistory, HistoryOffStopsRecording) {
  std::string listing;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    cmd("echo a");
    cmd("history off");
    cmd("echo b");
    cmd("history on");
    listing = cmd("history");
    shell_destroy(sh);
  });
  EXPECT_EQ(listing, "  0 echo a\r\n  1 history off\r\n  2 history\r\n");
}

TEST(ShellUtilities, TimeReportsRealAndUserTime) {
  std::string out;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    out = cmd("time sleep 1");
    shell_destroy(sh);
  });
  EXPECT_TRUE(std::regex_match(out, std::regex("\r\nreal       0m 1\\.[01]\\d\\ds\r\nuser       0m 0\\.0\\d\\ds\r\n")))
      << out;
}

TEST(ShellUtilities, InputLineReadsARawLineForACommand) {
  int n = 0;
  char buf[32] = {};
  int refused = 0;
  shtest::run([&] {
    // A top-level context on the test console whose task is not started,
    // and a job of it that reads a line.
    tsrsh_env* top = shell_job_create(nullptr, nullptr);
    tsrsh_env* console = shtest::start_shell();
    top->getc = console->getc;
    top->putc = console->putc;
    top->flush = console->flush;
    shell_destroy(console);
    tsrsh_env* j = shell_job_create(top, nullptr);
    ASSERT_NE(j, nullptr);
    const std::size_t from = shtest::transcript().size();
    shtest::type("secret\rrest");
    n = shell_input_line(j, buf, sizeof buf, 1, '*');
    EXPECT_EQ(shtest::since(from), "*******");
    j->out_flags |= TSRSH_IO_PIPE;
    refused = shell_input_line(j, buf, sizeof buf, 1, 0);
    shell_job_destroy(j);
    shell_job_destroy(top);
  });
  EXPECT_EQ(n, 6);
  EXPECT_STREQ(buf, "secret\r");
  EXPECT_EQ(refused, -2);
}

}  // namespace

namespace {

TEST(ShellJobCleanUp, AJobEndingFirstLeavesLaterJobsAlone) {
  std::string pipe_out, jobs_a;
  shtest::run([&] {
    // The first command of a pipeline ends long before the last one, which
    // the shell still waits for.
    tsrsh_env* a = shtest::start_shell();
    pipe_out = cmd("echo a | sleep 1; echo after");
    EXPECT_EQ(tsrsh_count.env_mallocs, tsrsh_count.env_frees + 1);
    // A job of another shell, started after this shell's foreground job,
    // survives that job's end.
    // A second shell on a channel of its own where nothing is typed.
    tsrsh_env* b = shell_create(
        nullptr,
        [](void*, uint8_t*, int32_t tmo) -> int32_t {
          if (tmo > 0)
            dly_tsk(static_cast<RELTIM>(tmo));
          else
            slp_tsk();
          return -1;
        },
        [](void*, uint8_t, int32_t) -> int32_t { return 0; }, [](void*) -> int32_t { return 0; });
    ASSERT_NE(b, nullptr);
    dly_tsk(10);
    tsrsh_node* fg = shell_parse_text("sleep 1\n", 8);
    ASSERT_NE(fg, nullptr);
    tsrsh_env* pj = shell_job_create(b, fg);  // held by this task, created first
    ASSERT_NE(pj, nullptr);
    act_tsk(pj->task);
    EXPECT_EQ(cmd("sleep 5 &"), "");
    T_RTSK r{};
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(ref_tsk(pj->task, &r), E_OK);
      if (r.tskstat & TTS_DMT) break;
      dly_tsk(1);
    }
    EXPECT_TRUE(r.tskstat & TTS_DMT) << "the earlier job has ended";
    jobs_a = cmd("jobs");
    shell_job_destroy(pj);
    shell_free_tree(fg);
    shell_destroy(b);
    shell_destroy(a);
    EXPECT_EQ(tsrsh_count.env_mallocs, tsrsh_count.env_frees);
    EXPECT_EQ(tsrsh_count.contexts, nullptr);
  });
  EXPECT_EQ(pipe_out, "after\r\n");
  EXPECT_EQ(jobs_a, "[1] sleep 5 \r\n[2] jobs \r\n");
}

}  // namespace
