#include "src/init/startup.h"

#include "src/app/framework/app_async.h"
#include "src/app/input/app_button.h"
#include "src/init/app_main.h"
#include "src/app/framework/app_msg.h"
#include "src/app/input/button.h"
#include "src/arch/arch.h"
#include "src/audio/audio_libinfo.h"
#include "src/audio/audio_task.h"
#include "src/comsvc/fault.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_storage.h"
#include "src/comsvc/version.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/scardmgr.h"
#include "src/fio/storage_dev.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/usb/usb_mw.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/dsp/ucld.h"
#include "src/init/board.h"
#include "src/base/cmdline.h"
#include "src/init/console.h"
#include "src/base/osal.h"
#include "src/base/exception.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/app/calib/calib_test_cmd.h"
#include "src/app/factory/tddr.h"
#include "src/comsvc/testcmd/motor_test.h"
#include "src/comsvc/testcmd/sensor_test.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/mw/system/mw_dspboot.h"
#include "src/mw/mw.h"
#include "src/drivers/adc.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/devices/gyro.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/ir/ir.h"
#include "src/drivers/irq.h"
#include "src/devices/lcd_dev.h"
#include "src/devices/lens.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/pwm.h"
#include "src/drivers/rtc.h"
#include "src/audio/chip/hdmi_source.h"
#include "src/fio/nand/fw_part.h"
#include "src/devices/sensor.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/stepper.h"
#include "src/drivers/bus/uart.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/dev_table.h"
#include "src/usb/usb_cable_det.h"
#include "src/usb/usb_hmi.h"

uint32_t boot_machine_word;
uint32_t host_ctrl_ready;
int16_t host_ctrl_tid;

namespace {

// The kernel's own memory in the image's .bss (task stacks and queue areas
// of objects created without one), after the translation tables.
constexpr uint32_t kKernelMem = 0xc0140000u;
constexpr uint32_t kKernelMemSize = MEM_IMAGE_END - kKernelMem;

// The two general memory pools: pool 1 on the cached heap, pool 2 on the
// non-cached heap of the memory map.
constexpr ID kPoolGeneral = 1;
constexpr ID kPoolUncached = 2;

constexpr uint32_t kHostCtrlStack = 0x4000;
uint8_t host_ctrl_stack[kHostCtrlStack] __attribute__((aligned(8)));

MW_MSG_LISTENER app_msg_listener;

const KERNEL_INIRTN kInitRoutines[] = {kernel_user_init};

const KERNEL_TASK_CFG kStaticTasks[] = {
    {1, {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&init_task), 32, 0x200, nullptr}},
    {2, {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&main_task), 32, 0x2000, nullptr}},
};

bool disabled(const char* key) { return cmdline_has_value(key, "disable") != 0; }

void pools_create(void) {
  const T_CMPL general{TA_TFIFO, mem_map.cached_heap.size, dram_ptr(mem_map.cached_heap.start)};
  const T_CMPL uncached{TA_TFIFO, mem_map.noncached_heap.size, dram_ptr(mem_map.noncached_heap.start)};
  ER er = cre_mpl(kPoolGeneral, &general);
  if (er != E_OK) printk("memory pool %d: cre_mpl failed (%d)", kPoolGeneral, er);
  er = cre_mpl(kPoolUncached, &uncached);
  if (er != E_OK) printk("memory pool %d: cre_mpl failed (%d)", kPoolUncached, er);
}

void print_banner(void) {
  printk(" __     ___                 ");
  printk(" \\ \\   / (_)_ __ ___  ___   ");
  printk("  \\ \\ / /| | '__/ _ \\/ _ \\  ");
  printk("   \\ V / | | | |  __/ (_) | ");
  printk("    \\_/  |_|_|  \\___|\\___/  ");
  printk("The system software runs on PrKERNELv4 (uITRON 4.0).");
}

// The USB stack's event notifications, each posted as one fixed word.
constexpr uint32_t kUsbEvents[12] = {0xe1000003, 0xe1000004, 0xe7002005, 0xe7002004, 0xe1000001, 0xe1000000,
                                     0xe7000200, 0xe7000201, 0xe7000202, 0xe7000203, 0xe1000002, 0xe1000005};

template <int N>
void usb_notify(void) {
  iav_cmd_cb_run(kUsbEvents[N], 0, 0);
}

// What the kernel kit reports and asks through its hooks.
void hook_dispatch(ID next, ID prev) { cpu_acct_task_switch(static_cast<uint32_t>(next), static_cast<uint32_t>(prev)); }
void hook_irq_enter(UINT line) { cpu_acct_irq_enter(line); }
void hook_irq_exit(UINT line) { cpu_acct_irq_exit(line); }
void hook_task_created(ID, const T_CTSK*, VP stk, SIZE stksz) { task_stack_mark(stk, static_cast<uint32_t>(stksz)); }
void hook_syslog(const char* text) { printk("%s", text); }
void hook_assert_fail(const char* file, int line) {
  printk("PRKSYS CONTEXT ASSERTION!(%s:%d)", file, line);
  printk_flush();
  system_halt();
}
void kernel_clock(uint32_t* hi, uint32_t* lo) {
  SYSTIM t;
  kernel_time(&t);
  *hi = t.utime;
  *lo = t.ltime;
}

const KERNEL_HOOKS kKernelHooks = {hook_dispatch, hook_irq_enter,   hook_irq_exit, hook_task_created,
                                   hook_syslog,   hook_assert_fail, task_get_name};

}  // namespace

// The USB event notifier table handed to the USB device stack.
void (*const usb_hmi_table[12])(void) = {usb_notify<0>, usb_notify<1>, usb_notify<2>,  usb_notify<3>,
                                         usb_notify<4>, usb_notify<5>, usb_notify<6>,  usb_notify<7>,
                                         usb_notify<8>, usb_notify<9>, usb_notify<10>, usb_notify<11>};

const KERNEL_CONFIG kernel_cfg = {kInitRoutines, 1, kStaticTasks, 2, kKernelMem, kKernelMemSize};

extern "C" {

void kernel_reset(uint32_t r0, uint32_t machine, uint32_t tag_list) {
  (void)r0;
  cp15_write(7, 0, 7, 0, 0);  // invalidate both caches
  uint32_t ctrl = cp15_read(1, 0, 0, 0);
  ctrl |= 1u << 12;
  ctrl &= ~((1u << 13) | (1u << 0) | (1u << 22) | (1u << 23));
  cp15_write(1, 0, 0, 0, ctrl);
  cp15_write(3, 0, 0, 0, 1);             // domain 0 client
  cp15_write(15, 0, 2, 4, 0x60000014u);  // peripheral port at 0x60000000
  boot_machine_word = machine;
  boot_tag_list = tag_list;
  // What the .bss clear gives on the device: the host build's static
  // storage survives a simulated power cycle, so the modules that keep
  // boot-time state start afresh here.
  hal_call_reset();
  test_cmd_reset();
  fp_div0_trap_arm(0);
  mem_map_init();
  vic_reset();
  kernel_start(&kernel_cfg);
}

void kernel_user_init(void) {
  cmdline_capture();
  dram_arbiter_setup();
  task_name_table_init();
  // The kernel's hooks: time accounting, stack marks, names and text.
  cpu_acct_init(kernel_clock);
  kernel_set_hooks(&kKernelHooks);
}

void init_task(VP_INT) {
  pools_create();
  // The boot loader leaves the console UART programmed: the log reaches it
  // from here on, so a failing HAL is reported on the console.
  printk_set_output(uart_console_write);
  print_daemon_init();
  hal_load();
  abs_prktask_forget();  // the task slots of an earlier boot are gone with it
  init_console();
  ext_tsk();
}

void main_task(VP_INT) {
  gpio_config(BOARD_GPIO_FLASH_FIRE_CTRL, GPIO_MODE_OUTPUT);
  gpio_set(BOARD_GPIO_FLASH_FIRE_CTRL);
  gpio_config(BOARD_GPIO_FLASH_FIRE, GPIO_MODE_OUTPUT);
  gpio_clr(BOARD_GPIO_FLASH_FIRE);
  for (;;) {
    T_RTSK r;
    if (ref_tsk(1, &r) != E_OK || r.tskstat == TTS_DMT) break;
    dly_tsk(1);
  }
  task_set_name(0, "main_task");
  trap_setup();
  static const T_DEXC kExc[6] = {
      {0, reinterpret_cast<FP>(&exc_reset_handler)}, {0, reinterpret_cast<FP>(&exc_undef_handler)},
      {0, reinterpret_cast<FP>(&exc_swi_handler)},   {0, reinterpret_cast<FP>(&exc_prefetch_handler)},
      {0, reinterpret_cast<FP>(&exc_abort_handler)}, {0, reinterpret_cast<FP>(&exc_reserved_handler)},
  };
  for (EXCNO n = 0; n < 6; ++n) def_exc(n, &kExc[n]);
  chg_pri(TSK_SELF, 5);
  ver_init();
  bsp_init();
  kernel_set_assert(cmdline_has_value("prksys_assert", "on") ? TRUE : FALSE);
  mqueue_table_init();

  print_banner();
  printk("Branch: (%s, %s)", STARTUP_BRANCH, "");
  printk("Built: %s", ver_find_component("veziva"));
  printk("Kernel command line: %s", cmdline_get());
  mem_usage_report();
  cache_id_report();

  if (!disabled("test")) test_cmd_table_link();
  peripheral_init();
  hook_maintask_post_peripheral_init();
  wdt_init();
  if (!disabled("ui")) {
    ui_init();
    hook_maintask_post_ui_init();
  }
  storage_init();
  ucld_init();
  if (!disabled("usb")) {
    usb_init();
    usb_if_state_2();
  }
  if (!disabled("audio")) audio_tasks_init();
  // The IAV set-up also makes the IAV buffer pool of the coded frames (the
  // recorders' and players' bitstream buffers) of the 14 MiB object size.
  if (!disabled("iav")) iav_tasks_init(0xc2800000u, 0x5800000u, 0xe00000u);
  if (!disabled("mw") && !disabled("iav")) {
    mw_init();
    mwres_dsp_boot_start();
  }
  if (!disabled("app") && !disabled("iav")) host_ctrl_start();
  if (!disabled("tsrsh")) shell_autoexec(1);
  ext_tsk();
}

int peripheral_init(void) {
  // The clock's flash mode keeps its offset in the firmware partition table.
  static_assert(RTC_PTB_SIZE == FW_PART_TABLE_SIZE, "the partition table's size");
  static const rtc_ptb_ops ptb_ops = {fw_get_part_table, fw_set_part_table};
  rtc_set_ptb_ops(&ptb_ops);
  // HDMI audio takes its I2S clock ratio and format from the audio core.
  hdmi_audio_set_core_source(&audio_hdmi_source);
  // The shell's dsputil set_debug and the "iavinfo" test reach the IAV layer.
  shell_set_dsp_debug(dsp_set_debug_level);
  shell_set_usb_class_start(usb_mw_class_restart);
  test_cmd_set_iavinfo(iavinfo_cmd);
  test_cmd_set_audio_lib_info(report_audio_lib_info);
  test_cmd_set_stepper_test(stepper_motor_test);
  // fac93: the DRAM tuner ("t ddr").
  test_cmd_set_ddr(tddr_cmd);
  // tune88: the calibration tools ("t cal").
  test_cmd_set_cal(calib_test_cmd);
  hal_clock_init();
  irq_table_init();
  peri_task_start();
  dma_init();
  gdma_init();
  gpio_init();
  uart_init();
  idc_init();
  stepper_init();
  spi_init();
  adc_early_init();
  ir_init();
  pwm_init();
  sys_time_init();
  gyro_driver_init();
  lens_motor_register();
  lens_test_register();  // the shell's "lens" test command
  sensor_driver_init();
  sensor_test_register();  // the shell's "sensor" test command
  vout_init();
  lcd_dev_reset();
  vout_dev_init();
  hdmi_init();
  vout_ext_init();
  peri_test_register();
  return 0;
}

int ui_init(void) {
  shell_init();
  app_msg_init();
  button_module_start();
  return 0;
}

int storage_init(void) {
  scardmgr_init();
  fs_glue_init();
  ff_drive_table_init();
  storage_dev_init();
  storage_test_register();
  return 0;
}

int usb_init(void) {
  usb_hmi_table_set(usb_hmi_table, 12);
  usb_cable_detect_start();
  return 0;
}

int host_ctrl_start(void) {
  app_set_bsp_init(app_bsp_init);
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&host_ctrl_task), 55, kHostCtrlStack, host_ctrl_stack};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) {
    printk("host_ctrl_start: acre_tsk failed (%d)", id);
    return 0;
  }
  host_ctrl_tid = static_cast<int16_t>(id);
  task_set_name(id, "Host Control Manager");
  app_msg_listener.module = 0xff;
  app_msg_listener.class_mask = 1;
  app_msg_listener.callback = [](uint32_t word, uint32_t, uint32_t) { return host_ctrl_forward(word); };
  QMV_system_cmd(MW_SYS_ADD_LISTENER, reinterpret_cast<mw_arg>(&app_msg_listener), 0);
  app_async_op_init();
  APP_BUTTON_Create();
  return 0;
}

void host_ctrl_task(VP_INT) {
  printk("Host control manager ready");
  host_ctrl_ready = 1;
  app_IOMGR_tsk();
}

int host_ctrl_forward(uint32_t word) {
  app_msg_send(word);
  return 0;
}

}  // extern "C"
