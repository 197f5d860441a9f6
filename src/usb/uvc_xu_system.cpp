// The vendor extension unit's system and service controls: hardware
// version and serial numbers, firmware information, reboot request,
// device status and the status report of the last request, OSD switch,
// date and time, the debugging memory access, system profile,
// diagnostics, task information, the USB application byte, the command
// channels and the reserved selectors. Requests of the command channels
// are stored and marked pending (-1) for whoever acts on their message.
//
// The memory access reaches only the DSP code images in DRAM (a debugging
// window, whole aligned accesses inside it); any other address or width
// is refused with a stall and `last_read` keeps its value.
#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/fio/nand/fw_part.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/usb/uvc_xu.h"

namespace {

uavc_host_data& hd() { return *uavc_get_host_data(); }

uint32_t g_last_read;  // the last read of the memory access
uint8_t g_ptb[FW_PART_TABLE_SIZE];

constexpr uint32_t kMemWindowStart = DSP_MAIN_CODE_ADDR;
constexpr uint32_t kMemWindowEnd = DSP_DEFAULT_BIN_ADDR + DSP_DEFAULT_BIN_SIZE;  // exclusive

void xu_hardware_version(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 3; ++i) store_le32(b + 4 * i, h.hardware_version[i]);
    for (unsigned i = 0; i < 4; ++i) store_le32(b + 12 + 4 * i, h.board_sn[i]);
    for (unsigned i = 0; i < 4; ++i) store_le32(b + 28 + 4 * i, h.sensor_sn[i]);
    return xu_answer(r, 44);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length < 20) {
    xu_status_length(r, "Hardware Version accept 20+ bytes, not %d.");
    printk("Incorrect hardware version parameter length.");
  } else {
    for (unsigned i = 0; i < 3; ++i) h.hardware_version[i] = r.word(i);
    for (unsigned i = 0; i < 4; ++i) h.board_sn[i] = r.word(3 + i);
    for (unsigned i = 0; i < 4; ++i) h.sensor_sn[i] = r.word(7 + i);
    printk("board_sn = %X-%X-%X-%X", static_cast<unsigned>(h.board_sn[3]), static_cast<unsigned>(h.board_sn[2]),
           static_cast<unsigned>(h.board_sn[1]), static_cast<unsigned>(h.board_sn[0]));
    printk("sensor_sn = %X-%X-%X-%X", static_cast<unsigned>(h.sensor_sn[3]), static_cast<unsigned>(h.sensor_sn[2]),
           static_cast<unsigned>(h.sensor_sn[1]), static_cast<unsigned>(h.sensor_sn[0]));
    uavc_raise(0xe0000025u);
  }
  xu_ack();
}

void xu_firmware_info(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_SET_CUR) return xu_ack();
  xu_fw_info_refresh(xu_reply_clear());
  xu_answer(r, 40);
}

void xu_reboot(const uint8_t*) {
  uavc_raise(0xe0000000u);
  dly_tsk(100);
  xu_ack();
}

void xu_dev_status(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().dev_status);
  if (r.request == UAVC_SET_CUR) xu_ack();
}

void xu_last_status(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  const uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear(8 + UAVC_STATUS_TEXT);
    store_le32(b, static_cast<uint32_t>(h.status_code));
    store_le32(b + 4, h.status_value);
    memcpy(b + 8, h.status_text, UAVC_STATUS_TEXT);
    // The text follows the two words: a host may read it too.
    uavc_reply_ext(r.setup, b, 8, 8 + UAVC_STATUS_TEXT, nullptr);
    return;
  }
  if (r.request == UAVC_SET_CUR) xu_ack();
}

void xu_osd(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().osd);
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    hd().osd = r.data[0] == 0 ? 0u : 1u;
    uavc_raise(r.data[0] == 0 ? 0xe0000021u : 0xe0000020u);
  } else {
    printk("[Error] xu_osd(): length(%d) must be 4.", r.length);
  }
  xu_ack();
}

void xu_command_1b(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    b[1] = h.command_1b.answer;
    b[2] = static_cast<uint8_t>(h.command_1b.value);
    return xu_answer(r, 4);
  }
  if (r.request != UAVC_SET_CUR) return;
  h.command_1b.request = r.data[0];
  uavc_raise(0xe0000044u);
  xu_ack();
}

void xu_system_profile(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    memcpy(xu_reply_clear(0), h.system_profile, sizeof h.system_profile);
    return xu_answer(r, sizeof h.system_profile);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    if (r.data[0] != 0) {
      uavc_raise(0xe000003bu);
    } else {
      h.system_profile[0] = 0xff;
      uavc_raise(0xe000003au);
    }
  } else {
    printk("[Error] xu_system_profile(): length %d != 4.", r.length);
  }
  xu_ack();
}

// Selector 0x2e is reserved: every request is acknowledged.
void xu_reserved_2e(const uint8_t*) { xu_ack(); }

// Whether [address, address + bytes) lies inside the window and is aligned.
bool mem_allowed(uint32_t address, uint32_t bytes) {
  if (bytes == 0 || address % bytes != 0) return false;
  if (address < kMemWindowStart || address >= kMemWindowEnd) return false;
  return kMemWindowEnd - address >= bytes;
}

void xu_memory_access(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  const unsigned op = r.value & 0xffu;
  if (r.request == UAVC_GET_CUR) {
    if (op == 1) xu_answer_word(r, g_last_read);
    return;
  }
  if (r.request != UAVC_SET_CUR) return;
  if (op != 1 && op != 2) return xu_ack();
  const uint32_t width = r.word(0), address = r.word(1);
  const uint32_t bytes = width == 8 ? 1u : width == 16 ? 2u : width == 32 ? 4u : 0u;
  if (op == 2 && bytes == 0) {
    g_last_read = r.word(2);
    return xu_ack();
  }
  if (bytes == 0) return xu_ack();
  uint8_t* p = mem_allowed(address, bytes) ? static_cast<uint8_t*>(dram_ptr(address)) : nullptr;
  if (!p) {
    printk("[Error] xu_memory_access(): address 0x%08X (%d bits) is not allowed.", static_cast<unsigned>(address),
           static_cast<int>(width));
    uavc_stall();
    return;
  }
  if (op == 1) {
    g_last_read = bytes == 1 ? p[0] : bytes == 2 ? load_le16(p) : load_le32(p);
  } else {
    const uint32_t v = r.word(2);
    g_last_read = v;
    if (bytes == 1) {
      p[0] = static_cast<uint8_t>(v);
    } else if (bytes == 2) {
      store_le16(p, static_cast<uint16_t>(v));
    } else {
      store_le32(p, v);
    }
  }
  xu_ack();
}

void xu_param_3a(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_SET_CUR && r.word(0) != 0) uavc_raise(0xe0000019u);
  xu_ack();
}

void xu_date_time(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) {
    TM t{};
    sys_get_time(&t);
    uint8_t* b = xu_reply_clear();
    b[0] = static_cast<uint8_t>(t.tm_mday);
    b[1] = static_cast<uint8_t>(t.tm_mon);
    b[2] = static_cast<uint8_t>(t.tm_year - 1900);
    b[4] = static_cast<uint8_t>(t.tm_sec);
    b[5] = static_cast<uint8_t>(t.tm_min);
    b[6] = static_cast<uint8_t>(t.tm_hour);
    return xu_answer(r, 8);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.word(0) == 0) {
    uavc_raise(0xe000001bu);
  } else {
    uint32_t* t = hd().host_time;
    t[0] = r.data[2] + 1900u;
    t[1] = r.data[1];
    t[2] = r.data[0];
    t[3] = r.data[6];
    t[4] = r.data[5];
    t[5] = r.data[4];
    uavc_raise(0xe000001au);
  }
  xu_ack();
}

void xu_param_3c(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, hd().param_3c);
  if (r.request != UAVC_SET_CUR) return;
  hd().param_3c = r.word(0);
  uavc_raise(r.word(0) != 0 ? 0xe000001cu : 0xe000001du);
  xu_ack();
}

void xu_command_3d(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, h.command_3d);
    store_le32(b + 4, static_cast<uint32_t>(h.command_3d_status));
    b[8] = h.command_3d_byte;
    store_le16(b + 10, h.command_3d_half);
    return xu_answer(r, 20);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 20) {
    h.command_3d = r.word(0);
    h.command_3d_status = -1;
    uavc_raise(0xe0000039u);
  } else {
    h.command_3d_status = -2;
  }
  xu_ack();
}

void xu_counter_3e(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) {
    xu_answer_word(r, hd().counter_3e);
    hd().counter_3e = 0;
    return;
  }
  if (r.request == UAVC_SET_CUR) xu_ack();
}

void xu_command_40(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, static_cast<uint32_t>(h.command_40.status));
    memcpy(b + 4, h.command_40.result, sizeof h.command_40.result);
    xu_answer(r, 24);
    if (h.command_40.status == 0 && load_le32(h.command_40.request) == 10) {
      store_le32(h.command_40.request, 11);
      uavc_raise(0xe000002au);
    }
    return;
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 24) {
    memcpy(h.command_40.request, r.data, sizeof h.command_40.request);
    h.command_40.status = -1;
    uavc_raise(0xe000002au);
  } else {
    h.command_40.status = -2;
  }
  xu_ack();
}

void xu_info_42(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  const uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, h.info_42.word);
    memcpy(b + 4, h.info_42.bytes, 6);
    store_le32(b + 12, h.info_42.time[0]);
    store_le32(b + 16, h.info_42.time[1]);
    return xu_answer(r, 20);
  }
  if (r.request == UAVC_SET_CUR) xu_ack();
}

void xu_system_diagnostics(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uint32_t* d = hd().diagnostics;
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    for (unsigned i = 0; i < 8; ++i) store_le32(b + 4 * i, d[i]);
    return xu_answer(r, 32);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 32) {
    for (unsigned i = 2; i < 8; ++i) d[i] = r.word(i);
    if (r.word(0) == 0) {
      printk("[Warning] system diagnostics.diag_device(%d) should not be 0.", 0);
    } else {
      d[0] = r.word(0);
      uavc_raise(0xe0000023u);
    }
  }
  xu_ack();
}

void xu_command_4b(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, static_cast<uint32_t>(h.command_4b_status));
    memcpy(b + 4, h.command_4b_result, sizeof h.command_4b_result);
    xu_answer(r, 24);
    if (h.command_4b_status == 0) uavc_raise(0xe0000036u);
    return;
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length != 8) {
    h.command_4b_status = -2;
  } else if (h.command_4b_ready == 0) {
    h.command_4b_status = -3;
  } else if (r.word(0) >= 7) {
    h.command_4b_status = -21;
  } else {
    h.command_4b = r.word(0);
    h.command_4b_arg = r.data[4];
    h.command_4b_ready = 0;
    h.command_4b_status = -1;
    uavc_raise(0xe0000035u);
  }
  xu_ack();
}

void xu_task_info(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) {
    uint8_t* b = xu_reply_clear();
    store_le32(b, static_cast<uint32_t>(h.task_info.status));
    store_le32(b + 4, static_cast<uint32_t>(h.task_info.id));
    memcpy(b + 8, h.task_info.data, sizeof h.task_info.data);
    return xu_answer(r, 64);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    h.task_info.id = r.sword(0);
    h.task_info.status = -1;
    uavc_raise(0xe000003cu);
  } else {
    printk("[Error] xu_task_info(): length %d != 4.", r.length);
  }
  xu_ack();
}

void xu_usb_app(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_GET_CUR) {
    xu_reply_clear()[0] = hd().usb_app;
    return xu_answer(r, 1);
  }
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 1) {
    hd().usb_app = r.data[0];
    uavc_raise(0xe0000040u);
  } else {
    xu_status_length(r, "USB App: Length(%d) is not acceptable, should be 1.");
    printk("USB App: Incorrect parameter length(%d).", r.length);
  }
  xu_ack();
}

void xu_command_51(const uint8_t* setup) {
  const XuRequest r = xu_request(setup);
  uavc_host_data& h = hd();
  if (r.request == UAVC_GET_CUR) return xu_answer_word(r, static_cast<uint32_t>(h.command_51_status));
  if (r.request != UAVC_SET_CUR) return;
  if (r.length == 4) {
    h.command_51 = r.word(0);
    if (h.command_51 > 3) {
      h.command_51_status = -2;
    } else {
      h.command_51_status = -1;
      uavc_raise(0xe0000027u);
    }
  }
  xu_ack();
}

// The reserved selectors: acknowledged; some answer a few zero bytes.
void reserved(const uint8_t* setup, uint32_t answer) {
  const XuRequest r = xu_request(setup);
  if (r.request == UAVC_SET_CUR) return xu_ack();
  if (r.request == UAVC_GET_CUR && answer) {
    xu_reply_clear(answer);
    xu_answer(r, answer);
  }
}
void xu_reserved_52(const uint8_t* s) { reserved(s, 1); }
void xu_reserved_53(const uint8_t* s) { reserved(s, 3); }
void xu_reserved_54(const uint8_t* s) { reserved(s, 0); }
void xu_reserved_55(const uint8_t* s) { reserved(s, 1); }
void xu_reserved_56(const uint8_t* s) { reserved(s, 0); }
void xu_reserved_57(const uint8_t* s) { reserved(s, 4); }
void xu_reserved_58(const uint8_t* s) { reserved(s, 0); }

}  // namespace

void xu_fw_info_refresh(uint8_t out[40]) {
  uavc_host_data& h = hd();
  if (fw_get_part_table(g_ptb) != 0) {
    printk("Can't get partition information from flash device.");
  } else {
    // Each entry: crc32, ver_num, ver_date, img_len, mem_addr, flag, magic.
    const uint8_t* bld = g_ptb + FW_PART_BLD * FW_PTB_ENTRY_SIZE;
    const uint8_t* pri = g_ptb + FW_PART_PRI * FW_PTB_ENTRY_SIZE;
    const uint8_t* dsp = g_ptb + 10 * FW_PTB_ENTRY_SIZE;
    h.fw_info[0] = load_le32(bld + 8);
    h.fw_info[1] = load_le32(pri + 8);
    h.fw_info[3] = load_le32(bld + 4);
    h.fw_info[4] = load_le32(pri + 4);
    h.fw_info[6] = load_le32(bld);
    h.fw_info[7] = load_le32(pri);
    h.fw_info[8] = load_le32(dsp);
  }
  // The DSP code image where the microcode loader placed it.
  if (const uint8_t* code = static_cast<const uint8_t*>(dram_ptr(DSP_MAIN_CODE_ADDR))) {
    h.fw_info[2] = load_le32(code + 0x24);
    h.fw_info[5] = load_le32(code + 0x20);
  }
  for (unsigned i = 0; i < 9; ++i) store_le32(out + 4 * i, h.fw_info[i]);
  store_le32(out + 36, h.boot_partition);
}

void uvc_xu_system_controls(xu_handler t[UVC_XU_SELECTORS]) {
  t[0x03] = xu_hardware_version;
  t[0x04] = xu_firmware_info;
  t[0x05] = xu_reboot;
  t[0x14] = xu_dev_status;
  t[0x17] = xu_last_status;
  t[0x18] = xu_osd;
  t[0x1b] = xu_command_1b;
  t[0x1e] = xu_system_profile;
  t[0x2e] = xu_reserved_2e;
  t[0x38] = xu_memory_access;
  t[0x3a] = xu_param_3a;
  t[0x3b] = xu_date_time;
  t[0x3c] = xu_param_3c;
  t[0x3d] = xu_command_3d;
  t[0x3e] = xu_counter_3e;
  t[0x40] = xu_command_40;
  t[0x42] = xu_info_42;
  t[0x43] = xu_system_diagnostics;
  t[0x4b] = xu_command_4b;
  t[0x4c] = xu_task_info;
  t[0x4e] = xu_usb_app;
  t[0x51] = xu_command_51;
  t[0x52] = xu_reserved_52;
  t[0x53] = xu_reserved_53;
  t[0x54] = xu_reserved_54;
  t[0x55] = xu_reserved_55;
  t[0x56] = xu_reserved_56;
  t[0x57] = xu_reserved_57;
  t[0x58] = xu_reserved_58;
}

void uvc_xu_reset_last_read(void) { g_last_read = 0; }
