// The commands a person or a script gives the simulated camcorder from
// outside: the card slot, the power, cables, keys, the touch panel, the
// virtual clock and the screens. One command a line; each answer is one
// line, "ok" (with a value for `time`) or "error: " and the reason.
//
//   card eject | card insert [FILE] | card write-protect on|off
//   power cut | power on
//   usb cable in|out     the cable to a computer's port (high speed)
//   usb lsusb FILE       the computer enumerates the camcorder; FILE gets
//                        the `lsusb -v`-like description
//   usb luns FILE        FILE gets the mass-storage units (one a line)
//   usb dump LUN FILE    a unit's blocks into the image FILE
//   usb write LUN FILE   the blocks of FILE that differ from the last dump
//                        of the unit (all of them without a dump) are
//                        written to it, in the background:
//                        the answer (the number of blocks to write) comes
//                        at once, the transfer goes on as the camcorder
//                        runs, and the other commands are answered meanwhile
//   usb status           how far that write is ("ok writing W of N blocks",
//                        "ok written N blocks", "ok idle", or its error)
//   usb descriptor TYPE INDEX LENGTH FILE
//                        a GET_DESCRIPTOR of LENGTH bytes; FILE gets the
//                        answer: "ok" and its byte count
//   usb dl ...           the boot loader's USB download (its command
//                        blocks on the bulk endpoints), one command a line:
//     usb dl cmd N [P1 [P2 [P3 [P4]]]]   command block N: "ok STATUS W2 W3"
//     usb dl recv FILE [CRC]   command 1 with CRC (default: the file's
//                        CRC-32) and FILE's bytes: "ok STATUS"
//     usb dl send LENGTH FILE  command 3: FILE gets the LENGTH bytes:
//                        "ok STATUS CRC" (CRC-32 of what came)
//   usb uvc ...          the video class's host (control_uvc.cpp):
//     usb uvc probe FRAME INTERVAL QUALITY   probe SET_CUR, GET_CUR and
//                        commit SET_CUR of what came back: "ok FRAME
//                        INTERVAL QUALITY MAXFRAMESIZE" of the device's answer
//     usb uvc get UNIT SELECTOR CODE LENGTH [IFACE]   a class GET_* request:
//                        "ok" and the answer's bytes in hexadecimal
//     usb uvc set UNIT SELECTOR [HEX [IFACE]]   a SET_CUR with HEX's bytes
//     usb uvc interface IFACE ALT   SET_INTERFACE
//     usb uvc capture N DIR   N transfers of the video endpoint into
//                        DIR/frame001.jpg ..., the audio endpoint read all
//                        along into DIR/audio.pcm: "ok FRAMES AUDIOBYTES
//                        SECONDS" (the virtual time the capture took)
//   usb tuning ...       the PC tuning tool on the tuning class, one
//                        exchange a line:
//     usb tuning cmd CODE PARAM SIZES TRANSFERS [FILE]
//                        command CODE (0xGII) with the parameter word and
//                        the host's byte counts SIZES ("-" or N,N,...; their
//                        number is the phase count), then TRANSFERS ("-" or
//                        iN (IN) / oN (OUT), comma-separated: the IN data
//                        into FILE, the OUT data from FILE), then the reply:
//                        "ok STATUS" for a refused command, else
//                        "ok 0 REPLY BYTES" (REPLY ok or failure, BYTES the
//                        data moved before the reply)
//     usb tuning again   the reply-again request: "ok W0 W1 W2 W3"
//     usb tuning block FILE  FILE's bytes as a command block: "ok STATUS"
//                        of its acknowledgement, or "ok none"
//   hdmi plug FILE.edid | hdmi unplug
//   hdmi audio FILE.wav|off   the HDMI link's sound into a WAV file
//   mic FILE.wav|tone:HZ|off  what the microphone hears from now on
//   speaker FILE.wav|off      what the line out plays into a WAV file
//   key press|release NAME   a key of the remote (IR_*, MODE) sends its frame
//                        at the press and its repeat frames while held
//   touch X Y            a tap at LCD pixel (X, Y) (0-959, 0-239: the pixel of
//                        the `screen 0` picture), released 100 ms later
//   run MS               the camcorder runs MS milliseconds of virtual time
//                        before the answer
//   until SECONDS TEXT   the camcorder runs until its console shows TEXT,
//                        at most SECONDS: "ok" and the time it was shown at
//   time                 virtual time since power-on, in seconds
//   screen CH FILE.png   the composed screen of VOUT channel CH
//   help | quit
//
// Commands act on the board models between two slices of the run loop,
// so at one point of virtual time. What the board cannot take now (a
// model the board does not have yet, a state that does not allow it) is
// answered with an error saying so; nothing waits, except the commands of
// the computer on the USB cable (lsusb, luns, dump), which run the
// camcorder until their transfers are done.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/core/clock.h"
#include "sim/core/machine.h"

namespace harness {
class Camcorder;
}
namespace sim {
class SdCard;
}
namespace board {
class UsbHost;
}

namespace simprog {

class SoundIo;

class Control {
 public:
  explicit Control(harness::Camcorder& cam);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The card in the slot (or pulled, when `inserted` is false), the image it
  // stands on, and the descriptor holding that image's lock (lock_image;
  // closed when the card is replaced), or -1.
  void set_card(std::unique_ptr<sim::SdCard> card, const std::string& path, bool inserted, int lock_fd = -1);
  sim::SdCard* card() const { return card_.get(); }
  bool card_inserted() const { return card_ && inserted_; }

  // Runs one command line; the one-line answer (no line end).
  std::string execute(const std::string& line);
  // Set by `quit`.
  bool quit_requested() const { return quit_; }
  // The microphone and the outputs' WAV files.
  SoundIo& sound() { return *sound_; }
  // Runs the camcorder for `slice` of virtual time, the transfers of a
  // write in the background included.
  sim::RunResult run_for(sim::Time slice);
  bool usb_writing() const { return job_ != nullptr; }
  // Whether the power went at the card's write that `power cut at-write`
  // chose (once: the flag is cleared).
  bool take_cut_at_write() {
    const bool hit = cut_hit_;
    cut_hit_ = false;
    return hit;
  }
  // What the camcorder writes on its console, one character at a time
  // (for `until`).
  void console_char(char c) {
    if (watching_) watched_.push_back(c);
  }

 private:
  std::string card_command(const std::string& args);
  std::string power_command(const std::string& args);
  std::string touch_command(const std::string& args);
  std::string key_command(bool press, const std::string& name);
  // The held remote key's next repeat frame, while press `hold` lasts.
  void repeat_remote(uint64_t hold);
  std::string screen_command(const std::string& args);
  std::string usb_command(const std::string& args);
  // The boot loader's download commands (control_usbdl.cpp).
  std::string usbdl_command(board::UsbHost& host, const std::string& what, const std::string& args);
  // The video class's host commands (control_uvc.cpp).
  std::string uvc_command(board::UsbHost& host, const std::string& args);
  // The PC tuning tool's commands (control_tuning.cpp).
  std::string usbtuning_command(board::UsbHost& host, const std::string& args);

  harness::Camcorder& cam_;
  std::unique_ptr<sim::SdCard> card_;
  std::string card_path_;
  int card_lock_ = -1;
  bool inserted_ = false;
  // `power cut at-write N`: the card's write count at which the power goes
  // (0: none), and whether it went.
  std::uint64_t cut_at_write_ = 0;
  bool cut_hit_ = false;
  bool quit_ = false;
  std::unique_ptr<board::UsbHost> usb_host_;
  std::unique_ptr<SoundIo> sound_;
  bool usb_enumerated_ = false;
  unsigned usb_attaches_ = 0;  // the controller's attach count at the enumeration
  // The write in the background and what the last one came to.
  struct UsbJob;
  std::unique_ptr<UsbJob> job_;
  std::string usb_status_ = "ok idle";
  // Counts the remote's presses and releases: a repeat belongs to the press
  // it was scheduled by.
  uint64_t remote_hold_ = 0;
  // The console since `until` began, while it runs.
  bool watching_ = false;
  std::string watched_;
};

}  // namespace simprog
