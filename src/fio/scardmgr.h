// The card manager: storage slots 0-25 (slot = drive letter - 'A'), their
// drivers and status.
//
// Only the queries the middleware makes are here yet.
#pragma once

#include <cstdint>

// A slot's status as its driver reports it.
struct scardmgr_status {
  uint8_t present;  // 0 = no medium
  uint32_t card_type;
  uint8_t bus_width;
  char name[64];
  uint32_t total_sectors;
  uint16_t sector_size;
  uint8_t write_protect;
  uint32_t partition_type;  // MBR system id (low byte): FAT 1, 4, 5, 6, 0x0b-0x0f
  char speed[16];
};

// A registered slot.
struct scardmgr_slot_info {
  int32_t slot;
  char drive;  // 'A' + slot
  char name[64];
};

// 0, or -1 for slot >= 26 or a slot without a driver.
int scardmgr_get_slot_info(int slot, scardmgr_slot_info* info);
// The driver's get_status result; -1 for a slot without a driver.
int scardmgr_get_status(int slot, scardmgr_status* status);
// Raw sector access of a slot's medium: 0, or negative on failure.
int scardmgr_pread(int slot, void* buf, std::uint32_t first, std::uint32_t count);
int scardmgr_pwrite(int slot, const void* buf, std::uint32_t first, std::uint32_t count);
// Writes the FAT32 file-system information sector of a slot's volume; 0 or -1.
int fsi_sync(int slot);

// The card manager's start-up step (slots and their debounce task are not
// there yet); 0.
int scardmgr_init(void);
