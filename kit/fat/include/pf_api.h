/*
 * FAT file-system kit ("PrFILE2") as the firmware sees it: requests, the disk
 * manager, the block-driver table, drive-table entries and the error number.
 * Volumes: FAT12, FAT16, FAT32 (long names, 8.3 aliases, NT case flags) and
 * exFAT, on a boot sector at LBA 0 or behind MBR partition entry 0.
 *
 * Every request enters the kit through one lock (the kit lock, a semaphore
 * taken through the OS port). A failing request returns -1 (NULL for
 * pf_fopen) and leaves the reason in the calling task's error number, read
 * with pf_errnum(). Requests on a path exist in a byte form (names in the code
 * set installed with pf_init_prfile2, ASCII/Latin-1 by default) and a UTF-16
 * form (suffix _w, NUL-terminated 16-bit units).
 *
 * Paths: an optional drive prefix "X:", components separated by '\' or '/',
 * "." and ".."; without a drive prefix the kit's current drive, without a
 * leading separator the drive's current directory.
 *
 * Contexts: every request may block on the kit lock and on the block driver,
 * so requests are made from task context only.
 *
 * This header is plain C with fixed-width types so that the firmware can
 * include it for the 32-bit ARM target as well as for the host.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error numbers (pf_errnum) ----------------------------------------- */
#define PF_ENOERR 0
#define PF_ESYSTEM (-1) /* system error (general error) */
#define PF_EPERM 1      /* operation is not possible */
#define PF_ENOENT 2     /* no such file or directory */
#define PF_EIO 5        /* I/O error (driver error) */
#define PF_ENOEXEC 8    /* not executable by internal state (corrupt volume) */
#define PF_EBADF 9      /* bad file descriptor */
#define PF_ENOMEM 12    /* not enough system memory */
#define PF_EACCES 13    /* permission denied (read-only, write-protected) */
#define PF_EBUSY 16     /* cannot use system resources (busy, open) */
#define PF_EEXIST 17    /* file already exists */
#define PF_EISDIR 21    /* directory found where a file was asked for */
#define PF_EINVAL 22    /* invalid argument */
#define PF_ENFILE 23    /* too many open files (system) */
#define PF_EMFILE 24    /* too many open files (user) */
#define PF_EFBIG 27     /* over the file size limit (4 GiB - 1) */
#define PF_ENOSPC 28    /* device out of space */
#define PF_ELOCK 46     /* cannot lock the file */
#define PF_ENOSYS 88    /* not implemented */
#define PF_ENOTEMPTY 90 /* directory is not empty */
#define PF_EDRIVER 4096 /* driver error */

/* ---- Request numbers (for traces and the shell) -------------------------- */
enum pf_request_id { PF_REQ_SETUPFSI = 30, PF_REQ_SET_VOLCFG = 51, PF_REQ_GET_VOLCFG = 52 };

/* ---- Limits ------------------------------------------------------------- */
#define PF_MAX_DRIVES 26 /* drive letters A: .. Z: */
#define PF_MAX_FILES 32  /* open files of the whole kit */
#define PF_MAX_PATH 260  /* units of a path, terminator excluded */
#define PF_MAX_NAME 255  /* units of one long name */
#define PF_MAX_TASKS 128 /* task ids with their own error number */

/* ---- Attributes ---------------------------------------------------------- */
#define PF_ATTR_RDONLY 0x01
#define PF_ATTR_HIDDEN 0x02
#define PF_ATTR_SYSTEM 0x04
#define PF_ATTR_VOLUME 0x08
#define PF_ATTR_DIR 0x10
#define PF_ATTR_ARCH 0x20
#define PF_ATTR_ALL 0x7f

/* File-system types reported in records. */
#define PF_FMT_FAT12 0
#define PF_FMT_FAT16 1
#define PF_FMT_FAT32 2
#define PF_FMT_EXFAT 3

/* ---- OS port --------------------------------------------------------------
 * The kit reaches the kernel only through this table, filled by the firmware
 * (its fs_os_port) before pf_init_prfile2. Ids are 16-bit; every operation
 * returns the kernel's code (0 or negative; creations return the new id).
 * The kit itself uses create/delete semaphore, wai_sem, sig_sem and get_tid;
 * a NULL port (host tests) makes the kit single-threaded with one error
 * number. */
typedef struct pf_task_def {
  uint32_t attr;
  intptr_t exinf;
  void (*task)(intptr_t exinf);
  int32_t priority;
  uint32_t stack_size;
  void* stack;
} pf_task_def;

typedef struct pf_os_port {
  int32_t (*cre_tsk)(const pf_task_def* def);
  int32_t (*del_tsk)(int16_t id);
  int32_t (*act_tsk)(int16_t id);
  int32_t (*ter_tsk)(int16_t id);
  int32_t (*get_tid)(int16_t* id);
  int32_t (*slp_tsk)(void);
  int32_t (*tslp_tsk)(int32_t tmout);
  int32_t (*wup_tsk)(int16_t id);
  int32_t (*iwup_tsk)(int16_t id);
  int32_t (*cre_mbx)(uint32_t attr, uint32_t max_priority);
  int32_t (*del_mbx)(int16_t id);
  int32_t (*rcv_mbx)(int16_t id, void** msg);
  int32_t (*snd_mbx)(int16_t id, void* msg);
  int32_t (*cre_sem)(uint32_t attr, uint32_t initial, uint32_t maximum);
  int32_t (*del_sem)(int16_t id);
  int32_t (*wai_sem)(int16_t id);
  int32_t (*sig_sem)(int16_t id);
  int32_t (*ref_sem)(int16_t id, uint32_t* count);
  int32_t (*cre_flg)(uint32_t attr, uint32_t pattern);
  int32_t (*del_flg)(int16_t id);
  int32_t (*set_flg)(int16_t id, uint32_t pattern);
  int32_t (*iset_flg)(int16_t id, uint32_t pattern);
  int32_t (*clr_flg)(int16_t id, uint32_t pattern);
  int32_t (*wai_flg)(int16_t id, uint32_t pattern, uint32_t mode, uint32_t* out);
  int32_t (*def_inh)(uint32_t intno, void (*handler)(void));
  int32_t (*dis_int)(uint32_t intno);
  int32_t (*ena_int)(uint32_t intno);
  int32_t (*clr_int)(uint32_t intno);
  int32_t (*spare0)(void);
  int32_t (*spare1)(void);
} pf_os_port;

/* ---- Code set --------------------------------------------------------------
 * Conversion between byte names and UTF-16. The converters return a count
 * word: high 16 bits = bytes on the byte side (1 or 2), low 16 bits = bytes
 * on the UTF-16 side (2). */
typedef struct pf_code_set {
  uint32_t (*oem_to_unicode)(const uint8_t* src, uint16_t* unit);
  uint32_t (*unicode_to_oem)(const uint16_t* unit, uint8_t* dst);
  int32_t (*oem_char_width)(const uint8_t* src);
  int32_t (*oem_is_mb_byte)(uint8_t byte, int32_t kind);
  int32_t (*unicode_char_width)(const uint16_t* unit);
  int32_t (*unicode_is_mb_char)(uint16_t unit, int32_t kind);
} pf_code_set;

/* ---- Time stamps -------------------------------------------------------- */
typedef struct pf_sys_date {
  uint16_t year;  /* 1980 .. 2107 */
  uint16_t month; /* 1 .. 12 */
  uint16_t day;   /* 1 .. 31 */
} pf_sys_date;

typedef struct pf_sys_time {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t fine;       /* creation-time fine part, 10 ms units (0 .. 99) */
  uint16_t utc_flags;  /* 0x80: utc_offset is valid */
  uint16_t utc_offset; /* minutes east of UTC */
} pf_sys_time;

/* Called for every time stamp; without it the kit stamps 1980-01-01 00:00. */
typedef void (*pf_date_time_fn)(pf_sys_date* date, pf_sys_time* time);

/* Free-cluster counter hook: (drive index 0..25, sectors per read 0) ->
 * free clusters, or negative when it cannot count (the kit counts itself). */
typedef int32_t (*pf_free_counter_fn)(int32_t drive_index, uint32_t sectors_per_read);

/* Move record. A rename or move that is not one sector write (into another
 * directory, or to a name needing more slots) writes the new entry first and
 * removes the old one after. The firmware keeps the record in storage that
 * outlives a power cut: save is called before the first write, clear after
 * the last. When the kit mounts a volume it asks for the drive's record
 * (load: 1 with the record, 0 when there is none); for the same volume it
 * finishes a move whose new entry was written (the old entry goes) and
 * leaves the old name alone when the new one was not, then clears the
 * record. A failing save refuses the move (PF_EIO) before anything changed.
 * Paths are absolute within the volume ("\DIR\NAME"), NUL-terminated. */
typedef struct pf_move_record {
  uint32_t serial;        /* volume serial number */
  uint32_t first_cluster; /* the file's first cluster (0: none) */
  uint32_t size;          /* its size (low 32 bits) */
  uint16_t old_path[PF_MAX_PATH + 1];
  uint16_t new_path[PF_MAX_PATH + 1];
} pf_move_record;

typedef struct pf_move_journal {
  int32_t (*save)(int32_t drive_index, const pf_move_record* rec);
  /* 1 with a record, 0 none; rec->serial holds the mounted volume's serial
   * on entry (a journal that keeps several media's records gives that one's) */
  int32_t (*load)(int32_t drive_index, pf_move_record* rec);
  int32_t (*clear)(int32_t drive_index);
} pf_move_journal;

/* Cluster-edit record. pf_divide, pf_combine, pf_cinsert, pf_cdelete and the
 * removal of a file take several sector writes. With a journal set, an edit
 * on a FAT volume saves its record before its first write and clears it once
 * its writes are on the medium (a failing edit is undone at once). When the
 * kit mounts the same volume and finds a record it undoes an unfinished
 * divide, insert or delete, finishes a combine whose other entry is gone (and
 * undoes it when that entry is still there) and finishes a removal whose
 * entry is gone; then it clears the record. So a cut at any write leaves the
 * files as before the edit or as after it, and no cluster lost. Inserts and
 * deletes of files go in steps of at most PF_CEDIT_MAX_CLUSTERS clusters,
 * each step its own edit; directories and exFAT volumes are not journaled.
 * A failing save refuses the edit (PF_EIO) before anything changed.
 * word[] by kind (cluster numbers; 0 = none):
 *   DIVIDE  0 old first cluster, 1 cluster before the split one, 2 the split
 *           cluster, 3 the copy of its head, 4 the old size
 *   COMBINE 0 path's last cluster, 1 other's first, 2 path's old size,
 *           3 path's new size
 *   INSERT  0 cluster before the inserted run, 1 the cluster after it,
 *           2 the old size; list[] the run
 *   DELETE  0 cluster before the run, 1 the cluster after it, 2 old size,
 *           3 new size; list[] the run
 *   REMOVE  0 the file's first cluster */
#define PF_CEDIT_MAX_CLUSTERS 16
enum { PF_CEDIT_DIVIDE = 1, PF_CEDIT_COMBINE = 2, PF_CEDIT_INSERT = 3, PF_CEDIT_DELETE = 4, PF_CEDIT_REMOVE = 5 };
typedef struct pf_cedit_record {
  uint32_t serial; /* volume serial number */
  uint32_t kind;   /* PF_CEDIT_* */
  uint32_t word[8];
  uint32_t count; /* clusters in list */
  uint32_t list[PF_CEDIT_MAX_CLUSTERS];
  uint16_t path[PF_MAX_PATH + 1];  /* absolute within the volume */
  uint16_t other[PF_MAX_PATH + 1]; /* divide: the new file; combine: other */
} pf_cedit_record;

typedef struct pf_cedit_journal {
  int32_t (*save)(int32_t drive_index, const pf_cedit_record* rec);
  /* 1 with a record, 0 none; rec->serial holds the mounted volume's serial
   * on entry (a journal that keeps several media's records gives that one's) */
  int32_t (*load)(int32_t drive_index, pf_cedit_record* rec);
  int32_t (*clear)(int32_t drive_index);
} pf_cedit_journal;

/* ---- Block drivers and the disk manager ---------------------------------- */
typedef struct pdm_disk pdm_disk;           /* opaque disk handle */
typedef struct pdm_partition pdm_partition; /* opaque partition handle */

typedef struct pdm_disk_info {
  uint32_t total_sectors;
  uint16_t cylinders;
  uint8_t heads;
  uint8_t sectors_per_track;
  uint16_t bytes_per_sector;
  uint32_t media; /* PDM_MEDIA_* bits */
  uint32_t reserved;
} pdm_disk_info;

#define PDM_MEDIA_WPROTECT 0x01u /* the medium refuses writes */
#define PDM_MEDIA_REMOVABLE 0x08u

/* The eight driver entries, in this order; each takes the disk first and
 * returns 0 or negative. done reports the sectors moved. */
typedef struct pdm_driver_table {
  int32_t (*init)(pdm_disk* disk);
  int32_t (*finalize)(pdm_disk* disk);
  int32_t (*mount)(pdm_disk* disk);
  int32_t (*unmount)(pdm_disk* disk);
  int32_t (*format)(pdm_disk* disk, const char* options);
  int32_t (*physical_read)(pdm_disk* disk, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
  int32_t (*physical_write)(pdm_disk* disk, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
  int32_t (*get_disk_info)(pdm_disk* disk, pdm_disk_info* info);
} pdm_driver_table;

/* Filled by the driver's initialisation entry. */
typedef struct pdm_init_record {
  const pdm_driver_table* table;
  uintptr_t extension;
} pdm_init_record;

/* Disk-open record: the initialisation entry stores {driver table, extension}
 * into out and returns 0. */
typedef struct pdm_disk_open {
  int32_t (*init_entry)(pdm_init_record* out, uintptr_t extension);
  uintptr_t extension;
} pdm_disk_open;

/* Returns the extension word given at open (drivers find their context). */
uintptr_t pdm_disk_extension(const pdm_disk* disk);

int32_t pdm_init_diskmanager(void);
int32_t pdm_open_disk(const pdm_disk_open* open, pdm_disk** disk);
int32_t pdm_close_disk(pdm_disk* disk);
int32_t pdm_open_partition(pdm_disk* disk, uint16_t index, pdm_partition** part);
int32_t pdm_close_partition(pdm_partition* part);
int32_t pdm_disk_set_changed(pdm_disk* disk);
int32_t pdm_disk_clear_changed(pdm_disk* disk);

/* ---- Drive table ---------------------------------------------------------- */
typedef struct pf_cache_setting {
  void* management_buffer; /* kept for the driver; the kit keeps its own */
  void* page_buffer;       /* kept for the driver; the kit keeps its own */
  uint16_t fat_pages;      /* 512-byte pages of FAT cache */
  uint16_t data_pages;     /* 512-byte pages of directory and data cache */
  uint32_t fat_buffers;
  uint32_t data_buffers;
} pf_cache_setting;

#define PF_DRIVE_ATTACHED 0x01u

typedef struct pf_drive_entry {
  pdm_partition* partition;
  pf_cache_setting* cache;
  uint8_t drive_letter; /* written by the kit */
  uint8_t drive_flags;  /* written by the kit: PF_DRIVE_ATTACHED */
} pf_drive_entry;

/* ---- Records of the requests ---------------------------------------------- */
typedef struct pf_file pf_file; /* opaque open file */

typedef struct pf_stat {
  uint64_t size;
  uint16_t access_date;
  uint16_t mod_time;
  uint16_t mod_date;
  uint16_t create_time;
  uint16_t create_date;
  uint16_t create_fine; /* 10 ms units */
  uint16_t attr;
  uint16_t fs_type; /* PF_FMT_* */
} pf_stat;

typedef struct pf_dev_inf {
  uint32_t total_clusters;
  uint32_t empty_clusters;
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t clusters_per_group;   /* 1 */
  uint32_t empty_cluster_groups; /* = empty clusters */
  uint32_t fs_type;              /* PF_FMT_* */
} pf_dev_inf;

typedef struct pf_vol_info {
  uint32_t fs_type; /* PF_FMT_* */
  uint32_t serial;
  char label[12]; /* NUL-terminated, trailing blanks cut */
} pf_vol_info;

/* Volume configuration (get / set). */
#define PF_VOLCFG_SET_FAT_CACHE 0x1u
#define PF_VOLCFG_SET_DATA_CACHE 0x2u
#define PF_VOLCFG_NO_CHAR_CHECK 0x10000u
#define PF_VOLCFG_CHAR_CHECK 0x20000u
#define PF_VOLCFG_ADATE_OFF 0x1u
#define PF_VOLCFG_ADATE_ON 0x2u
typedef struct pf_vol_cfg {
  uint32_t mode;
  uint32_t access_date;
  uint32_t fat_cache_size;  /* FAT cache buffers (sectors) */
  uint32_t data_cache_size; /* data cache buffers (sectors) */
} pf_vol_cfg;

/* Search record, owned by the caller. The first part is the kit's search
 * state; the rest is the result of the last successful step. */
typedef struct pf_dta {
  uint32_t magic;        /* set by find-first */
  uint32_t drive;        /* drive index 0..25 */
  uint32_t dir_cluster;  /* first cluster of the searched directory (0 = FAT12/16 root) */
  uint32_t next_index;   /* entry index where the next step starts */
  uint32_t entry_index;  /* entry index of the found short entry */
  uint32_t mount_stamp;  /* mount generation of the drive */
  uint32_t walk_cluster; /* cluster of the directory holding next_index (0 = unknown) */
  uint32_t walk_pos;     /* its position in the directory's chain */
  uint8_t attr_mask;
  uint8_t fs_type; /* PF_FMT_* of the volume */
  uint8_t attr;    /* result attribute */
  uint8_t nt_flags;
  uint16_t pattern[PF_MAX_NAME + 1];
  /* pf_fsearch's comparison window: the text every found name carries at
   * character window_start (empty: no window) */
  uint16_t window[PF_MAX_NAME + 1];
  uint16_t window_start;
  /* result */
  uint16_t time; /* modification time, FAT format */
  uint16_t date; /* modification date, FAT format */
  uint16_t create_time;
  uint16_t create_date;
  uint64_t size;
  uint32_t first_cluster;
  char short_name[13];                 /* "NAME.EXT" in the code set */
  char long_name[2 * PF_MAX_NAME + 1]; /* code set; empty when none */
  uint16_t short_name_w[13];
  uint16_t long_name_w[PF_MAX_NAME + 1];
} pf_dta;

/* Cluster link of an open file: the kit keeps every interval-th cluster of
 * the file's chain in the caller's buffer to make seeks cheap. */
typedef struct pf_cluster_link {
  uint32_t* buffer;
  uint32_t count;    /* entries in buffer */
  uint16_t interval; /* clusters between two kept entries (0 = 1) */
} pf_cluster_link;

/* ---- Kit start-up and drives ------------------------------------------- */
int32_t pf_init_prfile2(const pf_os_port* port, const pf_code_set* code_set);
void pf_set_date_time_func(pf_date_time_fn fn);
void pf_set_free_counter(pf_free_counter_fn fn);            /* NULL removes it */
void pf_set_move_journal(const pf_move_journal* journal);   /* NULL removes it */
void pf_set_cedit_journal(const pf_cedit_journal* journal); /* NULL removes it */
int32_t pf_errnum(void);

/* Attaches a NULL-terminated list of drive entries to letters A:, B:, ...
 * in order; returns 0 or -1. */
int32_t pf_attach(pf_drive_entry** entries);
int32_t pf_detach(int32_t drive);

int32_t pf_mount(int32_t drive);
#define PF_UNMOUNT_NORMAL 0 /* fails with PF_EBUSY while files are open */
#define PF_UNMOUNT_FORCE 1  /* closes open files without writing them */
int32_t pf_unmount(int32_t drive, uint32_t mode);
/* Drive sync: writes back every cache and open file (mode ignored). */
int32_t pf_sync(int32_t drive, uint32_t mode);
/* Drive mode: PF_DRVMODE_WRITE_THROUGH makes every sector write reach the
 * medium at once, in the order the kit makes it. */
#define PF_DRVMODE_WRITE_BACK 0x0u
#define PF_DRVMODE_WRITE_THROUGH 0x1u
int32_t pf_drvmode(int32_t drive, uint32_t mode);
int32_t pf_getdev(int32_t drive, pf_dev_inf* dev);
int32_t pf_get_volinfo(int32_t drive, pf_vol_info* info);
int32_t pf_setvol(int32_t drive, const char* label); /* "" removes the label */
int32_t pf_get_volcfg(int32_t drive, pf_vol_cfg* cfg);
int32_t pf_set_volcfg(int32_t drive, const pf_vol_cfg* cfg);
/* FSINFO handling of FAT32 volumes (other types accept and ignore it):
 * 5 trust the free count and hint of FSINFO and keep FSINFO updated;
 * 6 count the free clusters from the FAT now and write FSINFO;
 * 10 ignore FSINFO's values: count from the FAT when a count is needed. */
#define PF_FSI_TRUST 5
#define PF_FSI_RECOUNT 6
#define PF_FSI_IGNORE 10
int32_t pf_setupfsi(int32_t drive, uint32_t mode);
/* Format through the drive's block driver, then mark the medium changed. */
int32_t pf_format(int32_t drive, const char* options);

/* ---- Files --------------------------------------------------------------- */
/* Modes "r", "w", "a", "r+", "w+", "a+" (a "b" anywhere is ignored). */
pf_file* pf_fopen(const char* path, const char* mode);
pf_file* pf_fopen_w(const uint16_t* path, const char* mode);
int32_t pf_fclose(pf_file* fp);
/* Whole items moved; 0 with pf_errnum set on failure. */
uint32_t pf_fread(void* buf, uint32_t size, uint32_t count, pf_file* fp);
uint32_t pf_fwrite(const void* buf, uint32_t size, uint32_t count, pf_file* fp);
/* Positions and sizes: up to 4 GiB - 1 on FAT volumes, 1 TiB - 1 on exFAT;
 * beyond, PF_EFBIG. A position past the end is allowed; a write there fills
 * the gap with zeros. */
int32_t pf_fsetpos(pf_file* fp, uint64_t pos);
int32_t pf_fgetpos(pf_file* fp, uint64_t* pos);
int32_t pf_feof(pf_file* fp);  /* 1 at or past the end, 0 before, -1 error */
int32_t pf_fsync(pf_file* fp); /* data, FAT and directory entry */
int32_t pf_finfo(pf_file* fp, pf_stat* st);
int32_t pf_fmode(pf_file* fp); /* 1 when opened for writing */
int32_t pf_fsetclstlink(pf_file* fp, uint32_t mode, const pf_cluster_link* link);
int32_t pf_fstat(const char* path, pf_stat* st);
int32_t pf_fstat_w(const uint16_t* path, pf_stat* st);

/* ---- Names and directories ------------------------------------------------ */
int32_t pf_remove(const char* path);
int32_t pf_remove_w(const uint16_t* path);
int32_t pf_rename(const char* path, const char* new_name);
int32_t pf_rename_w(const uint16_t* path, const uint16_t* new_name);
int32_t pf_move(const char* path, const char* new_path);
int32_t pf_move_w(const uint16_t* path, const uint16_t* new_path);
int32_t pf_mkdir(const char* path);
int32_t pf_mkdir_w(const uint16_t* path);
int32_t pf_rmdir(const char* path);
int32_t pf_rmdir_w(const uint16_t* path);
int32_t pf_chdir(const char* path);
int32_t pf_chdir_w(const uint16_t* path);
int32_t pf_getattr(const char* path, uint8_t* attr);
int32_t pf_getattr_w(const uint16_t* path, uint8_t* attr);
int32_t pf_chmod(const char* path, uint8_t attr);
int32_t pf_chmod_w(const uint16_t* path, uint8_t attr);
/* Changes the attribute of the entry a search found: (attr & mask) | (old & ~mask). */
int32_t pf_chmod_dta(pf_dta* dta, uint8_t mask, uint8_t attr);
/* Deletes every file (not directory) of dir matching pattern and mask;
 * *count gets the number removed. */
int32_t pf_cleandir(const char* dir, const char* pattern, uint32_t attr_mask, uint32_t* count);
int32_t pf_cleandir_w(const uint16_t* dir, const uint16_t* pattern, uint32_t attr_mask, uint32_t* count);
/* Removes a directory with everything below it. */
int32_t pf_deletedir(const char* path);
int32_t pf_deletedir_w(const uint16_t* path);
int32_t pf_find_first(const char* pattern, uint8_t attr_mask, pf_dta* dta);
int32_t pf_find_first_w(const uint16_t* pattern, uint8_t attr_mask, pf_dta* dta);
int32_t pf_find_next(pf_dta* dta);
/* Find-first with a comparison window: like pf_find_first, but an entry is
 * found only when its name (the long name, else the 8.3 name with its dot)
 * holds text at character position start, compared without case; the
 * following pf_find_next steps keep the window. An empty text is no window.
 * -1 (error PF_EINVAL) for a NULL text or a window beyond the longest name. */
int32_t pf_fsearch(const char* pattern, const char* text, uint32_t start, uint32_t attr_mask, pf_dta* dta);
int32_t pf_fsearch_w(const uint16_t* pattern, const uint16_t* text, uint32_t start, uint32_t attr_mask, pf_dta* dta);

/* ---- Cluster edits (all or nothing; with a cluster-edit journal also
 * across a power cut) ---------------------------------------------------------
 * pf_cinsert: count free clusters before chain position index (0 = front,
 *   index = number of clusters appends); data from that cluster on moves back
 *   by count clusters. On a directory they are appended, zeroed, at the end.
 *   Returns the clusters inserted.
 * pf_cdelete: removes count clusters from position index (at most to the
 *   end); returns the clusters removed.
 * pf_divide: the clusters from the one holding offset to the end become the
 *   new file new_path (which begins with offset mod cluster size bytes that
 *   belong to neither piece); path keeps exactly the bytes before offset (the
 *   head of a split cluster is copied into a fresh cluster). flags must be 0.
 * pf_combine: appends other's clusters to path (path's last cluster keeps its
 *   unused tail) and removes other's entry. */
int32_t pf_cinsert(const char* path, uint32_t index, uint32_t count);
int32_t pf_cinsert_w(const uint16_t* path, uint32_t index, uint32_t count);
int32_t pf_cdelete(const char* path, uint32_t index, uint32_t count);
int32_t pf_cdelete_w(const uint16_t* path, uint32_t index, uint32_t count);
int32_t pf_divide(const char* path, const char* new_path, uint64_t offset, uint32_t flags);
int32_t pf_divide_w(const uint16_t* path, const uint16_t* new_path, uint64_t offset, uint32_t flags);
int32_t pf_combine(const char* path, const char* other);
int32_t pf_combine_w(const uint16_t* path, const uint16_t* other);

#ifdef __cplusplus
}
#endif
