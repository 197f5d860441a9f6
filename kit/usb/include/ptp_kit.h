/*
 * The PrUSB PictBridge/PTP class as the firmware sees it: a PTP (ISO 15740)
 * responder on the Still Image interface (bulk OUT pipe 2, bulk IN pipe 3,
 * interrupt IN pipe 4) that offers the camera's pictures as objects of one
 * storage, and DPS (CIPA DC-001) over it: discovery, the camera's requests
 * to the printer (configurePrintService, getCapability, startJob, abortJob,
 * continueJob) and the printer's requests to the camera (notifyDeviceStatus,
 * notifyJobStatus), through the PD_* calls and ten callbacks.
 *
 * The kit's tasks, messages, alarm and semaphores are the platform's port
 * layer (ptp_kit_port.h); so are the files it reads and the list of
 * pictures it offers.
 *
 * Results: 0, a negative kit code (PD_E_*) or PD_E_NOT_OFFERED.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_OK 0
#define PD_E_ERR (-1)
#define PD_E_TIMEOUT (-2)
#define PD_E_LOWMEM (-3)
#define PD_E_NOT_EXECUTED (-4)
#define PD_E_STATUS (-5)
#define PD_E_PARAM (-6)
#define PD_E_NOT_CONNECTED (-7)
#define PD_E_RESPONSE (-8)
#define PD_E_PARSE (-10)
/* A job item whose value the printer does not offer. */
#define PD_E_NOT_OFFERED 0x01000806

/* A capability list: count, kind (the DPS kind byte), the codes. */
typedef struct pd_capability {
  uint32_t count;
  uint32_t kind;
  const uint32_t* codes;
} pd_capability;

typedef struct pd_printer_info {
  uint32_t id;
  const char* vendor;
  const char* version;
  const char* product;
  const char* serial;
} pd_printer_info;

/* One picture of a job: path (one of the offered objects), copies, file
 * type 0x53NN0000, a reserved pointer, cropping area {x, y, w, h} or NULL,
 * date and file-name texts or NULL. */
typedef struct pd_image_info {
  const void* path;
  uint16_t copies;
  uint32_t file_type;
  const void* reserved;
  const uint16_t* crop;
  const char* date;
  const char* file_name;
} pd_image_info;

/* The printer's device status: print-service status 0x70NN0000, error
 * status 0x72NN0000, error reason 0x73NNDD00 (DD the detail). */
typedef struct pd_device_status {
  uint32_t service;
  uint32_t error_status;
  uint32_t error_reason;
} pd_device_status;

/* The job status: pages printed, pages in all, images printed. */
typedef struct pd_job_status {
  uint16_t pages_done;
  uint16_t pages_total;
  uint16_t images_printed;
  uint16_t reserved[3];
} pd_job_status;

/* The camera's DPS identity; texts are kept by pointer. */
typedef struct pd_dps_identity {
  const char* vendor;
  const char* version;
  const char* product;
  const char* serial;
  const char* dps_versions;
} pd_dps_identity;

typedef struct pd_ptp_strings {
  const char* manufacturer;
  const char* model;
  const char* device_version;
  const char* serial;
} pd_ptp_strings;

/* A PTP event to the host: code and up to three parameters. */
typedef struct pd_ptp_event {
  uint16_t code;
  uint16_t count;
  uint32_t params[3];
} pd_ptp_event;

/* An answer of the vendor path: the vendor operation it answers (0x9000-
 * 0x9fff), the response code (first), a word the kit does not use
 * (second) and up to five response parameters. */
typedef struct pd_ptp_record {
  uint16_t code;
  uint32_t first;
  uint32_t second;
  uint16_t count;
  uint32_t values[5];
} pd_ptp_record;

/* The DeviceInfo the camera presents: standard version (100 = 1.00),
 * functional mode, vendor extension id, version and description, and the
 * four strings (NULL: the kit's own); texts are kept by pointer. 52 bytes
 * on the device. */
typedef struct pd_ptp_device_info {
  uint16_t standard_version;
  uint16_t functional_mode;
  uint32_t vendor_extension_id;
  uint16_t vendor_extension_version;
  uint16_t reserved0;
  const char* vendor_extension_desc;
  const char* manufacturer;
  const char* model;
  const char* device_version;
  const char* serial;
  uint32_t reserved[5];
} pd_ptp_device_info;

/* The trace switches shared with the firmware's glue. */
extern uint32_t pd_debug_mask;

const char* PD_GetVersion(void);
int PD_Initialize(uint32_t arg);
int PD_Terminate(uint32_t arg);

void PD_SetCallback_DeviceStatus(void (*cb)(const pd_device_status*));
void PD_SetCallback_CapabilityChange(void (*cb)(void));
void PD_SetCallback_Printable(void (*cb)(int printable));
void PD_SetCallback_PrintEnd(void (*cb)(uint32_t job_end));
void PD_SetCallback_DisconnectEnable(void (*cb)(int enable));
void PD_SetCallback_Connected(void (*cb)(void));
void PD_SetCallback_Disconnected(void (*cb)(void));
void PD_SetCallback_JobStatus(void (*cb)(const pd_job_status*));
void PD_SetCallback_Error(void (*cb)(int32_t code));
void PD_SetCallback_ResetDone(void (*cb)(void));

int PD_GetPrinterInfo(pd_printer_info** out);
void PD_ReleasePrinterInfo(pd_printer_info* info);
int PD_GetCapability_Qualities(pd_capability** out);
int PD_GetCapability_PaperSizes(pd_capability** out);
int PD_GetCapability_FileTypes(pd_capability** out);
int PD_GetCapability_FileNamePrints(pd_capability** out);
int PD_GetCapability_DatePrints(pd_capability** out);
int PD_GetCapability_ImageOptimizes(pd_capability** out);
int PD_GetCapability_FixedSizes(pd_capability** out);
int PD_GetCapability_Croppings(pd_capability** out);
/* Asked of the printer for one paper size. */
int PD_GetCapability_PaperTypes(uint32_t paper_size, pd_capability** out);
int PD_GetCapability_Layouts(uint32_t paper_size, pd_capability** out);
void PD_ReleaseCapability(pd_capability* cap);

int PD_ResetJobConfig(void);
int PD_ClearImageInfo(void);
int PD_AddImageInfo(const pd_image_info* info);
/* One job item 0xKKNN0000; PD_E_NOT_OFFERED when the printer does not
 * offer it (the default 0xKK000000 is always taken). */
int PD_SetJobConfig(uint32_t code);
int PD_StartJob(void);
int PD_PrintIndex(const void* dir, uint32_t file_type);
int PD_PrintDirectory(const void* dir, uint32_t file_type);
int PD_PrintDPOF(const void* path);
int PD_AbortJob(uint32_t style);
int PD_ContinueJob(void);

void PD_SetDPSIdentity(const pd_dps_identity* id);
void PD_SetPTPDeviceStrings(const pd_ptp_strings* s);
void PD_SetWidePaths(uint32_t on);
int PD_SendPTPEvent(const pd_ptp_event* ev);
/* Nonzero: an operation the responder does not know goes to the vendor
 * path, which answers it with the record PD_SendPTPRecord left for its
 * code (OperationNotSupported when there is none); zero: every unknown
 * operation is refused. The vendor operations with a record are listed
 * in DeviceInfo while the path is on. */
void PD_SetVendorOperations(uint32_t on);
/* Leaves (or replaces) the vendor path's answer to one vendor operation:
 * 0, PD_E_PARAM for a code outside 0x9000-0x9fff, a response code outside
 * 0x2000-0x2fff and 0xa000-0xafff or more than five parameters,
 * PD_E_LOWMEM when the table of eight answers is full. */
int PD_SendPTPRecord(const pd_ptp_record* rec);
/* The whole DeviceInfo; left unchanged when a string is longer than 64
 * characters or the description longer than 254. */
void PD_SetPTPDeviceInfo(const pd_ptp_device_info* info);

#ifdef __cplusplus
}
#endif
