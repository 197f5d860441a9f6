// A USB host on the other end of the device controller's cable, as the
// tests and the simulator's control socket drive it: a chapter-9 host that
// enumerates the device and parses its descriptors as Linux does, and a
// Bulk-Only / SCSI host that reads a logical unit into an image file and
// writes the changed blocks of that image back.
//
// Every call is synchronous in virtual time: it hands the transfer to the
// controller model and lets the runner advance the machine until the
// transfer has ended (or the host's time-out, after which the transfer is
// cancelled).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/udc.h"

namespace board {

class UsbHost {
 public:
  // Advances the machine until done() or `limit` of virtual time.
  using Runner = std::function<void(const std::function<bool()>& done, sim::Time limit)>;
  UsbHost(sim::Udc& udc, Runner run) : udc_(udc), run_(std::move(run)) {}

  sim::Time timeout = 5 * sim::kSec;  // per transfer

  // ---- transfers ----
  struct Result {
    sim::UsbResult r = sim::UsbResult::kNoDevice;
    bool timed_out = false;
    std::vector<std::uint8_t> data;
    bool ok() const { return r == sim::UsbResult::kOk && !timed_out; }
  };
  Result control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 std::uint16_t length, const std::vector<std::uint8_t>& out = {});
  Result bulk_out(std::uint8_t ep, const std::vector<std::uint8_t>& data, bool zlp = false);
  Result bulk_in(std::uint8_t ep, std::uint32_t max);

  // ---- chapter 9 ----
  // Plugs the cable, waits until the device pulls up (at most `wait`),
  // resets the bus and enumerates; false with the reason in error().
  bool attach(bool high_speed = true, sim::Time wait = 5 * sim::kSec);
  void detach() { udc_.unplug(); }
  bool enumerate();
  const std::string& error() const { return error_; }
  struct Endpoint {
    std::uint8_t address, attributes;
    std::uint16_t max_packet;
    std::uint8_t interval;
  };
  struct Device {
    std::vector<std::uint8_t> device, config, qualifier, other_speed;
    std::string manufacturer, product, serial;
    std::uint16_t vendor = 0, product_id = 0;
    std::uint8_t if_class = 0, if_subclass = 0, if_protocol = 0;
    std::vector<Endpoint> endpoints;
  };
  const Device& device() const { return dev_; }
  // `lsusb -v`-like text of the enumerated device.
  std::string describe() const;

  // ---- Bulk-Only / SCSI ----
  int max_lun();  // Get Max LUN; -1 when refused (stalled)
  struct Scsi {
    bool transport_ok = false;  // a valid status wrapper came back
    std::uint8_t status = 0xff;
    std::uint32_t residue = 0;
    std::vector<std::uint8_t> data;
  };
  Scsi scsi(std::uint8_t lun, const std::vector<std::uint8_t>& cdb, bool in, std::uint32_t length,
            const std::vector<std::uint8_t>& out = {});
  bool reset_recovery();
  // REQUEST SENSE: key, ASC, ASCQ (key 0xff when it failed).
  struct Sense {
    std::uint8_t key = 0xff, asc = 0, ascq = 0;
  };
  Sense request_sense(std::uint8_t lun);
  bool read_capacity(std::uint8_t lun, std::uint32_t* blocks, std::uint32_t* block_size);
  bool read_blocks(std::uint8_t lun, std::uint32_t lba, std::uint32_t count, std::uint32_t bs,
                   std::vector<std::uint8_t>* out);
  bool write_blocks(std::uint8_t lun, std::uint32_t lba, const std::uint8_t* data, std::uint32_t count,
                    std::uint32_t bs);
  // Reads the whole unit into `path`; keeps a fingerprint of each block it
  // read to tell changed blocks later.
  bool dump_lun(std::uint8_t lun, const std::string& path);
  // Writes the blocks of `path` that differ from the last dump of the unit
  // (or from what was written since; every block when there was none); the
  // number of blocks written, -1 on failure.
  long write_back(std::uint8_t lun, const std::string& path);
  // The same in steps: the runs of changed blocks of `path` (at most 128
  // blocks a run), told without a transfer but READ CAPACITY; then each
  // run written with one WRITE(10).
  struct WritePlan {
    struct Run {
      std::uint32_t lba = 0, count = 0;
    };
    std::uint8_t lun = 0;
    std::uint32_t block_size = 0;
    std::string path;
    std::vector<Run> runs;
    std::uint64_t blocks = 0;  // in all the runs
  };
  bool plan_write(std::uint8_t lun, const std::string& path, WritePlan* plan);
  bool write_run(const WritePlan& plan, std::size_t index);
  // The units: "LUN n: vendor product revision, blocks x size" lines.
  std::string list_luns();

  // ---- the bitstream class's file transfers ----
  // Polls the device (command 0x1000F) and serves the file operations it
  // announces with files of `dir` (plain names only), until until() or
  // `limit`. The number of operations served; -1 on a transfer failure.
  int serve_usbfile(const std::string& dir, const std::function<bool()>& until, sim::Time limit);
  // One 32-byte command block of the bitstream class and its 16-byte reply
  // (empty when none came).
  std::vector<std::uint8_t> bitstream_cmd(std::uint32_t cmd, const std::vector<std::uint32_t>& params = {});

  // ---- the boot loader's USB download ----
  // Command blocks (signature 0x55434d44, command 0-4, four parameters) on
  // the bulk OUT endpoint, 16-byte replies (signature 0x55525350, status,
  // two words) on bulk IN.
  struct DlReply {
    bool ok = false;  // a reply with its signature came
    std::uint32_t status = 0, word2 = 0, word3 = 0;
  };
  // One command block and its reply (ok false when none came).
  DlReply dl_command(std::uint32_t cmd, const std::vector<std::uint32_t>& params = {});
  // Command 1 with `crc`, the data (an empty packet behind a multiple of
  // the packet size) and the reply that follows it.
  DlReply dl_receive(const std::vector<std::uint8_t>& data, std::uint32_t crc);
  // Command 3: `length` bytes (the length command 2 answered) into *out,
  // then the completion reply.
  DlReply dl_send(std::uint32_t length, std::vector<std::uint8_t>* out);
  // A GET_DESCRIPTOR of `length` bytes as the host's own request.
  Result get_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length);

  // ---- USB video class ----
  // A class request to a unit (or, with unit 0, to interface `iface`) of
  // the video control interface: GET_* with wLength `length`, SET_CUR with
  // `data` (wLength = its size unless `length` is given). wValue is the
  // selector in the high byte and `low` in the low byte.
  Result uvc_get(std::uint8_t code, std::uint8_t unit, std::uint8_t selector, std::uint16_t length,
                 std::uint8_t iface = 0, std::uint8_t low = 0);
  Result uvc_set(std::uint8_t unit, std::uint8_t selector, const std::vector<std::uint8_t>& data,
                 std::uint8_t iface = 0, std::uint8_t low = 0, int length = -1);
  // The probe/commit control of the streaming interface (interface 1):
  // the 26-byte block of UVC 1.0.
  struct Probe {
    std::uint16_t bmHint = 0;
    std::uint8_t bFormatIndex = 1, bFrameIndex = 1;
    std::uint32_t dwFrameInterval = 333333;
    std::uint16_t wKeyFrameRate = 0, wPFrameRate = 0, wCompQuality = 5000, wCompWindowSize = 0, wDelay = 0;
    std::uint32_t dwMaxVideoFrameSize = 0, dwMaxPayloadTransferSize = 0;
    std::vector<std::uint8_t> bytes() const;
    static Probe parse(const std::vector<std::uint8_t>& b);
  };
  // SET_CUR of probe (selector 1) or commit (2); GET_* of either.
  Result uvc_probe_set(std::uint8_t selector, const Probe& p);
  Result uvc_probe_get(std::uint8_t selector, std::uint8_t code, std::uint16_t length = 26);
  // The negotiation a UVC host runs: probe SET_CUR, probe GET_CUR, commit
  // SET_CUR with what the device answered. False when a step failed.
  bool uvc_negotiate(const Probe& want, Probe* got = nullptr);
  // `count` transfers of at most `max` bytes each from the bulk IN
  // endpoint `ep`; stops at the first that fails (fewer come back).
  std::vector<std::vector<std::uint8_t>> uvc_capture(std::uint8_t ep, unsigned count, std::uint32_t max);
  // SET_INTERFACE: alternate setting `alt` of interface `iface`.
  Result set_interface(std::uint8_t iface, std::uint8_t alt);
  // The PC camera's stream as a host reads it: `count` transfers of at
  // most `max` bytes each from the video endpoint, while the audio
  // endpoint (0: none) is read all along with a transfer always waiting on
  // it, its bytes joined. Stops at the first video transfer that fails or
  // does not come within the time-out (fewer frames come back, the reason
  // in error()).
  struct Stream {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> audio;
    unsigned audio_transfers = 0;
    sim::Time took = 0;  // from the first request to the last frame
  };
  Stream uvc_stream(std::uint8_t video_ep, std::uint8_t audio_ep, unsigned count, std::uint32_t max);

  // ---- PTP initiator (Still Image class: bulk 0x01 / 0x81, events 0x82) ----
  struct Ptp {
    bool ok = false;  // a response came
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;
    std::vector<std::uint8_t> data;  // the data phase's payload, when the device sent one
  };
  // One transaction: the command, the data phase `out` when given, the
  // device's data phase when it sends one, the response.
  Ptp ptp(std::uint16_t op, const std::vector<std::uint32_t>& params = {},
          const std::vector<std::uint8_t>* out = nullptr);
  struct PtpEvent {
    std::uint16_t code = 0;  // 0: none within the wait
    std::vector<std::uint32_t> params;
  };
  PtpEvent ptp_event(sim::Time wait);

 private:
  bool dl_block(std::uint32_t cmd, const std::vector<std::uint32_t>& params);
  DlReply dl_reply();
  Result wait(const std::function<void(sim::Udc::Done)>& start, std::uint8_t ep, bool in);
  std::string string_desc(std::uint8_t index);
  sim::Udc& udc_;
  Runner run_;
  Device dev_;
  std::string error_;
  std::uint32_t tag_ = 1;
  std::uint32_t ptp_tid_ = 1;
  std::uint8_t ep_out_ = 0x01, ep_in_ = 0x81;
  // What the host knows of a unit's blocks: their fingerprints at the last
  // dump, updated by every block written since.
  struct Copy {
    std::uint32_t block_size = 0;
    std::vector<std::uint64_t> prints;
    bool known = true;  // false: no dump, nothing known of the blocks yet
  };
  std::map<std::uint8_t, Copy> dumped_;
};

}  // namespace board
