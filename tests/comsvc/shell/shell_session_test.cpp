// The console shell driven through its in-process console: exact outputs
// of command lines, line editing, history, jobs, redirection and pipes.
#include <gtest/gtest.h>

#include <string>

#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

using shtest::cmd;

// One command line and what the console must show for it, byte for byte, including the escape
// sequences that line editing sends.
struct Line {
  const char* name;
  std::string typed;   // Enter is added
  std::string output;  // what the shell writes between the echo and the next prompt
};

// Outputs begin with the echo, and Enter is echoed as "\r\r\n". Erasing sends cursor left and
// delete character, so Ctrl-U on the seven characters of "echo no" gives seven such pairs; with
// the cursor one short of the end it first moves right by one. Home after "cho x" moves left by 5.
// Some literals are split after an escape such as "\x15" because a following e, c or b would be
// read as another hex digit.
const Line kLines[] = {
    {"Echo", "echo hello world", "echo hello world\r\r\nhello world\r\n"},
    {"QuotedBlanksKept", "echo 'a  b' c", "echo 'a  b' c\r\r\na  b c\r\n"},
    {"DoubleQuotes", "echo \"it's\"", "echo \"it's\"\r\r\nit's\r\n"},
    {"BackslashesAreLiteral", "echo a:\\dir\\f.txt", "echo a:\\dir\\f.txt\r\r\na:\\dir\\f.txt\r\n"},
    {"PercentPrintedLiterally", "echo %s%d", "echo %s%d\r\r\n%s%d\r\n"},
    {"Sequence", "echo a; echo b", "echo a; echo b\r\r\na\r\nb\r\n"},
    {"PipeGivesTheLastCommandsOutput", "echo abc | echo def", "echo abc | echo def\r\r\ndef\r\n"},
    {"OutputToDevNullPrintsNothing", "echo abc > /dev/null", "echo abc > /dev/null\r\r\n"},
    {"IfElse", "if false; then echo a; else echo b; fi", "if false; then echo a; else echo b; fi\r\r\nb\r\n"},
    {"UntilLoopEndsAtOnce", "until true; do echo x; done; echo after",
     "until true; do echo x; done; echo after\r\r\nafter\r\n"},
    {"Subshell", "(echo in; echo sub)", "(echo in; echo sub)\r\r\nin\r\nsub\r\n"},
    {"UnknownCommand", "frobnicate now", "frobnicate now\r\r\n-tsrsh: frobnicate: command not found!\r\n"},
    {"CommandNamesAreExact", "Help", "Help\r\r\n-tsrsh: Help: command not found!\r\n"},
    {"SyntaxError", "echo a & b", "echo a & b\r\r\nline 1: syntax error 'b'\r\n"},
    {"SyntaxErrorSpecialCharacter", "echo {x}", "echo {x}\r\r\nline 1: syntax error '{'\r\n"},
    {"UnterminatedQuote", "echo 'abc", "echo 'abc\r\r\nline 1: unterminated string ''abc'\r\n"},
    {"ScriptThatDoesNotLoad", "missing.ash", "missing.ash\r\r\n-tsrsh: missing.ash: command not found!\r\n"},
    {"SubCommandsListedWithoutOne", "vin",
     "vin\r\r\nvalid command for vin are:\r\n\tinfo\r\n\tsbrg\r\n\tirq\r\n\trct\r\n"},
    {"SleepUsage", "sleep", "sleep\r\r\nUsage: sleep [sec]\r\n"},
    {"TestCollectionEmpty", "t", "t\r\r\nsupported test commands:\r\n"},
    {"TestNotRegistered", "t nosuch 1", "t nosuch 1\r\r\nnosuch: test command not found!\r\n"},
    {"Backspace", "echo abx\bc", "echo abx\x1b[D\x1b[Pc\r\r\nabc\r\n"},
    {"BackspaceAtStartDoesNothing", "\b\becho ok", "echo ok\r\r\nok\r\n"},
    {"CursorLeftThenInsert", "echo ac\x1b[Db", "echo ac\x1b[Db\r\r\nabc\r\n"},
    {"CursorRightAtEndDoesNothing", "echo x\x1b[C", "echo x\r\r\nx\r\n"},
    {"HomeThenInsert", "cho x\x1b[2~e", "cho x\x1b[5De\r\r\nx\r\n"},
    {"HomeThenEnd", "echo a\x1b[2~\x1b[5~b", "echo a\x1b[6D\x1b[6Cb\r\r\nab\r\n"},
    {"InsertModeKey", "echo q\x1b[1~", "echo q\x1b[4h\r\r\nq\r\n"},
    {"DelErasesLikeBackspace", "echo xy\x7f", "echo xy\x1b[D\x1b[P\r\r\nx\r\n"},
    {"CtrlUClearsTheLine",
     "echo no\x15"
     "echo ok",
     "echo no\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P"
     "echo ok\r\r\nok\r\n"},
    {"CtrlUAfterCursorLeft",
     "echo x\x1b[D\x15"
     "echo k",
     "echo x\x1b[D\x1b[1C\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P\x1b[D\x1b[P"
     "echo k\r\r\nk\r\n"},
    {"ControlBytesIgnored",
     "echo a\x01\x02"
     "b",
     "echo ab\r\r\nab\r\n"},
    {"CtrlCEmptiesTheLine", "echo no\x03", "echo no\r\r\na:\\> \r\r\n"},
    {"DeleteKeyKeepsTheLine", "echo no\x1b[3~w", "echo now\r\r\nnow\r\n"},
    {"F5IsDroppedWhole", "echo a\x1b[15~b", "echo ab\r\r\nab\r\n"},
    {"UnknownSequenceIsDropped", "echo no\x1b[Zw", "echo now\r\r\nnow\r\n"},
    {"F1IsDroppedWhole", "echo a\x1bOPb", "echo ab\r\r\nab\r\n"},
    {"NonAsciiByteKeepsTheLine", "echo no\xc3\xa9w", "echo now\r\r\nnow\r\n"},
};

// googletest finds this through the namespace of Line and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Line& l, std::ostream* os) { *os << l.name; }

class ShellLine : public ::testing::TestWithParam<Line> {};

// Each line gets its own rig and shell, so history, files or jobs of one case cannot reach the
// next.
TEST_P(ShellLine, ExactOutput) {
  const Line l = GetParam();
  std::string got;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    // raw_cmd keeps the echo, which cmd would cut off, since the echo is where the editing cases
    // differ. In the Ctrl-C case a prompt also appears in the middle of the expected text; the
    // wait looks for one at the very end, and that last one is removed from the result.
    got = shtest::raw_cmd(l.typed);
    // The shell is ended inside the task, while the kernel and the console queue it reads from
    // still exist.
    shell_destroy(sh);
  });
  // Compared after the run. A session that stops early leaves got empty, which matches no entry,
  // as each expected output holds at least the echo of Enter.
  EXPECT_EQ(got, l.output);
}

// The name allows one line to be run alone, for example with the filter
// Shell/ShellLine.ExactOutput/Backspace.
INSTANTIATE_TEST_SUITE_P(Shell, ShellLine, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line>& i) { return std::string(i.param.name); });

}  // namespace
