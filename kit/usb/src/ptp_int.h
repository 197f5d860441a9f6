// Inside the PictBridge kit: what the PTP responder and the DPS layer
// share (the object table, the DPS scripts offered to the printer and the
// ones it sent, the callbacks).
#pragma once

#include <stdint.h>

#include "kit/usb/include/ptp_kit.h"
#include "kit/usb/src/dps_xml.h"

namespace pd {

constexpr unsigned kMaxObjects = 128;
constexpr unsigned kPathMax = 128;
constexpr uint32_t kStorageId = 0x00010001u;
// Handles of the DPS scripts the camera offers.
constexpr uint32_t kDiscovery = 0x1000, kRequest = 0x1001, kResponse = 0x1002;
constexpr uint32_t kFirstReceived = 0x2000;
constexpr uint32_t kRequestObjectTransfer = 0x4009;
constexpr uint16_t kFmtScript = 0x3002, kFmtUndefined = 0x3000;

struct Object {
  uint32_t handle;
  uint16_t format;    // PTP object format
  uint32_t dps_type;  // DPS file type 0x53NN0000
  uint32_t size;
  char path[kPathMax];  // 8-bit
};

struct Script {
  char text[dps::kXmlMax + 1];
  uint32_t len;
  bool offered;
};

struct Callbacks {
  void (*device_status)(const pd_device_status*);
  void (*capability_change)(void);
  void (*printable)(int);
  void (*print_end)(uint32_t);
  void (*disconnect_enable)(int);
  void (*connected)(void);
  void (*disconnected)(void);
  void (*job_status)(const pd_job_status*);
  void (*error)(int32_t);
  void (*reset_done)(void);
};

struct Kit {
  bool running;
  bool session;
  bool discovered;
  bool wide_paths;
  Object objects[kMaxObjects];
  unsigned count;
  char root[4];     // "A:\"
  Script request;   // DREQUEST.DPS
  Script response;  // DRSPONSE.DPS
  Script answer;    // the printer's HRSPONSE.DPS, handed to the manager
  Callbacks cb;
  pd_dps_identity identity;
  pd_ptp_strings strings;
};
extern Kit g;

// The 8-bit form of a path as the application gives it (16-bit when wide
// paths are on); false when it does not fit.
bool narrow_path(const void* path, char* out, uint32_t room);
// The object of a path, or null.
const Object* object_by_path(const char* path);
const Object* object_by_handle(uint32_t handle);
// Adds a file as an object (the DPOF order); its handle, 0 when it cannot.
uint32_t add_file_object(const char* path, uint16_t format, uint32_t dps_type);

// Offers a script to the printer: a RequestObjectTransfer event for it.
void offer(uint32_t handle);
// Queues an event for the interrupt pipe; PD_E_LOWMEM when full.
int queue_event(uint16_t code, uint16_t count, const uint32_t* params);

// A DPS script the printer sent (responder's task).
void dps_script_from_host(const char* name, const char* text, uint32_t len);
// The DPS layer's start and end with the kit.
int dps_start(void);
void dps_stop(void);
void dps_reset_state(void);

}  // namespace pd
