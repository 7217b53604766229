// Corrected layers kept by the key of what they were made from (the
// settings and the layer's contours), shared by the render workers: a wall
// repeats from layer to layer, and the layers go to the workers in turn,
// several at once.  A worker that finds its key being made by another
// waits for that result instead of making it again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plyframe/geometry.h"

namespace plyframe {

struct CorrectedLayer {
  std::vector<Polygon> polygons;
  bool hadRegion = false;
  bool offsetClipped = false;
};

class CorrectionMemos {
  struct Entry;

 public:
  // One key's claim: the layer made already (Made()), or the caller's to
  // make and Keep.  A claim left without Keep is given up, and those who
  // waited for it make the layer themselves.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&&) = default;
    Claim& operator=(Claim&&) = delete;
    ~Claim();
    const CorrectedLayer* Made() const { return made_.get(); }
    void Keep(CorrectedLayer layer);

   private:
    friend class CorrectionMemos;
    CorrectionMemos* memos_ = nullptr;
    std::shared_ptr<Entry> making_;
    std::shared_ptr<const CorrectedLayer> made_;
  };

  // The claim on key, once no other worker is making it.
  Claim Take(std::vector<int64_t> key);

 private:
  struct Entry {
    enum State { kMaking, kMade, kGivenUp } state = kMaking;
    uint64_t hash = 0;
    std::vector<int64_t> key;
    std::shared_ptr<const CorrectedLayer> layer;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Entry>> entries_ = std::vector<std::shared_ptr<Entry>>(16);
  size_t next_ = 0;
};

// The memos of the process.
CorrectionMemos& LayerMemos();

}  // namespace plyframe
