// The settings, derived values and control operations that the three
// converters (SLC, SVG, STL) share, and the base through which a host holds
// any of them.
//
// A host fills the settings, calls SliceRender on one thread and may call
// Pause, Resume, Kill and SetCores from any other thread while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plyframe/display.h"
#include "plyframe/geometry.h"

namespace plyframe {

struct RenderParams;
class LayerTally;

class Converter {
 public:
  virtual ~Converter() = default;
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Runs the whole conversion on the caller's thread.  Returns false when it
  // was stopped by Kill (or, for SLC, by a malformed layer); every layer
  // render it started has finished when it returns.
  virtual bool SliceRender() = 0;
  // Reads the input to set pixelSize and LayerCount, without drawing.
  virtual void Info() = 0;

  std::string FilePath() const { return File; }
  // Bound handed to the render pool before each layer; any value is accepted,
  // 0 lets the converter choose (logical processors - 2, at least 1).
  void SetCores(int32_t n) { cores.store(n); }
  void Pause();
  void Resume();
  // Requests a stop and blocks until the running conversion has returned.
  // With nothing running it returns at once and the request stays set until
  // the next SliceRender clears it.
  void Kill();

  // Settings (written before SliceRender, read while it runs).
  std::string File;
  std::string OutputPath = "frames";  // directory of the layer images
  double XYRes = 0;                   // micrometres per pixel
  int32_t PWidth = 0;                 // frame width, pixels
  int32_t PHeight = 0;                // frame height, pixels
  float ScaleFactor = 0;              // kept for hosts, unused
  float AntiAlias = 1.0f;             // supersampling factor of the drawing
  uint8_t AutoCenter = 0;             // 0 none, 1 centre the extent, 2 origin at centre
  uint8_t R = 255, G = 255, B = 255;  // colour of solid areas
  float xOffset = 0, yOffset = 0;     // placement offsets, pixels
  double pixelSize = 0;               // millimetres per pixel = XYRes * 0.001
  int32_t LayerCount = 0;             // layers of the input, set by the converter
  int32_t maskLen = 0;                // bytes in mask
  std::vector<uint8_t> mask;          // mask pixels, RGBA rows
  bool IgnoreMask = false;            // true: no mask is loaded
  uint8_t Dimming = 0;                // 0 off, 1 checkerboard, other homogeneous
  int32_t Wall = 0;                   // undimmed band along edges, pixels
  uint8_t DimAmount = 0;              // brightness kept in dimmed pixels, 0-255
  uint32_t DimSkip = 0;               // layers up to this number are not dimmed
  DisplayGeometry Display;            // mirrors, turn, pixel height, shift, strict fit
  // When a host sets it, every layer render records its area and outcome
  // there (render/layer_tally.h).
  std::shared_ptr<LayerTally> Tally;

  // Results of the last conversion, read after SliceRender: the model's
  // extent in millimetres as read (min above max when none was found) and
  // whether the model sticks out of the frame.
  Boundries ModelExtent = StartBoundries();
  bool Clipped = false;

  // Control (shared with host threads).
  std::atomic<int32_t> cores{0};
  std::atomic<bool> running{false};
  std::atomic<bool> kill{false};
  std::atomic<int8_t> pause{0};

 protected:
  // ---- Steps of a conversion, in the order every SliceRender takes them:
  // begin, an exit guard calling done, setPixelSize, open the input,
  // stopRequested, the extent pass, prepareFrame, then the layer walk:
  // startWalk and renderParams once, and per layer pauseEnforce and
  // startRender.

  // Marks the start of a conversion: running set, a pending stop cleared.
  void begin();
  // pixelSize = XYRes * 0.001.
  void setPixelSize() { pixelSize = XYRes * 0.001; }
  // Whether Kill has asked the running conversion to stop.
  bool stopRequested() const { return kill.load(); }
  // After the extent pass: xOffset and yOffset for bounds (OffsetCalcSTL when
  // the input's Y grows upward, else OffsetCalc) turned and shifted as
  // Display asks, the fit check (a Warning under module when the model
  // sticks out of the frame; with Display.StrictFit an Error, and false),
  // then the mask unless IgnoreMask.  False when a stop was requested
  // meanwhile.
  bool prepareFrame(const Boundries& bounds, bool yUp, std::string_view module);
  // Pixel height in millimetres: Display.YRes when set, else pixelSize.
  double pixelHeight() const;
  // Start of the layer walk: the cores bound resolved (resolveCores), and
  // the placement, once the extent pass has set xOffset and yOffset in frame
  // pixels: both offsets are scaled by AntiAlias (and stored so), the scale
  // is pixelSize / AntiAlias millimetres per image pixel.
  Placement startWalk(bool yUp);
  // Admits one render to the pool (waiting while it is full) and starts it
  // on a worker thread.
  void startRender(std::function<void()> job);
  // Blocks while paused and no stop is requested.
  void pauseEnforce();
  // End-of-conversion step, on every way out of SliceRender: clears running
  // and kill, releases a waiting Kill, then logs the final record.
  void done(std::string_view module, int8_t level, std::string_view msg);
  // Replaces a cores of 0 by the number of logical processors - 2 (at least 1)
  // and returns the bound to use.
  int32_t resolveCores();
  // Render image size: frame size times AntiAlias, truncated toward zero.
  int32_t imageWidth() const;
  int32_t imageHeight() const;
  // The frame every layer of this conversion is rendered in: image size,
  // the usable mask bytes, the dimming settings.
  RenderParams renderParams() const;
  // Layer image name: OutputPath + "/" + n + ".png".
  std::string layerFile(int32_t n) const;
  // A layer image that exists with content is kept; an empty one (a render
  // that failed half-way) is drawn again.
  static bool layerImageExists(const std::string& file);

 private:
  std::mutex ctlMu_;
  std::condition_variable ctlCv_;
};

}  // namespace plyframe
