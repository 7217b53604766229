// Corrected layers by key, made once while several workers want them.
#include "render/correction_memo.h"

#include <utility>

namespace plyframe {

namespace {

// The hash only spares most key comparisons; Take still compares the whole key.
uint64_t HashOf(const std::vector<int64_t>& key) {
  uint64_t h = 0x9e3779b97f4a7c15u;
  for (int64_t v : key) h = (h ^ uint64_t(v)) * 0x100000001b3u + (h >> 29);
  return h;
}

}  // namespace

CorrectionMemos::Claim CorrectionMemos::Take(std::vector<int64_t> key) {
  const uint64_t hash = HashOf(key);
  Claim claim;
  claim.memos_ = this;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Shared ownership keeps the entry alive through the wait, even if its slot is reused
    // meanwhile.
    std::shared_ptr<Entry> found;
    for (const auto& e : entries_)
      if (e && e->hash == hash && e->state != Entry::kGivenUp && e->key == key) found = e;
    if (!found) break;
    changed_.wait(lock, [&] { return found->state != Entry::kMaking; });
    if (found->state == Entry::kMade) {
      claim.made_ = found->layer;
      return claim;
    }
    // Given up: look again, another worker may have taken it on.
  }
  // The lock is held since the fruitless search, so no other worker can add this key in between.
  auto entry = std::make_shared<Entry>();
  entry->hash = hash;
  entry->key = std::move(key);
  // Slots are reused in turn: of 16, the 17th entry replaces the first, even one still being made.
  entries_[next_++ % entries_.size()] = entry;
  claim.making_ = std::move(entry);
  return claim;
}

void CorrectionMemos::Claim::Keep(CorrectedLayer layer) {
  if (!making_) return;
  auto made = std::make_shared<const CorrectedLayer>(std::move(layer));
  {
    std::lock_guard<std::mutex> lock(memos_->mutex_);
    making_->layer = made;
    making_->state = Entry::kMade;
  }
  memos_->changed_.notify_all();
  // Otherwise the destructor would mark the finished entry given up.
  making_.reset();
}

CorrectionMemos::Claim::~Claim() {
  if (!making_) return;
  {
    std::lock_guard<std::mutex> lock(memos_->mutex_);
    // Woken waiters search again; the first to find no live entry makes the layer, the others wait
    // for it.
    making_->state = Entry::kGivenUp;
    making_->key.clear();
  }
  memos_->changed_.notify_all();
}

CorrectionMemos& LayerMemos() {
  static CorrectionMemos memos;
  return memos;
}

}  // namespace plyframe
