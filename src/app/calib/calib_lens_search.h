/*
 * The pieces the lens calibration procedures share (calib_lens.cpp,
 * calib_lens_zp.cpp, calib_iris.cpp): the start of a procedure, focus moves
 * that wait for the motors, the lens map's positions, the curve of a
 * subject-distance code, and the common peak search of the focus value with
 * the log lines of each kind of search.
 *
 * Contexts: task context (the calibration script's task).
 */
#pragma once

#include <stdint.h>

#include "src/app/calib/calib_lens.h"
#include "src/devices/lens.h"

/* What a procedure keeps from its start. */
struct lens_cal_search {
  LENS_INFO info;
  int32_t unit;         /* u: the focus step unit */
  uint32_t focus_speed; /* min(600 u, the lens's focus speed) */
  uint32_t zoom_speed;  /* min(600, the lens's zoom speed) */
  bool verbose;
};

/* The kinds of search, each with its log lines. */
enum lens_cal_kind {
  LENS_CAL_COARSE,      /* "(coarse)" */
  LENS_CAL_FINE,        /* "(fine)" */
  LENS_CAL_W_ZP_COARSE, /* "(w_zp_coarse)" */
  LENS_CAL_W_ZP,        /* "(w_zp)", "(w-zp)" */
  LENS_CAL_T_ZP,        /* "(t_zp)", "(t-zp)" */
  LENS_CAL_COARSE_FAR,  /* "(coarse_far)" */
  LENS_CAL_FINE_FAR,    /* "(fine_far)" */
  LENS_CAL_COARSE_NEAR, /* "(coarse_near)" */
  LENS_CAL_FINE_NEAR,   /* "(fine_near)" */
};

enum lens_cal_log_what { LENS_CAL_LOG_STEP, LENS_CAL_LOG_FOUND, LENS_CAL_LOG_FAIL };

/* The peak of the focus values a search has measured: a larger value than
 * the peak so far counts a rise, becomes the peak at its focus position and
 * starts the falls again; a smaller one counts a fall; an equal one counts a
 * fall when equal_falls, else starts the falls again. */
struct lens_cal_tracker {
  uint32_t rises = 0, falls = 0, max = 0;
  int32_t at = 0; /* the peak's focus position */
  void add(int32_t p, uint32_t fv, bool equal_falls) {
    if (fv > max) {
      ++rises;
      falls = 0;
      max = fv;
      at = p;
    } else if (fv < max || equal_falls) {
      ++falls;
    } else {
      falls = 0;
    }
  }
  /* Rises and falls both more than need: the peak is passed. */
  bool found(uint32_t need) const { return rises > need && falls > need; }
};

/* One search: the focus steps towards near by step u, settle ms after each
 * move, each focus value added to a tracker; an equal value counts a fall
 * in a coarse search and starts the falls again in a fine one
 * (falls_below_peak: it counts a fall in both). The search succeeds when the
 * tracker has found the peak with need, fails when the focus position
 * passes limit or the budget of steps runs out. */
struct lens_cal_phase {
  lens_cal_kind kind;
  int32_t step;
  uint32_t settle_ms;
  uint32_t need;
  uint32_t budget;
  int32_t limit;
  bool fine;
  bool falls_below_peak = false;
};

/* lens_init, 40 ms, the motors; the lens information; all 3A off
 * (0xc5001040 with a zero record) and 0xc50010b0 with 1: 0, or -1 without
 * lens information. */
int lens_cal_begin(const lens_cal_req* req, lens_cal_search* s);
/* Moves the focus by d (positive: towards near) and waits for the motors. */
void lens_cal_focus_move(const lens_cal_search& s, int32_t d);
int32_t lens_cal_focus_position(void);
int32_t lens_cal_zoom_position(void);
int32_t lens_cal_distance(int32_t a, int32_t b);
/* The lens map's focus position of a curve at a zoom position (0 when the
 * curve has none there). */
int32_t lens_cal_map_position(uint16_t curve, int32_t zoom);
/* The curve whose subject-distance code (lens_af_calib) is code; 0 when
 * none is. */
uint16_t lens_cal_pick_curve(uint16_t code);
/* Runs the search from the focus position where it stands; the peak's
 * position in *peak. 0, or -1 after the fail line. */
int lens_cal_peak(const lens_cal_search& s, const lens_cal_phase& ph, int32_t zoom, int32_t* peak);
/* A log line of a search kind (step lines only in the detailed log). */
void lens_cal_log(const lens_cal_search& s, lens_cal_kind kind, lens_cal_log_what what, int32_t zoom, int32_t peak,
                  int32_t extra, int32_t fp = 0, uint32_t fv = 0, uint32_t fv_max = 0);
/* Entries 0-15 of the lens map header: 0xbeef, temperature, 1, the low 16
 * bits of param2, zeros, count. */
void lens_cal_map_header(lens_cal_req* req, int32_t temperature, uint16_t count);
/* The fine search after a coarse peak: back 20 u beyond it towards far,
 * then the fine search; 0, or -1. */
int lens_cal_fine_after(const lens_cal_search& s, int32_t zoom, int32_t limit, int32_t coarse_peak, int32_t* peak);
/* Drives the zoom to a position and waits. */
void lens_cal_zoom_to(const lens_cal_search& s, int32_t zoom);
/* The peak at one end of the zoom (a coarse search from 60 u on the far side
 * of the map's position, then the fine one; at the tele end more than 30
 * coarse steps fail with "Oops (j > 30)@TELE"): 0, or -1. */
int lens_cal_end_peak(const lens_cal_search& s, int32_t zoom, bool tele, int32_t* peak);
/* The zoom reference's error in zoom steps from the wide and tele peaks
 * against the map (curve 0); the focus difference in *diff. */
int32_t lens_cal_zoom_offset(int32_t fw, int32_t ft, int32_t wide, int32_t tele, int32_t* diff);
