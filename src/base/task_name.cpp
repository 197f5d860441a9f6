// The task-name table (see task_name.h).
#include "src/base/task_name.h"

#include <string.h>

namespace {

char task_name_table[TASK_NAME_COUNT][TASK_NAME_SIZE];

// Resolves id 0 to the calling task; 0 when that is not possible.
ID resolve(ID id) {
  if (id != 0) return id;
  ID self = 0;
  if (sns_ctx() || get_tid(&self) != E_OK) return 0;
  return self;
}

}  // namespace

void task_name_table_init(void) { memset(task_name_table, 0, sizeof task_name_table); }

void task_set_name(ID id, const char* name) {
  if (!name) return;
  id = resolve(id);
  if (id < 1 || id > TASK_NAME_COUNT) return;
  char* e = task_name_table[id - 1];
  const void* nul = memchr(name, 0, TASK_NAME_SIZE - 1);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : TASK_NAME_SIZE - 1;
  memcpy(e, name, n);
  e[n] = '\0';
}

const char* task_get_name(ID id) {
  id = resolve(id);
  if (id < 1 || id > TASK_NAME_COUNT) return "?";
  const char* e = task_name_table[id - 1];
  return e[0] ? e : "?";
}
