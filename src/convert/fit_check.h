// Whether a placed model fits the frame, and the record that says how far
// it sticks out when it does not.
#pragma once

#include <cstdint>
#include <string>

#include "plyframe/geometry.h"

namespace plyframe {

// The placed model's extent in frame pixels (X right, Y down).
struct FitExtent {
  double left = 0, right = 0, top = 0, bottom = 0;
};

// The extent of bounds (already turned) placed with the frame offsets, in
// double precision so that no extent or resolution can overflow it;
// mirrored about the frame when asked.
FitExtent PlacedExtent(const Boundries& turned, double pixelWidthMM, double pixelHeightMM,
                       double xOffset, double yOffset, bool yUp, bool mirrorX, bool mirrorY,
                       int32_t frameWidth, int32_t frameHeight);

// Whether the extent lies wholly beyond one side of the frame (touching an
// edge counts as outside).
bool EntirelyOutside(const FitExtent& e, int32_t frameWidth, int32_t frameHeight);

// Empty when the extent lies within the frame (up to a twentieth of a pixel);
// otherwise the message naming the model's size, the resolution, the frame
// and how far the model sticks out on each side:
// "Model exceeds the frame: 2000 x 2000 px at 10 um/px on a 1920 x 1080
// frame; cut 40 px (0.4 mm) left and right, 460 px (4.6 mm) top and bottom".
// Resolutions are in micrometres per pixel (width, height).
std::string FitMessage(const FitExtent& e, int32_t frameWidth, int32_t frameHeight, double xResUM,
                       double yResUM);

}  // namespace plyframe
