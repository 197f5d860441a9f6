// The shell's language: a small subset of the Bourne shell (commands with
// words and redirections, pipelines, sequences, background jobs,
// parenthesised lists, if / while / until). The scanner splits a source
// into tokens, the parser builds a tree of tsrsh_node records from pool 1.
//
// Every command ends with ';' or a line feed. Words are at most 127
// characters (longer ones are cut), a simple command keeps 15 words. A
// parse creates at most 1,024 nodes and nests at most 64 levels; beyond
// that, or when a node cannot be allocated, it fails with
// "line %d: memory exhausted '%s'". Task context; one parse at a time.
#pragma once

#include <stdint.h>

#include "src/comsvc/shell/shell.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSRSH_NODE_SIMPLE 0 /* simple command or subshell */
#define TSRSH_NODE_IF 1
#define TSRSH_NODE_WHILE 2
#define TSRSH_NODE_UNTIL 3

#define TSRSH_PARSE_NODES 1024      /* nodes one parse may create */
#define TSRSH_PARSE_STACK_START 200 /* parser stack: nesting of (), if, while, until; */
#define TSRSH_PARSE_STACK_MAX 10000 /* it doubles from the start up to the maximum */
#define TSRSH_RUN_DEPTH 128         /* if/while/until running inside each other */
#define TSRSH_SOURCE_PIECE 8192
#define TSRSH_RESULT_SIZE 256

struct tsrsh_node {
  int32_t kind;
  char args[TSRSH_ARGS][TSRSH_WORD_SIZE];
  int32_t argc;
  char* argv[TSRSH_ARGS];
  int32_t background;
  char in_path[TSRSH_WORD_SIZE];
  char out_path[TSRSH_WORD_SIZE];
  char app_path[TSRSH_WORD_SIZE];
  tsrsh_node* subshell;
  tsrsh_node* pipe; /* next command of the pipeline */
  tsrsh_node* seq;  /* next item of the list */
  /* Kinds 1-3: condition, then-part or body, else-part. */
  tsrsh_node* cond;
  tsrsh_node* body;
  tsrsh_node* else_part;
};

/* Parse a text, a script file on a drive or a ROMFS script. The tree, or 0
 * with the reason in shell_parse_error. */
tsrsh_node* shell_parse_text(const char* text, int length);
tsrsh_node* shell_parse_file(const char* path);
tsrsh_node* shell_parse_romfs(const char* path);
/* "ok" after a successful parse, else the last message. */
const char* shell_parse_error(void);
/* Frees a node and everything reachable from it; -1 for a null node. */
int shell_free_tree(tsrsh_node* node);
/* Drops the scanner's source buffer. */
void shell_scanner_reset(void);

/* Node helpers. */
tsrsh_node* shell_node_new(int kind);
int shell_node_add_arg(tsrsh_node* node, const char* text);
tsrsh_node* shell_node_add_word(tsrsh_node* node, const char* text);
int shell_node_set_in(tsrsh_node* node, const char* text);
int shell_node_set_out(tsrsh_node* node, const char* text);
int shell_node_set_append(tsrsh_node* node, const char* text);
void shell_node_link_pipe(tsrsh_node* node, tsrsh_node* next);
void shell_node_link_seq(tsrsh_node* node, tsrsh_node* next);

#ifdef __cplusplus
}
#endif
