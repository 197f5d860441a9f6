// The BITSTREAM vendor class (class 3): a host tool polls with 32-byte
// command blocks {0x55434D44, command, six words} on pipe 2 and reads
// 16-byte replies {0x55525350, code, value 1, value 2} on pipe 3. Besides
// the direct commands (0x1000 bitstream parameters, 0xF000 check, 0x2000
// reboot, 0x3000 key emulation) it serves the usbfile_* file API: the
// device announces the pending file operation in its reply to the host's
// poll (0x1000F) and the data then moves on the bulk pipes.
//
// The reboot and key commands change what the camcorder does from outside:
// they are carried out only after the firmware allowed them
// (usb_bitstream_allow_host_control), otherwise dropped like an unknown
// command.
//
// File API: one call at a time (callers serialise); each waits for the host
// at most USBFILE_TIMEOUT_MS and returns -1 when the host did not serve it
// or a transfer failed. Task context.
#pragma once

#include <stdint.h>

#define USB_BITSTREAM_CMD_SIG 0x55434D44u
#define USB_BITSTREAM_REPLY_SIG 0x55525350u
#define USBFILE_NAME_MAX 127u
#define USBFILE_TIMEOUT_MS 10000u

#ifdef __cplusplus
extern "C" {
#endif

int usb_bitstream_start(void);
int usb_bitstream_terminate(void);
int usb_bitstream_suspend(void);
int usb_bitstream_resume(void);
void usb_bitstream_allow_host_control(uint32_t on);
// The six words of the last command 0x1000.
const uint32_t* usb_bitstream_params(void);
void usb_bitstream_reset_state(void);

// File id chosen by the host (>= 0), or -1.
int usbfile_open(const char* name, const char* mode);
// Bytes moved, or -1.
int usbfile_write(const void* buf, uint32_t len, int id);
int usbfile_read(void* buf, uint32_t len, int id);
int usbfile_read_stream(void* buf, uint32_t len, int id);
// The file's size as the host reports it, or -1.
int32_t usbfile_size(int id);
int usbfile_close(int id);
int usbfile_seek(uint32_t value);

#ifdef __cplusplus
}
#endif
