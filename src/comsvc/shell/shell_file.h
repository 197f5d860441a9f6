// The shell's way to files on the drives (redirections, scripts, the
// history file, savebin): a small table of file operations, by default the
// firmware's file API (ff.h); another back end can be plugged in (a
// simulator's host files, the tests' in-memory drives).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of a file back end. Paths are drive paths ("a:\x.txt"); the
 * file API's back end also takes paths of the descriptor layer ("/dev/vtty",
 * "/host/x.txt": the debug agent's terminal and host files);
 * modes "r", "w" (create or truncate), "a" (create or append). */
typedef struct shell_file_ops {
  shell_file* (*open)(const char* path, const char* mode); /* 0 on failure */
  int (*close)(shell_file* f);                             /* 0 or negative */
  int (*read)(shell_file* f, void* buf, int n);            /* bytes read, < 1 at the end or on error */
  int (*write)(shell_file* f, const void* buf, int n);     /* bytes written */
  int (*stat)(const char* path, uint32_t* size);           /* 0 when the file exists, -1 not found */
  int (*chdir)(const char* dir);                           /* 0 or negative */
  const char* (*error_text)(void);                         /* last error, then cleared */
  int (*internal_ready)(void);                             /* 1 when the internal drive a: is up; NULL: always */
  int (*drives_ready)(void); /* 1 once the start-up's drives are mounted or reported missing; NULL: always */
} shell_file_ops;

/* 1 when the internal drive (a:) can be read: its storage partition is
 * initialised. */
int shell_finternal_ready(void);
/* 1 once the drives the start-up brings up are mounted or reported
 * missing (the console shell waits for that before its first prompt). */
int shell_fdrives_ready(void);
/* Plugs in a back end; 0 goes back to the file API. */
void shell_file_set_ops(const shell_file_ops* ops);

shell_file* shell_fopen(const char* path, const char* mode);
int shell_fclose(shell_file* f);
int shell_fread(shell_file* f, void* buf, int n);
int shell_fwrite(shell_file* f, const void* buf, int n);
int shell_fstat(const char* path, uint32_t* size);
int shell_fchdir(const char* dir);
/* The back end's text of its last error; 0 when the back end keeps none
 * (the file API: its errors are the FAT kit's error numbers). */
const char* shell_ferror_text(void);

#ifdef __cplusplus
}
#endif
