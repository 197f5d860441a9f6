// The usage line of each built-in command, for `help NAME` and `NAME --help`.
#include <string.h>

#include "src/comsvc/shell/shell_cmds.h"

namespace {

struct Usage {
  const char* name;
  const char* text;  // the arguments, then what the command does
};

// clang-format off
const Usage kUsage[] = {
    {"bp", "get_count [key] | get_value [key] [index] | exists [key] [value]\n\tthe board parameters"},
    {"cardmgr", "[drive] [param]\n\tthe card manager: a drive's status, or a parameter of it"},
    {"cat", "[file]\n\tprints a file"},
    {"cd", "[path]\n\tchanges the working directory"},
    {"chmod", "[+-R|+-A|+-S|+-H] [file]\n       chmod -d [+-R|+-A|+-S|+-H] [dir] [file]\n\tsets or clears file attributes"},
    {"config", "\n\tprints the build configuration"},
    {"cp", "[from] [to]\n\tcopies files"},
    {"cpu", "[icache|dcache|standby] [on|off]\n\tthe CPU's caches and standby"},
    {"date", "[-s YYYY/MM/DD HH:MM:SS] | [-set_alarm YYYY/MM/DD HH:MM:SS] | [-get_alarm] | [-clr_alarm]\n\tthe date and time, the alarm"},
    {"deletedir", "[path]\n\tremoves a directory and everything in it"},
    {"dmesg", "[rtos|dsp|dsp_debug] -[num lines]\n\tprints the kernel's or the DSP's log"},
    {"dramcfg", "\n\tthe DRAM configuration"},
    {"drives", "\n\tlists the drives"},
    {"dsputil", "[subcommand] ...\n\tthe DSP's utilities (dsputil alone lists them)"},
    {"echo", "[words]\n\tprints its words"},
    {"eeprom", "\n\tthe EEPROM"},
    {"eval", "[commands]\n\truns its words as a command line"},
    {"false", "\n\tfails"},
    {"ffuc", "get | set [mode] | set [task] [mode]\n\tthe file cache's use mode"},
    {"format", "[drive] [param]\n\tformats a drive"},
    {"hal", "[entry] [args]\n\tthe HAL's identity, or calls one of its entries"},
    {"help", "[command]\n\tlists the commands, or tells how to use one"},
    {"history", "[on|off]\n\tlists the lines typed, or switches the history on or off"},
    {"hotboot", "[val]\n\tthe hot-boot pattern"},
    {"ioerr", "[drive]\n\tthe I/O error counts of a drive"},
    {"jobs", "\n\tlists the background jobs"},
    {"kill", "[task id]\n\tends a task"},
    {"ls", "[path]\n\tlists a directory"},
    {"md5", "[file]\n\tthe MD5 of a file"},
    {"mesg", "[rtos|dsp] [on|off]\n\tswitches the kernel's or the DSP's messages on the console on or off"},
    {"mkboot", "\n\tmakes a boot medium"},
    {"mkdir", "[dir]\n\tmakes a directory"},
    {"morph", "[file] [address]\n\tloads a file at an address and runs it"},
    {"mv", "[from] [to]\n\tmoves or renames files"},
    {"flashdb", "[subcommand] ...\n\tthe flash database"},
    {"nice", "[task id] [priority]\n\ta task's priority"},
    {"poweroff", "[yes]\n\tswitches the camcorder off"},
    {"pref", "\n\tthe preferences"},
    {"ps", "[tsk|sem|flg|dtq|mbx|mtx|mpf|mpl|cyc|alm|os|tskstk|irq|irq_reset|profile|profile_reset]\n\tlists the tasks, the kernel's objects, the interrupts or the profile"},
    {"pwd", "\n\tprints the working directory"},
    {"ramdisk", "setup <size in KB> | create <file> | save <file> | status\n\tthe RAM disk"},
    {"readb", "<addr>\n\treads a byte at a bus address"},
    {"readl", "<addr>\n\treads a 32-bit word at a bus address"},
    {"readw", "<addr>\n\treads a 16-bit word at a bus address"},
    {"reboot", "[yes]\n\trestarts the camcorder"},
    {"reset", "\n\tresets the shell's counters"},
    {"resume", "[task id]\n\tresumes a suspended task"},
    {"rm", "[file]\n\tremoves files"},
    {"rmdir", "[dir]\n\tremoves an empty directory"},
    {"savebin", "[filename] [from] to/l [to/len]\n\twrites memory to a file"},
    {"sleep", "[sec]\n\twaits"},
    {"suspend", "[task id]\n\tsuspends a task"},
    {"sysmon", "[enable|disable|stat|reboot_from]\n\tthe system monitor"},
    {"t", "[test] [args]\n\truns a test command (t alone lists them)"},
    {"test", "[expression]\n\tchecks a condition"},
    {"time", "[commands]\n\truns a command line and prints how long it took"},
    {"touch", "[file]\n\tmakes a file or updates its time"},
    {"trap", "[res|pre|dat|und|swi|div0|fdiv0]\n\traises an exception"},
    {"true", "\n\tsucceeds"},
    {"vol", "[drive] [name]\n\ta drive's volume label"},
    {"writeb", "<addr> <val>\n\twrites a byte at a bus address"},
    {"writel", "<addr> <val>\n\twrites a 32-bit word at a bus address"},
    {"writew", "<addr> <val>\n\twrites a 16-bit word at a bus address"},
    {"yyinfo", "\n\tthe shell's allocation counts"},
    {"usbclass", "[bsc|msc]\n\tthe USB device class"},
    {"ver", "\n\tthe versions of the system's parts"},
    {"vin", "[subcommand] ...\n\tthe video input (vin alone lists the subcommands)"},
    {"sm", "[subcommand] ...\n\tthe storage media (sm alone lists the subcommands)"},
    {"corefreq", "[freq]\n\tthe core clock"},
    {"dramfreq", "[freq]\n\tthe DRAM clock"},
    {"idspfreq", "[freq]\n\tthe image DSP's clock"},
    {"dll", "[subcommand] ...\n\tthe DRAM's delay lines"},
    {"cleandir", "[path] [pattern]\n\tremoves the files of a directory that match a pattern"},
    {"volcfg", "set [drive] -fat value -data value | get [drive]\n\ta drive's cache pages"},
    {"firmfl", "[subcommand] ...\n\tthe firmware update (firmfl alone lists the subcommands)"},
    {"nvd", "[subcommand] ...\n\tthe non-volatile data objects (nvd alone lists the subcommands)"},
    {"nftl", "[subcommand] ...\n\tthe NAND translation layer (nftl alone lists the subcommands)"},
    {"romfs", "ls | inodes | load [name] [addr] ...\n\tthe ROMFS"},
};
// clang-format on

}  // namespace

const char* shell_cmd_usage(const char* name) {
  if (!name) return nullptr;
  for (const Usage& u : kUsage)
    if (strcmp(u.name, name) == 0) return u.text;
  return nullptr;
}

int shell_print_usage(tsrsh_env* env, const char* name) {
  const char* u = shell_cmd_usage(name);
  if (!u) return -1;
  shell_printf(env, u[0] == '\n' ? "Usage: %s%s\n" : "Usage: %s %s\n", name, u);
  return 0;
}
