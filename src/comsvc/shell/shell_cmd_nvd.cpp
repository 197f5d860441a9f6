// The shell's nvd command: objects of the two NVD stores (preferences 0,
// calibration 1) copied to and from files, erased, the stores erased whole
// or released, their layout printed, and a save-load-verify self test.
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/nvd.h"

namespace {

constexpr ID kPool = 1;
const char* const kStoreNames[NVD_STORES] = {"nvd-pref", "nvd-calib"};

void* pool_get(uint32_t size) {
  VP p = nullptr;
  return size && pget_mpl(kPool, size, &p) == E_OK ? p : nullptr;
}
void pool_put(void* p) {
  if (p) rel_mpl(kPool, p);
}

int nvd_usage(tsrsh_env* env, const char* name) {
  const char* s = "pref|calib";
  shell_printf(env, "Usage: %s save [%s] [id] [filename]\n", name, s);
  shell_printf(env, "       %s load [%s] [id] [filename]\n", name, s);
  shell_printf(env, "       %s erase [%s|all] [id|all]\n", name, s);
  shell_printf(env, "       %s erase_entire [%s|all]\n", name, s);
  shell_printf(env, "       %s sf [%s|all] [size] [objects]\n", name, s);
  shell_printf(env, "       %s stat [%s|all]\n", name, s);
  shell_printf(env, "       %s deinit [%s|all]\n", name, s);
  return -1;
}

// Stores a word selects: first and last index; false for another word.
bool stores(const char* word, bool all_ok, int* first, int* last) {
  if (strcmp(word, "pref") == 0) {
    *first = *last = 0;
  } else if (strcmp(word, "calib") == 0) {
    *first = *last = 1;
  } else if (all_ok && strcmp(word, "all") == 0) {
    *first = 0;
    *last = 1;
  } else {
    return false;
  }
  return true;
}

int wrong_store(tsrsh_env* env) {
  shell_printf(env, "wrong nvd, it should be pref or calib");
  return -1;
}

int nvd_save(tsrsh_env* env, int store, int id, const char* file) {
  FF_FILE* f = ff_fopen(file, "r");
  if (!f) {
    shell_printf(env, "File is not exist!\n");
    return -1;
  }
  FF_STAT st{};
  if (ff_fstat(file, &st) != 0) {
    shell_printf(env, "ff_fstat error!\n");
    ff_fclose(f);
    return -1;
  }
  int rc = -1;
  void* buf = st.size < 0xffffffffull ? pool_get(static_cast<uint32_t>(st.size)) : nullptr;
  if (st.size >= 0xffffffffull || (buf && ff_fread(buf, 1, static_cast<uint32_t>(st.size), f) != st.size)) {
    shell_printf(env, "ff_fread error!\n");
  } else if (buf) {
    rc = nvd_api_save(store, id, buf, static_cast<uint32_t>(st.size));
  }
  ff_fclose(f);
  pool_put(buf);
  return rc;
}

int nvd_load(tsrsh_env* env, int store, int id, const char* file) {
  const int size = nvd_api_get_size(store, id);
  if (size < 0) return size;
  void* buf = pool_get(static_cast<uint32_t>(size));
  if (!buf) return -1;
  int rc = nvd_api_load(store, id, buf, static_cast<uint32_t>(size));
  if (rc == 0) {
    FF_FILE* f = ff_fopen(file, "w");
    if (!f) {
      shell_printf(env, "File is not exist!\n");
      rc = -1;
    } else {
      if (ff_fwrite(buf, 1, static_cast<uint32_t>(size), f) != static_cast<uint32_t>(size))
        shell_printf(env, "ff_fwrite error!\n");
      ff_fclose(f);
    }
  }
  pool_put(buf);
  return rc;
}

int nvd_erase(tsrsh_env* env, int first, int last, const char* which) {
  for (int s = first; s <= last; ++s) {
    nvd_info info{};
    nvd_api_get_info(s, &info);
    if (info.id_count == 0) continue;
    uint32_t from = 0, to = info.id_count - 1;
    if (strcmp(which, "all") != 0) {
      uint32_t id = 0;
      shell_strtoul(which, &id);
      from = to = id;
    }
    for (uint32_t id = from; id <= to; ++id) {
      const int r = nvd_api_erase(s, static_cast<int>(id));
      if (r < 0) shell_printf(env, "%s: erase object %d failed (%d)\n", kStoreNames[s], static_cast<int>(id), r);
    }
  }
  return 0;
}

int nvd_stat(tsrsh_env* env, int first, int last) {
  for (int s = first; s <= last; ++s) {
    nvd_info info{};
    nvd_api_get_info(s, &info);
    shell_printf(env, "%s\n", kStoreNames[s]);
    shell_printf(env, "----------------------------------\n");
    shell_printf(env, "sector number of meta: %d\n", static_cast<int>(info.meta_sectors));
    shell_printf(env, "number of max objects: %d\n", static_cast<int>(info.id_count));
    shell_printf(env, "number of objects sotred: %d\n", static_cast<int>(info.used_ids));
    shell_printf(env, "number of free sectors: %d\n", static_cast<int>(info.free_sectors));
    shell_printf(env, "number of free size: %d KB\n\n", static_cast<int>(info.free_sectors / 2));
    for (uint32_t id = 0; id < info.id_count && id < NVD_MAX_IDS; ++id) {
      const nvd_obj_entry& o = info.obj[id];
      shell_printf(env, "<object ID %d>\n", static_cast<int>(id));
      shell_printf(env, "object data size:        %d\n", static_cast<int>(o.size));
      shell_printf(env, "start sector of object:  %d\n", static_cast<int>(o.first));
      shell_printf(env, "sector number of object: %d\n", static_cast<int>(o.count));
      shell_printf(env, "crc check sum of object: 0x%x\n", static_cast<unsigned>(o.crc));
      shell_printf(env, "\n");
    }
  }
  return 0;
}

int nvd_whole(tsrsh_env* env, int first, int last, bool reinit) {
  int rc = 0;
  for (int s = first; s <= last; ++s) {
    rc = reinit ? nvd_api_reinit(s) : nvd_api_deinit(s);
    if (rc < 0) shell_printf(env, "%s: %s failed (%d)\n", kStoreNames[s], reinit ? "erase_entire" : "deinit", rc);
  }
  return rc;
}

// One object of the self test: 0, or the first failing step's result.
int sf_object(int store, int id, uint8_t* buf, uint32_t* size) {
  int rc = nvd_api_save(store, id, buf, *size);
  if (rc < 0) return rc;
  const int n = nvd_api_get_size(store, id);
  if (n < 0) return n;
  *size = static_cast<uint32_t>(n);
  if ((rc = nvd_api_load(store, id, buf, *size)) < 0) return rc;
  for (uint32_t k = 0; k < *size; ++k)
    if (buf[k] != static_cast<uint8_t>(k)) return -1;
  return 0;
}

int nvd_sf(tsrsh_env* env, const char* word, const char* size_text, const char* objects_text) {
  int first = 0, last = 0;
  if (!stores(word, true, &first, &last)) {
    shell_printf(env, "wrong nvd, it should be pref or calib");
    return 0;
  }
  uint32_t size = 0, objects = 0;
  shell_strtoul(size_text, &size);
  shell_strtoul(objects_text, &objects);
  uint8_t* buf = static_cast<uint8_t*>(pool_get(size));
  if (!buf) return 0;
  int rc = 0;
  for (int s = first; s <= last; ++s) {
    nvd_info info{};
    nvd_api_get_info(s, &info);
    if (info.id_count == 0) continue;
    for (uint32_t j = 0; j < objects; ++j) {
      const int id = static_cast<int>(j % info.id_count);
      for (uint32_t k = 0; k < size; ++k) buf[k] = static_cast<uint8_t>(k);
      rc = sf_object(s, id, buf, &size);
      shell_printf(env, rc == 0 ? "%s:\ttest object %d success\n" : "%s:\ttest object %d failure\n", kStoreNames[s],
                   id);
    }
  }
  pool_put(buf);
  if (rc < 0) shell_printf(env, "nvd straightforward failure!\n");
  return rc;
}

int nvd_run(tsrsh_env* env, int argc, char** argv, bool* usage) {
  const char* op = argv[1];
  int first = 0, last = 0;
  uint32_t id = 0;
  if (argc == 5 && (strcmp(op, "save") == 0 || strcmp(op, "load") == 0)) {
    if (!stores(argv[2], false, &first, &last)) return wrong_store(env);
    shell_strtoul(argv[3], &id);
    return op[0] == 's' ? nvd_save(env, first, static_cast<int>(id), argv[4])
                        : nvd_load(env, first, static_cast<int>(id), argv[4]);
  }
  if (argc == 5 && strcmp(op, "sf") == 0) return nvd_sf(env, argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(op, "erase") == 0) {
    if (!stores(argv[2], true, &first, &last)) return wrong_store(env);
    return nvd_erase(env, first, last, argv[3]);
  }
  if (argc == 3 && (strcmp(op, "erase_entire") == 0 || strcmp(op, "stat") == 0 || strcmp(op, "deinit") == 0)) {
    if (!stores(argv[2], true, &first, &last)) return wrong_store(env);
    if (strcmp(op, "stat") == 0) return nvd_stat(env, first, last);
    return nvd_whole(env, first, last, strcmp(op, "erase_entire") == 0);
  }
  *usage = true;
  return nvd_usage(env, argv[0]);
}

}  // namespace

TSRSH_CMD(nvd) {
  if (argc < 2) return nvd_usage(env, argv[0]);
  bool usage = false;
  const int rc = nvd_run(env, argc, argv, &usage);
  if (rc < 0 && !usage) shell_printf(env, "failed (%d) ...\n", rc);
  return rc;
}
