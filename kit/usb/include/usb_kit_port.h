/*
 * What the USB device kit needs of the platform: the operating-system
 * layer (kernel wrappers, the stack task's event rings, the command queue),
 * the notification table, and the logical units of the mass-storage
 * class. The firmware supplies all of these (src/usb).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- operating-system layer: 0 success, -1 failure; creation gives the id ---- */
typedef struct os_task_pkt {
  uint16_t attr;
  intptr_t exinf;
  void (*entry)(intptr_t);
  uint16_t priority;
  uint32_t stack_size;
  void* stack;
} os_task_pkt;
typedef struct os_flg_pkt {
  uint16_t attr;
  uint32_t pattern;
} os_flg_pkt;
typedef struct os_sem_pkt {
  uint16_t attr;
  uint32_t count;
  uint32_t max;
} os_sem_pkt;
typedef struct os_cyc_pkt {
  uint16_t attr;
  intptr_t exinf;
  void (*handler)(intptr_t);
  uint32_t cycle_ms;
  uint32_t phase_ms;
} os_cyc_pkt;
typedef struct os_flg_req {
  uint32_t* result;
  int16_t flag_id;
  uint32_t pattern;
  uint32_t mode; /* low byte: 0 all bits, 1 any bit */
} os_flg_req;

int os_tsk_create_id(int16_t id, const os_task_pkt* pkt);
int os_tsk_create(const os_task_pkt* pkt);
int os_tsk_activate(int16_t id);
int os_tsk_terminate(int16_t id);
int os_tsk_delete(int16_t id);
int os_tsk_sleep(void);
int os_tsk_delay(uint32_t ms);
int os_tsk_wakeup(int16_t id);
int os_tsk_get_id(void);
int os_flg_create_id(int16_t id, const os_flg_pkt* pkt);
int os_flg_create(const os_flg_pkt* pkt);
int os_flg_delete(int16_t id);
int os_flg_wait(const os_flg_req* req);
int os_flg_poll(const os_flg_req* req);
int os_flg_set(int16_t id, uint32_t pattern);
int os_flg_iset(int16_t id, uint32_t pattern);
int os_flg_clear(int16_t id, uint32_t keep);
int os_sem_create_id(int16_t id, const os_sem_pkt* pkt);
int os_sem_create(const os_sem_pkt* pkt);
int os_sem_delete(int16_t id);
int os_sem_wait(int16_t id);
int os_sem_signal(int16_t id);
int os_int_enable(uint32_t line);
int os_int_disable(uint32_t line);
int os_cyc_create_id(int16_t id, const os_cyc_pkt* pkt);
int os_cyc_create(const os_cyc_pkt* pkt);
int os_cyc_delete(int16_t id);
int os_cyc_start(int16_t id);
int os_cyc_stop(int16_t id);
int os_cpu_lock(void);
int os_cpu_unlock(void);
/* Memory the controller can reach by DMA (pool 1, no wait); NULL when none. */
void* os_dma_alloc(uint32_t size);
void os_dma_free(void* p);
/* Cleans and invalidates the data cache over a range (the whole cache for
 * 64 KiB or more). */
void os_dcache_clean_flush(const void* p, uint32_t size);
/* The kernel's system time in ms. */
uint64_t os_time_ms(void);
/* The kernel log. */
void os_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- event rings of the stack task ---- */
#define USB_EV_EMPTY 29u
void usb_event_clear(void);
void usb_event_post(uint8_t value, unsigned ring); /* ring 1..3 */
uint8_t usb_event_take(unsigned ring);
unsigned usb_event_pending(void);
uint8_t usb_cur_cmd_pipe(void);
uint8_t usb_cur_cmd_wait_mode(void);
void usb_cmd_queue(uint8_t kind, uint8_t pipe, uint8_t wait_mode);
void usb_cmd_complete(uint8_t kind, uint8_t wait_mode);
void usb_cmd_release(void);
void usb_stack_ctx_clear(void);
int usb_stack_modules_init(void);
int usb_stack_modules_stop(void);

/* ---- pipe helpers (0 when submitted and completed; the status byte says how) ---- */
typedef struct usb_xfer_req {
  uint8_t pipe;
  uint8_t* buffer;
  uint32_t length;
  uint16_t flag_id; /* filled by USBSendWait / usb_xfer_wait */
  uint32_t pattern; /* the same */
  uint8_t* status;  /* 1 done, 0x20 cancelled, 0x40 time-out */
  uint32_t* transferred;
  uint16_t flags; /* 4 time-out, 8 zero-length packet */
  uint32_t timeout_ms;
} usb_xfer_req;
int USBSendWait(usb_xfer_req* req);
int usb_send_submit(usb_xfer_req* req);
int usb_xfer_wait(usb_xfer_req* req);
int usb_xfer_submit(usb_xfer_req* req);
int usb_pipe_cancel(uint8_t pipe);
int usb_pipe_ctrl(uint8_t pipe, uint8_t stall);

/* ---- the notification table (12 slots) ---- */
void usb_hmi_notify(unsigned slot);

/* ---- logical units of the mass-storage class (lun: LUN number) ---- */
typedef struct msc_lun msc_lun; /* the platform's record; read through the accessors below */
uint32_t msc_lun_count(void);
int msc_lun_probe(void);
uint32_t msc_lun_media_info(uint32_t lun);
int msc_refresh_luns(void);
int msc_lun_capacity(uint32_t lun, uint32_t* blocks, uint16_t* block_size, uint32_t* type);
int msc_lun_clear_flags(uint32_t lun, uint32_t bits);
int msc_lun_set_media_flags(uint32_t lun, uint32_t bits);
int msc_lun_read(uint32_t lun, uint8_t* buf, uint32_t first, uint32_t count);
int msc_lun_write(uint32_t lun, const uint8_t* buf, uint32_t first, uint32_t count);
int msc_lun_stop_unit(uint32_t lun);
int msc_lun_start_unit(uint32_t lun);
int msc_lun_load(uint32_t lun);
int msc_lun_eject(uint32_t lun);
int msc_lun_lock(uint32_t lun);
int msc_lun_unlock(uint32_t lun);
int msc_lun_cmd_begin(uint32_t lun, uint8_t opcode);
int msc_lun_cmd_end(uint32_t lun, uint8_t opcode);
/* What the class reads of a unit's record. */
typedef struct msc_lun_view {
  const char* name;
  char drive;
  const char* vendor;
  const char* product;
  const char* revision;
  const char* vendor_specific;
  uint8_t cdrom;
  uint8_t removable;
} msc_lun_view;
int msc_lun_view_get(uint32_t lun, msc_lun_view* out);

/* Media flags. */
#define MSC_MEDIA_PRESENT 0x01u
#define MSC_MEDIA_READY 0x02u
#define MSC_MEDIA_WP 0x04u
#define MSC_MEDIA_CHANGED 0x08u
#define MSC_MEDIA_EJECTED 0x10u

#ifdef __cplusplus
}
#endif
