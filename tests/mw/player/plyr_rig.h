// The player tests' rig: a camcorder with a card image holding movies, the
// DCF database, the file stream, the format cache with the ISO demuxer,
// the DSP model in decode mode, the resource manager and the player module
// with a video pipe in PLAY; helpers to open, play and wait for the
// player's messages, and ffmpeg fixtures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "src/mwcore/mw_types.h"

namespace sim {
class Dai;
}

namespace plyrig {

// A movie made by ffmpeg (testsrc2 with a frame counter): its path on the
// host and ffmpeg's framemd5 of its pictures.
struct Movie {
  std::string path;
  std::vector<std::string> md5;
  std::string why;  // how making it failed ("" ok)
};
// size e.g. "320x240", rate "30000/1001", seconds, extra ffmpeg output
// arguments (audio, GOP), inputs behind the pictures (a sound source).
// libx264 runs on one thread: its pictures then do not depend on the
// machine's CPU count (pages drawn from them are compared with goldens).
Movie make_movie(const std::string& name, const std::string& size, const std::string& rate, double seconds,
                 const std::string& extra, const std::string& inputs = "");
std::vector<std::string> framemd5(const std::string& path);
// A host file of this test program: in its scratch directory, removed when
// the program ends; with PLYR_KEEP set, in the temporary directory (its
// name holds the process id) and left there to look at.
std::string tmp(const std::string& name);

// A card file: the host file copied to its path below the card's root.
struct CardFile {
  std::string host, path;  // path like "DCIM/100MEDIA/IMAG0001.MP4"
};

struct Options {
  std::vector<CardFile> files;
  std::vector<std::string> dirs = {"DCIM", "DCIM/100MEDIA"};
  std::function<void(dsp::Dsp&)> arm;  // faults armed before the run
  bool pipe = true;                    // a video pipe created and taken to PLAY by the rig
  uint32_t movie_contexts = 0;         // movie contexts of the format cache (0: 64)
  bool audio = false;                  // the audio module started on a board with the codec and the DAI
  bool assigned_gop = true;            // the GOP of the rig's ffmpeg fixtures assigned to the demuxer
  // Typed roots (TSRI, TSRS, TSRV: movies are DCIM/100MEDIA/TSRVnnnn.MP4)
  // and the playlist component configured as the application does (lists
  // in D:\MISC\pListnnnn.pls).
  bool playlists = false;
};
// The file stream's and the ISO demuxer's ids of the run.
int stream_id();
int format_id();

// Boots with the card and runs body with the player's video pipe in PLAY
// (instance in pipe()).
void run(const Options& o, const std::function<void()>& body);
uint32_t pipe();
dsp::Dsp& model();
// The DAI of the run (its line out collects what the audio output played).
sim::Dai& dai();
// The player's messages so far and the kernel log.
std::vector<uint32_t>& events();
int count(uint32_t code);
std::string log();
// Waits (virtual time) until the code was posted n times: true when it was.
bool wait_event(uint32_t code, int n = 1, uint32_t ms = 20000);

// The open of a file (open mode as app_pback_open: 0 open only, 1 paused
// on the first picture, 2 playing): the player's result.
int open(const std::string& drive_path, int mode = 0);
// A playback command with its result (0x30000 added, then 0xc0001201).
int cmd(uint32_t code, uint32_t param);
// The display module of the photo and thumbnail tests: the LCD (channel
// 0) and the TV (channel 1), which are on, their active sizes and frame
// rate codes.
struct Outputs {
  bool on[2] = {true, false};
  uint16_t w[2] = {960, 1920}, h[2] = {540, 1080};
  uint8_t rate[2] = {0, 0};
  uint8_t device[2] = {0, 0};  // the output information's device (2 HDMI)
};
Outputs& outputs();
// Registers that display module (outputs() back to its defaults) and the
// EXIF demultiplexer (its format id), and lets the LCD's video plane show
// the decoder (so model().write_png(0, ...) is what the LCD shows).
void display_up();
int exif_format_id();
void lcd_shows_decoder();

// PSNR (dB) of a screen PNG against ffmpeg's picture made by the filter
// from a JPEG (its samples read at video levels, as the screen shows
// them), in pixel format fmt (gray: the luma; rgb24: the colours,
// which the camera's 4:2:2 chroma of saturated bars costs), measured by
// ffmpeg's psnr filter; 0 with *why when ffmpeg failed.
double screen_psnr(const std::string& jpg, const std::string& png, const std::string& filter, const char* fmt,
                   std::string* why);

// MD5s of the pictures the DSP showed.
std::vector<std::string> shown();
std::vector<uint32_t> shown_pts();

}  // namespace plyrig
