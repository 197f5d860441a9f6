// The shell language: what the parser accepts, the tree it builds, and the
// messages of what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/comsvc/shell/shell_parse.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

// A compact picture of a tree: words in [], redirections <x >x >>x,
// '&' for background, (..) subshell, '|' pipe, ';' sequence,
// if{c}{t}{e}, while{c}{b}, until{c}{b}.
std::string dump(const tsrsh_node* n);

// Pictures one node and the pipeline behind its pipe links, but not its seq successors, which dump
// walks. Words and redirections are drawn in the default branch alone, so an if or a loop that
// carried a redirection would be pictured without it.
std::string dump_one(const tsrsh_node* n) {
  std::string s;
  switch (n->kind) {
    case TSRSH_NODE_IF:
      s = "if{" + dump(n->cond) + "}{" + dump(n->body) + "}" + (n->else_part ? "{" + dump(n->else_part) + "}" : "");
      break;
    case TSRSH_NODE_WHILE:
    case TSRSH_NODE_UNTIL:
      s = std::string(n->kind == TSRSH_NODE_WHILE ? "while" : "until") + "{" + dump(n->cond) + "}{" + dump(n->body) +
          "}";
      break;
    default:
      // A subshell shares this branch with plain commands, so its redirections follow the closing
      // parenthesis: "(a; b) > f" becomes ([a];[b])>f. An empty path string means that the
      // redirection is absent.
      if (n->subshell) s = "(" + dump(n->subshell) + ")";
      for (int i = 0; i < n->argc; ++i) s += "[" + std::string(n->argv[i]) + "]";
      if (n->in_path[0]) s += "<" + std::string(n->in_path);
      if (n->out_path[0]) s += ">" + std::string(n->out_path);
      if (n->app_path[0]) s += ">>" + std::string(n->app_path);
      break;
  }
  for (const tsrsh_node* p = n->pipe; p; p = p->pipe) {
    // Each later stage is drawn from a copy with its pipe link cleared, because dump_one follows
    // that link itself. With the link left in place, a|b|c would come out as [a]|[b]|[c]|[c].
    tsrsh_node one = *p;
    one.pipe = nullptr;
    one.seq = nullptr;
    s += "|" + dump_one(&one);
  }
  // The flag is read from the first node of the pipeline but drawn after its last stage.
  if (n->background) s += "&";
  return s;
}

// Joins a sequence with ';' and comes back here through dump_one for conditions, bodies and
// subshells. Nesting therefore costs stack of the calling task, so the depth test walks its trees
// in a loop instead. A null node gives an empty string.
std::string dump(const tsrsh_node* n) {
  std::string s;
  for (; n; n = n->seq) s += (s.empty() ? "" : ";") + dump_one(n);
  return s;
}

// Tree and message share one field because parse returns either of them as a string and the test
// compares both the same way.
struct Case {
  const char* name;
  std::string text;
  std::string expect;  // the tree, or the message when it starts with "line "
};

// Returns the picture of the tree or, when there is no tree, the parser's message. The picture has
// to be taken before shell_free_tree releases the nodes. After a failure there is nothing here to
// free, so nodes already made are the parser's to release, which the tests check by comparing
// malloc and free counts.
std::string parse(const std::string& text) {
  tsrsh_node* t = shell_parse_text(text.data(), static_cast<int>(text.size()));
  if (!t) return shell_parse_error();
  EXPECT_STREQ(shell_parse_error(), "ok");
  const std::string d = dump(t);
  EXPECT_EQ(shell_free_tree(t), 0);
  return d;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

const Case kCases[] = {
    {"QuotedWordKeepsItsBlanks", "echo 'a b' c\n", "[echo][a b][c]"},
    {"DoubleQuotes", "echo \"it's\" x\n", "[echo][it's][x]"},
    {"QuotesSplitAWord", "x'y'z\n", "[x][y][z]"},
    {"AdjacentQuotedStringsAreOneTokenCutAtTheFirstQuote", "echo 'a''b'\n", "[echo][a]"},
    {"BackslashIsAnOrdinaryCharacter", "echo a:\\dir\\f.txt\n", "[echo][a:\\dir\\f.txt]"},
    {"HashInsideAWordCommentElsewhere", "echo a#b # note\n", "[echo][a#b]"},
    {"KeywordOnlyAsAWholeWord", "echo ifx\n", "[echo][ifx]"},
    {"KeywordAtAWordPosition", "echo ifx if\n", "line 1: syntax error 'if'"},
    {"FirstOutputRedirectionWins", "ls >a >b\n", "[ls]>a"},
    {"AllRedirections", "cat <in >out >>log\n", "[cat]<in>out>>log"},
    {"SixteenthWordDropped", "w 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
     "[w][2][3][4][5][6][7][8][9][10][11][12][13][14][15]"},
    {"BackgroundMarksTheFirstOfAPipeline", "a | b &\n", "[a]|[b]&"},
    {"SubshellWithRedirection", "(a; b) > f\n", "([a];[b])>f"},
    {"Sequence", "a; b\nc\n\nd\n", "[a];[b];[c];[d]"},
    {"LeadingNewlines", "\n\na\n", "[a]"},
    {"IfElse", "if false; then echo a; else echo b; fi\n", "if{[false]}{[echo][a]}{[echo][b]}"},
    {"While", "while true; do sleep 1; done\n", "while{[true]}{[sleep][1]}"},
    {"Until", "until a\ndo b\ndone\n", "until{[a]}{[b]}"},
    {"NoLineFeedAtTheEnd", "a", "line 1: syntax error ''"},
    {"EmptyText", "", "line 1: syntax error ''"},
    {"BackgroundThenCommand", "a & b\n", "line 1: syntax error 'b'"},
    {"DoubleSemicolon", "a ;; b\n", "line 1: syntax error ';'"},
    {"SemicolonThenLineFeed", "a;\n", "line 2: syntax error '\n'"},
    {"ThenWithoutTerminator", "if a then b; fi\n", "line 1: syntax error 'then'"},
    {"WordAfterSubshell", "(a) b\n", "line 1: syntax error 'b'"},
    {"WordAfterRedirection", "ls > a b\n", "line 1: syntax error 'b'"},
    {"UnknownSpecialCharacter", "echo [x]\n", "line 1: syntax error '['"},
    {"CarriageReturn", "echo a\r\n", "line 1: syntax error '\r'"},
    {"ErrorOnALaterLine", "a\nb\n)\n", "line 3: syntax error ')'"},
    {"UnterminatedQuote", "echo 'abc\n", "line 1: unterminated string ''abc'"},
    {"LongWordIsCut", "echo " + std::string(200, 'w') + "\n", "[echo][" + std::string(127, 'w') + "]"},
    {"LongQuotedWordIsCut", "echo '" + std::string(300, 'q') + "'\n", "[echo][" + std::string(127, 'q') + "]"},
    {"LongPathIsCut", "ls > " + std::string(150, 'p') + "\n", "[ls]>" + std::string(127, 'p')},
    {"LongPipeline", repeat("t|", 499) + "t\n", "[t]" + repeat("|[t]", 499)},
    {"TooManyNodes", repeat("a;", 1030) + "a\n", "line 1: memory exhausted 'a'"},
    {"StackAtItsLimitHolds", repeat("(", 9990) + "\n", "line 2: syntax error '\n'"},
    {"StackBeyondItsLimit", repeat("(", 10001) + "a" + repeat(")", 10001) + "\n", "line 1: memory exhausted '('"},
};

class ShellParse : public ::testing::TestWithParam<Case> {};

// Results leave the task in locals and are compared once the rig is done. If the run ends early,
// got stays empty and fails the comparison, although both counters would still be equal at zero.
TEST_P(ShellParse, TreeOrMessage) {
  const Case c = GetParam();
  std::string got;
  uint32_t mallocs = 0, frees = 0;
  shtest::run([&] {
    // Differences are taken, so what the counters held before does not matter. The second parse
    // below lies outside the measured span.
    const uint32_t m0 = tsrsh_count.cmd_mallocs, f0 = tsrsh_count.cmd_frees;
    got = parse(c.text);
    mallocs = tsrsh_count.cmd_mallocs - m0;
    frees = tsrsh_count.cmd_frees - f0;
    // The parser keeps no state from one parse to the next.
    EXPECT_EQ(parse("echo ok\n"), "[echo][ok]");
  });
  EXPECT_EQ(got, c.expect);
  EXPECT_EQ(mallocs, frees) << "every node created is freed";
}

// The case name becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shell, ShellParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Deep nesting parses on the parser's own stack (the task's stack is not
// used up): the tree is walked here without recursion.
TEST(ShellParseDepth, DeeplyNestedScriptsParse) {
  struct Deep {
    std::string text;
    int depth;  // nodes on the way down to the innermost command
  };
  // Depth is the number of nested nodes plus the command itself: 1000 parentheses give 1001, and
  // 200 until loops with a subshell as body give 2 * 200 + 1 = 401. The last fi and done have no
  // semicolon, since one right before the line feed is a syntax error.
  const std::vector<Deep> cases = {
      {repeat("(", 1000) + "a" + repeat(")", 1000) + "\n", 1001},
      {repeat("if t; then ", 300) + "a;" + repeat(" fi;", 299) + " fi\n", 301},
      {repeat("while t; do ", 250) + "a;" + repeat(" done;", 249) + " done\n", 251},
      {repeat("until (t); do (", 200) + "a" + repeat(") ; done", 200) + "\n", 401},
  };
  for (const Deep& d : cases) {
    int depth = 0;
    std::string innermost, error;
    uint32_t mallocs = 0, frees = 0;
    shtest::run([&] {
      const uint32_t m0 = tsrsh_count.cmd_mallocs, f0 = tsrsh_count.cmd_frees;
      tsrsh_node* t = shell_parse_text(d.text.data(), static_cast<int>(d.text.size()));
      // Both counters stay at zero on this way out, so a failed parse shows in error, innermost
      // and depth.
      if (!t) {
        error = shell_parse_error();
        return;
      }
      // The loop's own ++depth counts a node that was stepped through. The innermost command
      // leaves by break, which skips that increment, so it is counted separately.
      for (const tsrsh_node* n = t; n; ++depth) {
        if (n->kind == TSRSH_NODE_SIMPLE && !n->subshell) {
          innermost = n->argv[0];
          ++depth;
          break;
        }
        n = n->kind == TSRSH_NODE_SIMPLE ? n->subshell : n->body;
      }
      shell_free_tree(t);
      mallocs = tsrsh_count.cmd_mallocs - m0;
      frees = tsrsh_count.cmd_frees - f0;
    });
    EXPECT_EQ(error, "") << d.text.substr(0, 40);
    EXPECT_EQ(innermost, "a") << d.text.substr(0, 40);
    EXPECT_EQ(depth, d.depth) << d.text.substr(0, 40);
    EXPECT_EQ(mallocs, frees) << "every node is freed";
  }
}

TEST(ShellParseAlloc, NodeThatCannotBeAllocatedFailsTheParse) {
  std::string got;
  bool freed_all = false;
  shtest::run([&] {
    // Take pool 1 until a node no longer fits.
    std::vector<VP> held;
    // Large blocks use up the pool in few calls, then the 1 KiB ones take the remainders too small
    // for them. pget_mpl polls, so an exhausted pool ends the loop with an error instead of
    // putting the task to sleep.
    for (;;) {
      VP b = nullptr;
      if (pget_mpl(1, 64 * 1024, &b) != E_OK) break;
      held.push_back(b);
    }
    for (;;) {
      VP b = nullptr;
      if (pget_mpl(1, 1024, &b) != E_OK) break;
      held.push_back(b);
    }
    const uint32_t m0 = tsrsh_count.cmd_mallocs, f0 = tsrsh_count.cmd_frees;
    // The source copy fits, a node does not.
    got = parse("a\n");
    // Equal differences mean that the failed parse released what it had allocated. The flag starts
    // as false, so a run that stops earlier fails the test.
    freed_all = tsrsh_count.cmd_mallocs - m0 == tsrsh_count.cmd_frees - f0;
    // The blocks have to go back before the next parse, which needs two nodes and shows that the
    // failure left no lasting effect.
    for (VP b : held) rel_mpl(1, b);
    EXPECT_EQ(parse("a | b\n"), "[a]|[b]");
  });
  EXPECT_EQ(got, "line 1: memory exhausted 'a'");
  EXPECT_TRUE(freed_all);
}

}  // namespace
