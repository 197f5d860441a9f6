// The tests' way to outside tools: a failing run is reported with the
// tool's own error output and status, a missing tool by its Debian package.
#include "tests/support/shell_out.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  const char* tool;
  const char* cmd;
  bool ok;
  const char* out;
  const char* says;  // what tool_failure says (a part of it)
};

TEST(ToolRun, FailuresSayWhatReallyFailed) {
  const Case cases[] = {
      {"runs", "sh", "echo fine; echo noise >&2", true, "fine\n", ""},
      {"fails_with_its_error", "sh", "echo partial; echo 'disk full: No space left on device' >&2; exit 3", false,
       "partial\n", "failed (exit status 3): disk full: No space left on device"},
      {"fails_silently", "sh", "exit 1", false, "", "failed (exit status 1): (nothing on its standard error)"},
      {"missing", "vireo-no-such-tool", "vireo-no-such-tool --version", false, "",
       "vireo-no-such-tool is not installed (Debian package coreutils)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vtest::ToolRun r = vtest::run_tool(c.cmd);
    EXPECT_EQ(r.ok(), c.ok) << r.rc;
    EXPECT_EQ(r.out, c.out);
    if (c.ok) continue;
    const std::string why = vtest::tool_failure(c.tool, "coreutils", c.cmd, r);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(why.find("not installed") != std::string::npos, std::string(c.name) == "missing") << why;
    EXPECT_EQ(vtest::run_failure(c.tool, "coreutils", c.cmd), why) << "the one-call form says the same";
  }
  EXPECT_EQ(vtest::run_failure("sh", "dash", "echo fine; echo noise >&2"), "");
  std::string why;
  EXPECT_EQ(vtest::run_noting("sh", "dash", "echo out; echo first >&2; exit 2", &why), "");
  vtest::run_noting("sh", "dash", "echo second >&2; exit 2", &why);
  EXPECT_NE(why.find("first"), std::string::npos) << "the first failure is kept: " << why;
}

}  // namespace
