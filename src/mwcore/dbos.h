// The DBOS slot of the middleware registry: a provider may install one
// operations table that others then reach through dbos_cmd. This system has
// no provider, so every call reports "No DBOS was registered." and -1, which
// the application's asynchronous-operation manager takes as "not available".
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// Installs the table when its init returns 0 or more; returns init's
// result, or -1 with "DBOS has been registered." when one is installed.
int dbos_register(const DBOS_OPS* ops);
// Operations 1-5 of the installed table; -1 with "No DBOS was registered."
int dbos_op1(mw_arg a, mw_arg b);
int dbos_op2(mw_arg a, mw_arg b);
int dbos_op3(mw_arg a, mw_arg b);
int dbos_op4(mw_arg a, mw_arg b);
int dbos_op5(uint32_t cmd, mw_arg a, mw_arg b);
// 0xbf001001 registers table a; 0xbf001002-0xbf001005 call operations 1-4
// with (a, b); any other command calls operation 5 with (cmd, a, b).
int dbos_cmd(uint32_t cmd, mw_arg a, mw_arg b);
enum : uint32_t {
  DBOS_REGISTER = 0xbf001001,
  DBOS_OP1 = 0xbf001002,
  DBOS_OP2 = 0xbf001003,
  DBOS_OP3 = 0xbf001004,
  DBOS_OP4 = 0xbf001005,
};
