#include "src/comsvc/shell/autoexec.h"

extern "C" const char* const autoexec_scripts[] = {
    "a:\\autoexec.ash",
    "a:\\autoexec.tcl",
    "b:\\autoexec.ash",
    "b:\\autoexec.tcl",
    "c:\\autoexec.ash",
    "c:\\autoexec.tcl",
    "d:\\autoexec.ash",
    "d:\\autoexec.tcl",
    "e:\\autoexec.ash",
    "e:\\autoexec.tcl",
    "f:\\autoexec.ash",
    "f:\\autoexec.tcl",
    "g:\\autoexec.ash",
    "g:\\autoexec.tcl",
    "l:\\autoexec.ash",
    "l:\\autoexec.tcl",
    "z:\\autoexec.ash",
    "z:\\autoexec.tcl",
    nullptr,
};
