// The AVI editing format (format module `AVIEDIT`): answers the editing
// capability for AVI movies and runs the editor manager's sub-commands on
// them. Of the sub-commands it runs the recovery of a recording cut off by
// a power loss or a pulled card (the AVI muxer's recovery, with the editor
// instance's stream implementation); the others are refused (-1). Editor
// task.
#pragma once

#include "src/mwcore/mw_types.h"

const FMT_DESC* fmt_aviedit_desc();
