// The middleware's public header: what other subsystems use of the
// middleware core (registry and command entries, message queues and the MW
// Message Manager, flags and pools, format and stream frameworks, UTF-16
// helpers, drive services, time accounting, audio channel-mode tables).
#pragma once

#include "src/mwcore/aud_chtab.h"
#include "src/comsvc/cpu_acct.h"
#include "src/mwcore/dbos.h"
#include "src/mw/formats/fmt_lookup.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_clink.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_drive.h"
#include "src/mw/system/mw_dsp_dump.h"
#include "src/mwcore/mw_flag.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/mw_types.h"
#include "src/mwcore/wstr.h"
