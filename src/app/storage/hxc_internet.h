// The web-upload list: the files marked for upload, kept in
// "X:\MISC\YouTube.txt" on the current drive as fixed 31-byte lines
// "A:\DCIM\100MEDIA\IMAG0001.AVI" + CR LF (drive letter, directory number,
// file number, "JPG" for a photo, "AVI" for a movie). In memory each entry
// is {kind, directory number, file number}.
//
// Paths are UTF-16; names that do not fit a line are not entries (never
// copied past a buffer). Task context (the application main task).
#pragma once

#include <stdint.h>

#define HXC_INTERNET_LINE 31u
#define HXC_INTERNET_MAX 999u /* entries kept at most */
#define HXC_INTERNET_PHOTO 0u
#define HXC_INTERNET_MOVIE 1u

typedef struct hxc_internet_entry {
  uint16_t kind; /* 0 photo, 1 movie */
  uint16_t dir;  /* directory number */
  uint16_t file; /* file number */
} HXC_INTERNET_ENTRY;

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the list of the current drive; -1 (and empty list files made on A:
 * and D:) when there is none, else the number of entries. */
int HXC_Internet_Load(void);
/* Frees the list in memory (the file is kept). */
void HXC_Internet_Free(void);
/* Empty list files on drives A and D. */
void HXC_Internet_Create(void);
/* Makes sure the list files of drives A and D exist: a missing one is made
 * empty, an existing one keeps its entries. */
void HXC_Internet_Create_List(void);
/* 1 when the file is in the list. */
int HXC_Internet_Is_Marked(const char16_t* path);
/* Rewrites the list on the current drive: 0, -1 on a failed open or a
 * short write. */
int HXC_Internet_Save(void);
/* Adds a file (nothing when it is marked or not a media name): 0, -1. */
int HXC_Internet_Add(const char16_t* path);
int HXC_Internet_Remove(const char16_t* path);
/* Truncates the list file of a drive (0 A:, else D:). */
int HXC_Internet_RemoveAll(int drive);
/* Marks every movie of the file database (the lists of both drives
 * cleared first), walking from the last one; the current file is kept.
 * 0, -1 when there are no movies. */
int HXC_Internet_Mark_All_Movies(void);
/* Removes every entry of a kind (0 photos, 1 movies) and saves. */
int HXC_Internet_RemoveKind(int kind);
/* The entries in memory (tests, the playback screens). */
uint32_t HXC_Internet_Count(void);
const HXC_INTERNET_ENTRY* HXC_Internet_Entries(void);
/* Parses a path (8-bit) as a line: 0 and the entry, -1 when it is not one. */
int hxc_internet_parse(const char* text, HXC_INTERNET_ENTRY* out);

#ifdef __cplusplus
}
#endif
