/*
 * Puts a header before each block the parser gets, recording its size and the budget that paid for
 * it. The scope's thread-local pointer chooses the budget for new blocks only; resizing and
 * freeing go by the header, whichever scope is current.
 */
#include "base/xml_budget.h"

#include <cstdint>
#include <cstdlib>

namespace plyframe {
namespace {

// The alignment keeps the address just past the header fit for any ordinary type, as malloc's
// result is.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t size;
  XmlBudget* budget;
};

// The parser allocates only inside calls made by its owner, each of which
// installs the owner's budget here.
thread_local XmlBudget* currentBudget = nullptr;

bool charge(XmlBudget* b, size_t add) {
  if (!b) return true;
  // Subtracting avoids overflow in used + add and relies on used <= cap. With cap 100 and used 90,
  // 10 passes and 11 is refused.
  if (add > b->cap - b->used) {
    b->exceeded = true;
    return false;
  }
  b->used += add;
  return true;
}

void* budgetMalloc(size_t size) {
  XmlBudget* b = currentBudget;
  if (size > SIZE_MAX - sizeof(BlockHeader) || !charge(b, size)) return nullptr;
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!h) {
    if (b) b->used -= size;
    return nullptr;
  }
  h->size = size;
  h->budget = b;
  return h + 1;
}

void budgetFree(void* p) {
  if (!p) return;
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  if (h->budget) h->budget->used -= h->size;
  std::free(h);
}

void* budgetRealloc(void* p, size_t size) {
  if (!p) return budgetMalloc(size);
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  XmlBudget* b = h->budget;
  const size_t old = h->size;
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  // Growing from 100 to 150 charges 50 beforehand and returns it on failure, when the old block
  // stays valid.
  if (size > old && !charge(b, size - old)) return nullptr;
  auto* n = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
  if (!n) {
    if (b && size > old) b->used -= size - old;
    return nullptr;
  }
  if (b && size < old) b->used -= old - size;
  n->size = size;
  return n + 1;
}

const XML_Memory_Handling_Suite kSuite = {budgetMalloc, budgetRealloc, budgetFree};

}  // namespace

XmlBudgetScope::XmlBudgetScope(XmlBudget* budget) : prev_(currentBudget) { currentBudget = budget; }
XmlBudgetScope::~XmlBudgetScope() { currentBudget = prev_; }

const XML_Memory_Handling_Suite* XmlBudgetSuite() { return &kSuite; }

}  // namespace plyframe
