// Compares the layer images of two conversions by their decoded pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace plyframe::test {

// Same entry names, and every pair of images decodes to the same pixels.
inline ::testing::AssertionResult SameLayers(const std::vector<ZipEntry>& a, const std::vector<ZipEntry>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " layers against " << b.size();
  for (const ZipEntry& e : a) {
    const ZipEntry* o = FindEntry(b, e.name);
    if (!o) return ::testing::AssertionFailure() << "no " << e.name << " in the second archive";
    Image x, y;
    if (!DecodePng(e.bytes, &x) || !DecodePng(o->bytes, &y))
      return ::testing::AssertionFailure() << e.name << " does not decode";
    if (x.width != y.width || x.height != y.height || x.rgba != y.rgba)
      return ::testing::AssertionFailure() << e.name << " differs";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace plyframe::test
