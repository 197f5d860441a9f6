// The zoom lens's optics that the picture's geometry needs: its focal
// length along the zoom (the lens maker's data, 133 points 21.6 zoom-motor
// steps apart from the wide end, 83 steps above the zoom end stop, to the
// tele end; 4.10 mm to 90.13 mm) and what a turn of the camera does to the
// picture through it: a point at angle a off the axis lands f * tan(a) from
// the middle of the image, so a turn of one degree moves the view by
// f * pi / 180 over the pixel pitch pixels (the shakes are small).
#pragma once

namespace sim {

// Focal length in millimetres at a zoom-motor position (mechanical steps
// from the end stop; below the wide end the wide end's, past the tele
// end the tele end's).
double lens_focal_mm(double zoom_position);

// Sensor pixels a turn of one degree moves the view by, at a zoom-motor
// position, for a pixel pitch in micrometres.
double lens_px_per_degree(double zoom_position, double pitch_um);

}  // namespace sim
