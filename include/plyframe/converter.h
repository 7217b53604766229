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

#include "plyframe/corrections.h"
#include "plyframe/display.h"
#include "plyframe/geometry.h"

namespace plyframe {

struct RenderParams;
class PreviewCanvas;
class RenderGroup;
class LogAccount;
struct IslandReport;
struct FitExtent;

// How a conversion ended.
enum class ConversionStatus : int8_t {
  Ok = 0,    // converted without an Error record
  Repaired,  // converted; the only Error records report repairs of broken contours
  Failed,    // converted, with Error records: layers may be missing or incomplete
  Refused,   // nothing was rendered: the input, the frame or the fit was refused (an Error says why)
  Stopped,   // stopped by Kill
};
// "ok", "repaired", "failed", "refused", "stopped".
const char* StatusName(ConversionStatus s);

// What became of one layer.
enum class LayerState : uint8_t {
  Written,  // its image is there with something lit
  Empty,    // its image is there with nothing lit
  Missing,  // it should have an image and has none
  None,     // the sweep made no plane for it (the layer count rounds up): not missing
};
// "written", "empty", "missing", "none".
const char* LayerStateName(LayerState s);

struct LayerOutcome {
  LayerState State = LayerState::Missing;
  // The area drawn: the coverage of the image's pixels (an edge pixel counts
  // by its grey level), inside the frame, before dimming and the mask;
  // square millimetres.  NaN when the image was not drawn by this run.
  double LitAreaMM2 = 0;
  // Solid minus hole area of the layer's contours, square millimetres (counts
  // overlapping shells twice and ignores the frame).
  double ModelAreaMM2 = 0;
  int32_t Islands = -1;  // regions touching nothing lit below; -1 when not checked
  bool Written = false;  // its image was written by the last run
};

// What a conversion did, without parsing the log.
struct ConversionResult {
  ConversionStatus Status = ConversionStatus::Ok;
  int32_t LayerCount = 0;     // layers of the input
  int32_t LayersWritten = 0;  // layer images this run wrote
  int32_t LayersMissing = 0;  // layers without an image (with content) at the end that should have one
  int32_t Errors = 0;         // Error records the log kept during the run, repairs aside
  int32_t Warnings = 0;       // Warning records the log kept during the run
  bool Killed = false;        // stopped by Kill
  int32_t Clipped = -1;       // 1: the model sticks out of the frame, 0: it fits, -1: not checked
  double SolidArea = 0;       // area drawn in the layers this run wrote (LitAreaMM2), square millimetres
  double Volume = 0;          // SolidArea times the layer height, cubic millimetres (0: no layer height)
  // Added in 1.1.
  int32_t Repairs = 0;        // Error records reporting repairs ("Issue on layer")
  int32_t LayersEmpty = 0;    // images written with nothing lit
  int32_t LayersNone = 0;     // layers the sweep made no plane for
  int32_t Islands = -1;       // islands over all layers; -1 when not checked
  int32_t IslandLayers = -1;  // layers with islands; -1 when not checked
  double ModelVolume = 0;     // contour areas times the layer height (overlapping shells twice)
};
class LayerTally;

class Converter {
 public:
  // More layers than this (e.g. a 1 m tall part at 10 micrometres) means a
  // corrupt file or an absurd thickness: the conversion is refused.
  static constexpr int32_t kMaxLayers = 100000;

  virtual ~Converter();
  Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Runs the whole conversion on the caller's thread.  Returns false exactly
  // when it was stopped by Kill; Result().Status tells how it ended
  // otherwise.  Whatever ends it -- the end of the input, a refusal, an Error,
  // an exception inside the conversion (logged as an Error, never passed
  // on) -- every layer render it started has finished when it returns.
  bool SliceRender();
  // Reads the input to set pixelSize and LayerCount, without drawing.
  virtual void Info() = 0;
  // The layer thickness the converter slices by, micrometres; 0 when the
  // input brings its own layers (SLC, SVG).
  virtual double SliceThickness() const { return 0; }

  std::string FilePath() const { return File; }
  // Bound handed to the render pool before each layer; any value is accepted,
  // 0 lets the converter choose (logical processors - 2, at least 1).
  void SetCores(int32_t n) { cores.store(n); }
  // Pause, Resume and RequestStop never wait for the conversion: they may be
  // called from any thread, also from Progress and from a log sink.
  //
  // Once Pause has returned no further layer starts rendering until Resume
  // (or a stop): a layer starts when it is handed to a render worker, after
  // its place in the render pool.  The layers already started finish, are
  // written and are reported by Progress.  Pausing while nothing runs holds
  // the next conversion before its first layer.
  void Pause();
  void Resume();
  // Asks the running conversion to stop at its next check (between layers,
  // also while paused) and returns at once; SliceRender then returns false
  // once the layers already started have finished.  Asked while nothing
  // runs, the request stops the next conversion at its first check.
  void RequestStop();
  // RequestStop, then blocks until the running conversion has returned.
  // With nothing running it returns at once and requests nothing.  Never
  // call it from Progress or a log sink: the conversion waits for those.
  void Kill();

  // The result of the last conversion, to be read once SliceRender has
  // returned (Progress reports while it runs).  Errors, Warnings and
  // ErrorTexts count the records of this conversion only: those added on its
  // own thread while SliceRender ran and on its render workers (so several
  // conversions may run at once in one process).
  ConversionResult Result() const;
  // Per layer of the last conversion, entry k - 1 for layer k: layers 1 to
  // LayerCount (at most kMaxLayers) and any further layer the sweep made.
  std::vector<LayerOutcome> Layers() const;
  // The messages of the first Error records of the last conversion (repairs
  // aside; at most 20).
  std::vector<std::string> ErrorTexts() const;
  // Millimetres per layer image pixel, across and down (the pixel height
  // differs when Display.YRes is set); every area and volume is made with them.
  double PixelWidthMM() const;
  double PixelHeightMM() const;
  // Frame pixel height in millimetres: Display.YRes when set, else pixelSize.
  double pixelHeight() const;
  // Layer height in millimetres: the slicing thickness of a mesh, else
  // LayerHeight (inputs that bring their own layers); 0 when unknown.
  double LayerHeightMM() const;

  // Optional: called once for every layer image written, with the layer
  // number, the number of images written so far in this run and LayerCount.
  // It runs on the render worker that wrote the layer, so on varying threads,
  // but never twice at the same time.  Layers whose image already existed
  // are not reported.  Set it before SliceRender.
  std::function<void(int32_t layer, int32_t done, int32_t count)> Progress;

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
  // For inputs that bring their own layers (SLC, SVG): their layer height in
  // micrometres, for volumes only (0: volumes are 0).
  double LayerHeight = 0;
  // Checks every layer for islands (regions that touch nothing lit in the
  // layer below): one Warning per layer that has any, "Islands on layer N:
  // K regions, largest A mm2 at (x, y) mm" (frame millimetres from the
  // top-left corner), under the converter's module.
  bool Islands = false;
  // When set, a preview picture (PNG) is written there at the end of every
  // conversion: the frame at reduced scale with the model's footprint shaded
  // by height, the part outside the frame in red and, with Islands, the
  // islands marked with their layer.  A failure is an Error.
  std::string Preview;
  // Elephant foot, XY and hole offsets, scaling, edge levels and greyscale
  // output (plyframe/corrections.h); all off by default.
  PrintCorrections Corrections;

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
  // ---- Steps of a conversion.  SliceRender runs begin, then convert, then
  // waits for the renders convert started and runs done, on every way out.
  // convert takes, in this order: setPixelSize, open the input,
  // stopRequested, the extent pass, prepareFrame, then the layer walk:
  // startWalk and renderParams once, and per layer pauseEnforce and
  // startRender.

  // The input's own steps: false when a stop request ended them early.
  virtual bool convert() = 0;
  // The record done logs when the conversion ends.
  struct FinalRecord {
    const char* module;
    int8_t level;
    const char* msg;
  };
  virtual FinalRecord finalRecord() const = 0;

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
  // Start of the layer walk: the cores bound resolved (resolveCores), and
  // the placement, once the extent pass has set xOffset and yOffset in frame
  // pixels: both offsets are scaled by AntiAlias (and stored so), the scale
  // is pixelSize / AntiAlias millimetres per image pixel.
  Placement startWalk(bool yUp);
  // Hands one render to the pool: it starts on a worker thread as soon as
  // the pool has a place for it and the conversion is not paused, in the
  // order handed over.  Returns once no more than the renders that may run
  // at once are waiting to start (a worker whose render ends starts the
  // next one waiting itself).  A stop releases the oldest render waiting
  // (paused or not) and drops the others.
  void startRender(std::function<void()> job);
  // Starts the renders still waiting and blocks until every render this
  // conversion started has finished.
  void waitRenders();
  // Blocks while paused and no stop is requested.
  void pauseEnforce();
  // A stop's part in the render queue: all but its oldest render dropped.
  void stopQueue();
  // End-of-conversion step, on every way out of SliceRender: clears running
  // and kill, releases a waiting Kill, then logs the final record.  stopped:
  // convert ended early on a stop request.
  void done(bool stopped);
  // Replaces a cores of 0 by the number of logical processors - 2 (at least 1)
  // and returns the bound to use.
  int32_t resolveCores();
  // Render image size: frame size times AntiAlias, truncated toward zero.
  int32_t imageWidth() const;
  int32_t imageHeight() const;
  // The frame every layer of this conversion is rendered in: image size,
  // the usable mask bytes, the dimming settings.
  RenderParams renderParams() const;
  // Checks the render image size once, before the first layer, with one
  // Error record under module: a side below 1 (every layer image is then
  // left empty) or an image too large to allocate.  False only for the
  // latter: no layer can be rendered.
  bool frameFits(std::string_view module) const;
  // Layer image name: OutputPath + "/" + n + ".png".
  std::string layerFile(int32_t n) const;
  // A layer image that exists with content is kept; an empty one (a render
  // that failed half-way) is drawn again.
  static bool layerImageExists(const std::string& file);
  // Layer images 1 .. n present with content, from one listing of OutputPath
  // (entry k - 1 for layer k): layerImageExists for every layer at once.
  std::vector<bool> presentLayers(int32_t n) const;
  // A render worker has finished layer n: counts it (and reports progress)
  // when its image is there.
  void layerFinished(int32_t n, const std::string& file);
  // The walk ended without a stop having produced planes 1 .. n: layers
  // n + 1 .. LayerCount have no plane (the layer count rounds up).
  void walkEnded(int32_t n) { planes_ = n; }

 private:
  std::mutex ctlMu_;
  std::condition_variable ctlCv_;

  // The renders this conversion started.
  std::unique_ptr<RenderGroup> renders_;
  bool failedUnlogged_ = false;  // a failure whose Error record could not be made

  // Result of the current run; the counters are written by render workers.
  void startResult();
  void endResult(bool stopped);
  void reportIslands(int32_t layer, const IslandReport& r) const;
  // The module of the input's kind ("STL", "3MF", "SLC", ...), from its extension.
  std::string inputModule() const;
  // One Error when layers were drawn and none has anything lit.
  void checkSomethingLit() const;
  // One Warning naming the first layer whose every lit pixel the print
  // corrections removed.
  void warnEmptiedLayers() const;
  // Whether the layers can be written in grey (Corrections.Grey): a grey
  // colour and no colour mask; else an Error under module says why.
  bool greyPossible(std::string_view module) const;
  bool outside_ = false;  // the placed model lies wholly beyond the frame
  // Warnings for a model a few pixels small or a hundred frames large: a
  // unit slipped somewhere.
  void warnSizeSlips(const FitExtent& e, std::string_view module) const;
  std::shared_ptr<LayerTally> tally_;
  int32_t planes_ = -1;  // planes of a completed sweep; -1: unknown
  std::vector<LayerOutcome> layers_;  // of the last run, set when it ends
  std::vector<std::string> errorTexts_;
  std::mutex progressMu_;
  std::atomic<int32_t> written_{0};
  // The records of the current run (its thread and its render workers).
  std::unique_ptr<LogAccount> account_;
  mutable std::mutex resultMu_;
  ConversionResult result_;  // the fields set when a run ends
  // The preview of the current run, made by prepareFrame; written by done.
  std::shared_ptr<PreviewCanvas> preview_;
  void writePreview(std::string_view module);
};

}  // namespace plyframe
