// Running a parse tree: every simple command, subshell and script gets a
// job (a context with its own task at priority 120, its redirections
// opened, its pipe created and its words copied). The starting task waits
// for a foreground job, watching the console for Ctrl-C; if / while /
// until are evaluated by the starting task from the jobs' statuses.
//
// A context is held by the task that created it (its owner), which waits
// for it and frees it. When a job ends, it ends and frees the jobs its own
// task still holds (background jobs it started); nothing is freed that
// another task may still wait for. Task context.
#pragma once

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_parse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 for a null tree, else shell_run_node. */
int32_t shell_run(tsrsh_env* env, tsrsh_node* tree);
/* Runs a node and its sequence; the status (also stored in env). */
int32_t shell_run_node(tsrsh_env* env, tsrsh_node* node);

/* A new job context (task created, not started), or 0 after
 * "cannot open '%s'!\n", "cannot create pipe!\n" or "out of memory!\n" to
 * the parent (when there is one). */
tsrsh_env* shell_job_create(tsrsh_env* parent, tsrsh_node* node);
/* Releases everything the context owns, ends and frees the jobs its task
 * holds, deletes its task (which must be dormant). Nonzero when output
 * meant for a redirection file of the context did not all reach it (a
 * short write or a failed close): the file is not whole. */
int32_t shell_job_destroy(tsrsh_env* env);
/* The job's status once its task is dormant (or gone), or TSRSH_ABORT
 * after a Ctrl-C on the console. */
int32_t shell_wait_job(tsrsh_env* waiter, tsrsh_env* job);
/* The body of a job task (extended information: the context). */
void shell_job_task(VP_INT exinf);
/* Ends (ter_tsk) and frees every job the context's task holds; the count. */
int shell_kill_jobs(tsrsh_env* env);
/* The same for the jobs a task holds. */
int shell_kill_owned(ID owner);
/* The words joined with a space after each, at most 63 characters, or
 * "tsrsh" for a context without words. */
void shell_job_title(const tsrsh_env* env, char out[64]);

#ifdef __cplusplus
}
#endif
