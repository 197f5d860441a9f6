// DBOS slot of the middleware registry.
#include "src/mwcore/dbos.h"

#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

namespace {

const DBOS_OPS* installed() {
  if (mw_registry.dbos == nullptr) printk("No DBOS was registered.");
  return mw_registry.dbos;
}

int call_op(int (*const DBOS_OPS::*op)(mw_arg, mw_arg), mw_arg a, mw_arg b) {
  const DBOS_OPS* t = installed();
  if (t == nullptr || t->*op == nullptr) return -1;
  return (t->*op)(a, b);
}

}  // namespace

int dbos_register(const DBOS_OPS* ops) {
  if (mw_registry.dbos != nullptr) {
    printk("DBOS has been registered.");
    return -1;
  }
  if (ops == nullptr || ops->init == nullptr) return -1;
  int r = ops->init();
  if (r >= 0) mw_registry.dbos = ops;
  return r;
}

int dbos_op1(mw_arg a, mw_arg b) { return call_op(&DBOS_OPS::op1, a, b); }
int dbos_op2(mw_arg a, mw_arg b) { return call_op(&DBOS_OPS::op2, a, b); }
int dbos_op3(mw_arg a, mw_arg b) { return call_op(&DBOS_OPS::op3, a, b); }
int dbos_op4(mw_arg a, mw_arg b) { return call_op(&DBOS_OPS::op4, a, b); }

int dbos_op5(uint32_t cmd, mw_arg a, mw_arg b) {
  const DBOS_OPS* t = installed();
  if (t == nullptr || t->op5 == nullptr) return -1;
  return t->op5(cmd, a, b);
}

int dbos_cmd(uint32_t cmd, mw_arg a, mw_arg b) {
  switch (cmd) {
    case DBOS_REGISTER: return dbos_register(mw_ptr<const DBOS_OPS>(a));
    case DBOS_OP1: return dbos_op1(a, b);
    case DBOS_OP2: return dbos_op2(a, b);
    case DBOS_OP3: return dbos_op3(a, b);
    case DBOS_OP4: return dbos_op4(a, b);
    default: return dbos_op5(cmd, a, b);
  }
}
