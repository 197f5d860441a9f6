// The "AAA" tuning class (class 2): the class record's start and
// terminate handlers, called by the USB kit's class manager when the host
// configures and deconfigures the device.
//
// What is here so far: both handlers succeed. The tuning task, its
// command and reply blocks and the command handlers are not there yet.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int usb_aaa_class_start(void);
int usb_aaa_class_terminate(void);

#ifdef __cplusplus
}
#endif
