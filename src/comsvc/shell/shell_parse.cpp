// Scanner and parser of the shell language.
//
// The grammar (term is ';' or one or more line feeds):
//   script    : newlines* list term
//   list      : pipeline background (term pipeline background)*
//   pipeline  : element ('|' element)*
//   element   : WORD+ redirection*
//             | '(' list ')' redirection*
//             | IF script THEN script [ELSE script] FI
//             | WHILE script DO script DONE | UNTIL script DO script DONE
//   redirection: '<' WORD | '>' WORD | '>>' WORD
//   background: empty | '&'   (marks the first command of the pipeline)
// The parser reads one token ahead and keeps its nesting on an explicit
// stack; it accepts exactly this language and reports the first token that
// does not fit, as "line %d: syntax error '%s'".
#include "src/comsvc/shell/shell_parse.h"

#include <stdio.h>
#include <string.h>

#include "src/comsvc/shell/shell_file.h"
#include "src/fio/fs/romfs.h"

namespace {

enum Tok {
  TK_END,
  TK_WORD,
  TK_LF,
  TK_APPEND,
  TK_IF,
  TK_THEN,
  TK_ELSE,
  TK_FI,
  TK_WHILE,
  TK_UNTIL,
  TK_DO,
  TK_DONE,
  TK_CHAR  // any other single character; text holds it
};

constexpr int kTokText = 256;

struct Token {
  Tok kind;
  char text[kTokText];
};

// Source buffer: a copy of the whole source in pool 1.
struct Source {
  uint32_t length;
  char* data;
  uint32_t pos;
};

struct Parser {
  Token tok;  // look-ahead
  bool have_tok;
  bool failed;
  bool scanner_msg;  // the scanner reported an unterminated string
  int line;
  tsrsh_node* current;
  tsrsh_node* registry[TSRSH_PARSE_NODES];
  int count;
};

Source g_src;
Parser g_p;
char g_result[TSRSH_RESULT_SIZE] = "ok";

struct Keyword {
  const char* text;
  Tok kind;
};
constexpr Keyword kKeywords[] = {
    {"if", TK_IF},       {"then", TK_THEN},   {"else", TK_ELSE}, {"fi", TK_FI},
    {"while", TK_WHILE}, {"until", TK_UNTIL}, {"do", TK_DO},     {"done", TK_DONE},
};

// Loads a copy of len bytes; 0 or -2 (no memory).
int source_set(const char* bytes, uint32_t len);
// Next token from the source.
void scan(Token* t);
// The parser; the root of the tree, 0 after a failure.
tsrsh_node* parse_all(void);
void fail(const char* what, const Token& at);

void copy_text(char* dst, int size, const char* src, int n) {
  if (n > size - 1) n = size - 1;
  if (n < 0) n = 0;
  memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
}

bool is_word_char(unsigned char c) {
  if (c == 0 || c == '\n' || c == ' ' || c == '\t') return false;
  if (c < 0x20 || c >= 0x7f) return false;
  return strchr("\"&'();<>[]^{|}`", c) == nullptr;
}

bool is_quote(unsigned char c) { return c == '\'' || c == '"'; }

void source_free() {
  if (g_src.data) shell_free(g_src.data);
  g_src = Source{};
}

int source_set(const char* bytes, uint32_t len) {
  source_free();
  char* d = static_cast<char*>(shell_malloc(len ? len : 1));
  if (!d) return -2;
  if (len) memcpy(d, bytes, len);
  g_src.data = d;
  g_src.length = len;
  g_src.pos = 0;
  return 0;
}

int peek_at(uint32_t i) { return i < g_src.length ? static_cast<unsigned char>(g_src.data[i]) : -1; }

// A closing quote for the string opening at i, on the same line; -1 if none.
int32_t closing_quote(uint32_t i) {
  const int q = peek_at(i);
  for (uint32_t j = i + 1; j < g_src.length; ++j) {
    const int c = peek_at(j);
    if (c == q) return static_cast<int32_t>(j);
    if (c == '\n') return -1;
  }
  return -1;
}

// The end of a run of unterminated text from i: just past its line feed,
// or -1 when the source ends before one.
int32_t line_end_after(uint32_t i) {
  for (uint32_t j = i; j < g_src.length; ++j)
    if (g_src.data[j] == '\n') return static_cast<int32_t>(j + 1);
  return -1;
}

void scan(Token* t) {
  for (;;) {
    const uint32_t p = g_src.pos;
    const int c = peek_at(p);
    t->text[0] = '\0';
    if (c < 0) {
      t->kind = TK_END;
      return;
    }
    if (c == ' ' || c == '\t') {
      ++g_src.pos;
      continue;
    }
    if (c == '#') {
      while (peek_at(g_src.pos) >= 0 && peek_at(g_src.pos) != '\n') ++g_src.pos;
      continue;
    }
    if (c == '\n') {
      ++g_src.pos;
      ++g_p.line;
      t->kind = TK_LF;
      copy_text(t->text, kTokText, "\n", 1);
      return;
    }
    if (c == '>' && peek_at(p + 1) == '>') {
      g_src.pos += 2;
      t->kind = TK_APPEND;
      copy_text(t->text, kTokText, ">>", 2);
      return;
    }
    if (is_word_char(static_cast<unsigned char>(c))) {
      uint32_t e = p;
      while (e < g_src.length && is_word_char(static_cast<unsigned char>(g_src.data[e]))) ++e;
      copy_text(t->text, kTokText, g_src.data + p, static_cast<int>(e - p));
      g_src.pos = e;
      t->kind = TK_WORD;
      if (e - p < 8) {
        for (const Keyword& k : kKeywords)
          if (strcmp(t->text, k.text) == 0) t->kind = k.kind;
      }
      return;
    }
    if (is_quote(static_cast<unsigned char>(c))) {
      int32_t close = closing_quote(p);
      if (close >= 0) {
        // Quoted strings standing right behind each other make one token.
        while (is_quote(static_cast<unsigned char>(peek_at(static_cast<uint32_t>(close) + 1)))) {
          const int32_t next = closing_quote(static_cast<uint32_t>(close) + 1);
          if (next < 0) break;
          close = next;
        }
        copy_text(t->text, kTokText, g_src.data + p, close + 1 - static_cast<int32_t>(p));
        g_src.pos = static_cast<uint32_t>(close) + 1;
        t->kind = TK_WORD;
        return;
      }
      const int32_t end = line_end_after(p);
      if (end >= 0) {
        char text[kTokText];
        copy_text(text, kTokText, g_src.data + p, end - 1 - static_cast<int32_t>(p));
        snprintf(g_result, sizeof g_result, "line %d: %s '%.200s'", g_p.line, "unterminated string", text);
        g_src.pos = static_cast<uint32_t>(end);
        g_p.scanner_msg = true;
        ++g_p.line;
        continue;
      }
    }
    // Any other single character is a token of its own.
    t->kind = TK_CHAR;
    t->text[0] = static_cast<char>(c);
    t->text[1] = '\0';
    ++g_src.pos;
    return;
  }
}

const Token& peek() {
  if (!g_p.have_tok) {
    scan(&g_p.tok);
    g_p.have_tok = true;
  }
  return g_p.tok;
}

void advance() { g_p.have_tok = false; }

bool is_char(const Token& t, char c) { return t.kind == TK_CHAR && t.text[0] == c; }

void fail(const char* what, const Token& at) {
  if (g_p.failed) return;
  g_p.failed = true;
  // The dropped text of an unterminated string is what made the parse
  // fail: its message stands.
  if (g_p.scanner_msg) return;
  snprintf(g_result, sizeof g_result, "line %d: %s '%.200s'", g_p.line, what, at.text);
}

// Copies a word: the text between the quotes of a quoted token, else the
// text; at most 127 characters.
void store_word(char* dst, const char* text) {
  if (is_quote(static_cast<unsigned char>(text[0]))) {
    const char* end = strchr(text + 1, text[0]);
    const int n = end ? static_cast<int>(end - (text + 1)) : static_cast<int>(strlen(text + 1));
    copy_text(dst, TSRSH_WORD_SIZE, text + 1, n);
    return;
  }
  copy_text(dst, TSRSH_WORD_SIZE, text, static_cast<int>(strlen(text)));
}

tsrsh_node* new_node(int kind) {
  if (g_p.count >= TSRSH_PARSE_NODES) {
    fail("memory exhausted", peek());
    return nullptr;
  }
  tsrsh_node* n = shell_node_new(kind);
  if (!n) {
    fail("memory exhausted", peek());
    return nullptr;
  }
  g_p.registry[g_p.count++] = n;
  return n;
}

bool starts_element(const Token& t) {
  return t.kind == TK_WORD || t.kind == TK_IF || t.kind == TK_WHILE || t.kind == TK_UNTIL || is_char(t, '(');
}

// term: ';' or one or more line feeds. False (after a syntax error) when
// neither stands here.
bool parse_term() {
  const Token& t = peek();
  if (is_char(t, ';')) {
    advance();
    return true;
  }
  if (t.kind != TK_LF) {
    fail("syntax error", t);
    return false;
  }
  while (peek().kind == TK_LF) advance();
  return true;
}

void parse_redirections(tsrsh_node* node) {
  for (;;) {
    const Token& t = peek();
    int which;
    if (is_char(t, '<'))
      which = 0;
    else if (is_char(t, '>'))
      which = 1;
    else if (t.kind == TK_APPEND)
      which = 2;
    else
      return;
    advance();
    const Token& w = peek();
    if (w.kind != TK_WORD) {
      fail("syntax error", w);
      return;
    }
    if (which == 0)
      shell_node_set_in(node, w.text);
    else if (which == 1)
      shell_node_set_out(node, w.text);
    else
      shell_node_set_append(node, w.text);
    advance();
  }
}

bool expect(Tok kind) {
  const Token& t = peek();
  if (t.kind != kind) {
    fail("syntax error", t);
    return false;
  }
  advance();
  return true;
}

// The nested constructs are parsed with an explicit stack of frames, one
// per open '(' list ')', if, while or until (no recursion of the host): a
// frame holds what the construct has collected so far. The stack starts
// with kStackStart frames and doubles when full, up to kStackMax; deeper
// nesting is "memory exhausted".
enum Ctx : uint8_t {
  CTX_ROOT,       // the whole script, then the end of input
  CTX_PAREN,      // '(' list, then ')'
  CTX_IF_COND,    // IF script, then THEN
  CTX_IF_THEN,    // THEN script, then ELSE or FI
  CTX_IF_ELSE,    // ELSE script, then FI
  CTX_LOOP_COND,  // WHILE/UNTIL script, then DO
  CTX_LOOP_BODY,  // DO script, then DONE
};

struct Frame {
  Ctx ctx;
  int32_t loop_kind;       // TSRSH_NODE_WHILE or TSRSH_NODE_UNTIL
  tsrsh_node* list;        // the list collected so far
  tsrsh_node* pipe_first;  // the pipeline being collected
  tsrsh_node* cond;        // condition of an if or loop
  tsrsh_node* body;        // then-part of an if
};

constexpr int kStackStart = TSRSH_PARSE_STACK_START;
constexpr int kStackMax = TSRSH_PARSE_STACK_MAX;

Frame g_first_frames[kStackStart];

struct Stack {
  Frame* frames;
  int cap;
  int n;
};

void stack_release(Stack* st) {
  if (st->frames != g_first_frames) shell_free(st->frames);
  st->frames = g_first_frames;
  st->cap = kStackStart;
  st->n = 0;
}

// A new frame on top; nullptr (and the parse failed) when the stack cannot
// grow.
Frame* push(Stack* st, Ctx ctx) {
  if (st->n == st->cap) {
    if (st->cap >= kStackMax) {
      fail("memory exhausted", peek());
      return nullptr;
    }
    const int cap = st->cap * 2 > kStackMax ? kStackMax : st->cap * 2;
    Frame* f = static_cast<Frame*>(shell_malloc(static_cast<uint32_t>(cap) * sizeof(Frame)));
    if (!f) {
      fail("memory exhausted", peek());
      return nullptr;
    }
    memcpy(f, st->frames, static_cast<size_t>(st->n) * sizeof(Frame));
    if (st->frames != g_first_frames) shell_free(st->frames);
    st->frames = f;
    st->cap = cap;
  }
  Frame* f = &st->frames[st->n++];
  *f = Frame{ctx, 0, nullptr, nullptr, nullptr, nullptr};
  return f;
}

void skip_newlines() {
  while (peek().kind == TK_LF) advance();
}

// The node of a finished compound command.
tsrsh_node* compound_node(int32_t kind, tsrsh_node* cond, tsrsh_node* body, tsrsh_node* else_part) {
  tsrsh_node* n = new_node(kind);
  if (!n) return nullptr;
  n->cond = cond;
  n->body = body;
  n->else_part = else_part;
  g_p.current = n;
  return n;
}

tsrsh_node* parse_all() {
  Stack st{g_first_frames, kStackStart, 0};
  tsrsh_node* root = nullptr;
  tsrsh_node* elem = nullptr;  // the element just completed
  enum { ELEMENT, AFTER_ELEMENT, LIST_END } state = ELEMENT;
  if (push(&st, CTX_ROOT)) skip_newlines();
  while (!g_p.failed && st.n > 0) {
    Frame* f = &st.frames[st.n - 1];
    if (state == ELEMENT) {
      const Token& t = peek();
      if (t.kind == TK_WORD) {
        tsrsh_node* n = new_node(TSRSH_NODE_SIMPLE);
        if (!n) break;
        while (peek().kind == TK_WORD) {
          shell_node_add_word(n, peek().text);
          advance();
        }
        g_p.current = n;
        parse_redirections(n);
        elem = n;
        state = AFTER_ELEMENT;
      } else if (is_char(t, '(')) {
        advance();
        push(&st, CTX_PAREN);
      } else if (t.kind == TK_IF || t.kind == TK_WHILE || t.kind == TK_UNTIL) {
        const Tok kind = t.kind;
        advance();
        Frame* c = push(&st, kind == TK_IF ? CTX_IF_COND : CTX_LOOP_COND);
        if (!c) break;
        c->loop_kind = kind == TK_WHILE ? TSRSH_NODE_WHILE : TSRSH_NODE_UNTIL;
        skip_newlines();
      } else {
        fail("syntax error", t);
      }
      continue;
    }
    if (state == AFTER_ELEMENT) {
      if (!f->pipe_first)
        f->pipe_first = elem;
      else
        shell_node_link_pipe(f->pipe_first, elem);
      if (is_char(peek(), '|')) {
        advance();
        state = ELEMENT;
        continue;
      }
      // The pipeline is complete: '&' marks its first command.
      tsrsh_node* first = f->pipe_first;
      f->pipe_first = nullptr;
      g_p.current = first;
      if (is_char(peek(), '&')) {
        advance();
        first->background = 1;
      }
      if (!f->list)
        f->list = first;
      else
        shell_node_link_seq(f->list, first);
      // A term continues the list only when a pipeline follows it; the
      // end of the list takes the term otherwise.
      state = LIST_END;
      const Token& t = peek();
      if (is_char(t, ';') || t.kind == TK_LF) {
        const uint32_t save_pos = g_src.pos;
        const int save_line = g_p.line;
        const Token save_tok = g_p.tok;
        parse_term();
        if (starts_element(peek())) {
          state = ELEMENT;
        } else {
          g_src.pos = save_pos;
          g_p.line = save_line;
          g_p.tok = save_tok;
          g_p.have_tok = true;
        }
      }
      continue;
    }
    // LIST_END: a script ends with its term, a parenthesised list with ')'.
    if (f->ctx != CTX_PAREN && !parse_term()) break;
    tsrsh_node* n = nullptr;
    switch (f->ctx) {
      case CTX_ROOT:
        root = f->list;
        --st.n;
        continue;
      case CTX_PAREN:
        if (!is_char(peek(), ')')) {
          fail("syntax error", peek());
          continue;
        }
        advance();
        n = new_node(TSRSH_NODE_SIMPLE);
        if (!n) continue;
        n->subshell = f->list;
        g_p.current = n;
        parse_redirections(n);
        break;
      case CTX_IF_COND:
      case CTX_LOOP_COND:
        if (!expect(f->ctx == CTX_IF_COND ? TK_THEN : TK_DO)) continue;
        f->cond = f->list;
        f->list = nullptr;
        f->ctx = f->ctx == CTX_IF_COND ? CTX_IF_THEN : CTX_LOOP_BODY;
        skip_newlines();
        state = ELEMENT;
        continue;
      case CTX_IF_THEN:
        if (peek().kind == TK_ELSE) {
          advance();
          f->body = f->list;
          f->list = nullptr;
          f->ctx = CTX_IF_ELSE;
          skip_newlines();
          state = ELEMENT;
          continue;
        }
        if (!expect(TK_FI)) continue;
        n = compound_node(TSRSH_NODE_IF, f->cond, f->list, nullptr);
        break;
      case CTX_IF_ELSE:
        if (!expect(TK_FI)) continue;
        n = compound_node(TSRSH_NODE_IF, f->cond, f->body, f->list);
        break;
      case CTX_LOOP_BODY:
        if (!expect(TK_DONE)) continue;
        n = compound_node(f->loop_kind, f->cond, f->list, nullptr);
        break;
    }
    if (!n) continue;
    // The construct is an element of the enclosing frame's pipeline.
    --st.n;
    elem = n;
    state = AFTER_ELEMENT;
  }
  stack_release(&st);
  return g_p.failed ? nullptr : root;
}

tsrsh_node* run_parser() {
  g_p.have_tok = false;
  g_p.failed = false;
  g_p.scanner_msg = false;
  g_p.line = 1;
  g_p.current = nullptr;
  g_p.count = 0;
  tsrsh_node* root = parse_all();
  if (root && peek().kind != TK_END) {
    fail("syntax error", peek());
    root = nullptr;
  }
  if (g_p.failed || !root) {
    for (int i = 0; i < g_p.count; ++i) {
      memset(g_p.registry[i], 0, sizeof(tsrsh_node));
      shell_free(g_p.registry[i]);
      ++tsrsh_count.cmd_frees;
    }
    g_p.count = 0;
    source_free();
    return nullptr;
  }
  snprintf(g_result, sizeof g_result, "ok");
  g_p.count = 0;
  source_free();
  return root;
}

void set_path(char* dst, const char* text) { store_word(dst, text); }

}  // namespace

tsrsh_node* shell_parse_text(const char* text, int length) {
  if (!text || length < 0 || source_set(text, static_cast<uint32_t>(length)) != 0) {
    snprintf(g_result, sizeof g_result, "cannot load text!");
    return nullptr;
  }
  return run_parser();
}

tsrsh_node* shell_parse_file(const char* path) {
  uint32_t size = 0;
  shell_file* f = nullptr;
  char* block = nullptr;
  uint32_t got = 0;
  if (!path || shell_fstat(path, &size) != 0) goto fail;
  block = static_cast<char*>(shell_malloc(size ? size : 1));
  if (!block) goto fail;
  f = shell_fopen(path, "r");
  if (!f) goto fail;
  while (got < size) {
    const int n = shell_fread(f, block + got, static_cast<int>(size - got));
    if (n < 1) break;
    got += static_cast<uint32_t>(n);
  }
  shell_fclose(f);
  if (got != size) goto fail;
  source_free();
  g_src.data = block;
  g_src.length = size;
  g_src.pos = 0;
  return run_parser();
fail:
  if (block) shell_free(block);
  snprintf(g_result, sizeof g_result, "cannot load file '%.200s'!", path ? path : "");
  return nullptr;
}

tsrsh_node* shell_parse_romfs(const char* path) {
  // A ROMFS table name ("scripts/x.ash"): the whole file or nothing.
  const int size = path && romfs_exists(path) ? romfs_lookup(path) : -1;
  char* block = size >= 0 ? static_cast<char*>(shell_malloc(size ? static_cast<uint32_t>(size) : 1)) : nullptr;
  if (block && romfs_read_file(path, block, static_cast<uint32_t>(size), 0) == size) {
    source_free();
    g_src.data = block;
    g_src.length = static_cast<uint32_t>(size);
    g_src.pos = 0;
    return run_parser();
  }
  if (block) shell_free(block);
  snprintf(g_result, sizeof g_result, "cannot load file '%.200s'!", path ? path : "");
  return nullptr;
}

const char* shell_parse_error(void) { return g_result; }

int shell_free_tree(tsrsh_node* node) {
  if (!node) return -1;
  // Without recursion (trees may be nested deeply): the nodes still to be
  // freed form one list through their sequence links, and each node's
  // children (the next command of its pipeline, its subshell list or its
  // condition and parts, each with its own sequence chain) are put in
  // front of that list before the node goes.
  tsrsh_node* todo = node;
  while (todo) {
    tsrsh_node* n = todo;
    todo = n->seq;
    tsrsh_node* const children[4] = {n->pipe, n->kind == TSRSH_NODE_SIMPLE ? n->subshell : n->cond,
                                     n->kind == TSRSH_NODE_SIMPLE ? nullptr : n->body,
                                     n->kind == TSRSH_NODE_SIMPLE ? nullptr : n->else_part};
    for (tsrsh_node* c : children) {
      if (!c) continue;
      tsrsh_node* tail = c;
      while (tail->seq) tail = tail->seq;
      tail->seq = todo;
      todo = c;
    }
    shell_free(n);
    ++tsrsh_count.cmd_frees;
  }
  return 0;
}

void shell_scanner_reset(void) { source_free(); }

tsrsh_node* shell_node_new(int kind) {
  tsrsh_node* n = static_cast<tsrsh_node*>(shell_malloc(sizeof(tsrsh_node)));
  if (!n) return nullptr;
  memset(n, 0, sizeof *n);
  n->kind = kind;
  ++tsrsh_count.cmd_mallocs;
  return n;
}

int shell_node_add_arg(tsrsh_node* node, const char* text) {
  if (!node || !text || node->argc >= TSRSH_MAX_WORDS) return -1;
  store_word(node->args[node->argc], text);
  node->argv[node->argc] = node->args[node->argc];
  ++node->argc;
  return 0;
}

tsrsh_node* shell_node_add_word(tsrsh_node* node, const char* text) {
  if (!node) node = shell_node_new(TSRSH_NODE_SIMPLE);
  if (node) shell_node_add_arg(node, text);
  return node;
}

int shell_node_set_in(tsrsh_node* node, const char* text) {
  if (!node || !text || node->in_path[0]) return -1;
  set_path(node->in_path, text);
  return 0;
}

int shell_node_set_out(tsrsh_node* node, const char* text) {
  if (!node || !text || node->out_path[0]) return -1;
  set_path(node->out_path, text);
  return 0;
}

int shell_node_set_append(tsrsh_node* node, const char* text) {
  if (!node || !text || node->app_path[0]) return -1;
  set_path(node->app_path, text);
  return 0;
}

void shell_node_link_pipe(tsrsh_node* node, tsrsh_node* next) {
  if (!node) return;
  while (node->pipe) node = node->pipe;
  node->pipe = next;
}

void shell_node_link_seq(tsrsh_node* node, tsrsh_node* next) {
  if (!node) return;
  while (node->seq) node = node->seq;
  node->seq = next;
}
