// ReadMesh: one entry for the three mesh formats.  The module names, the
// record texts, the out-of-memory handling and the release of a refused
// table live here and nowhere else.
#include <new>
#include <string>

#include "base/memory_limit.h"
#include "mesh/lowest_z.h"
#include "mesh/mesh_read.h"
#include "mesh/obj_reader.h"
#include "mesh/stl_reader.h"
#include "mesh/threemf_reader.h"
#include "plyframe/log.h"
#include "plyframe/mesh.h"

namespace plyframe {

namespace {

// The texts in front of a refusal's reason, as each format has always
// written them (an STL's open error follows its prefix after a blank).
struct FormatTexts {
  const char* module;
  const char* openProblem;
  const char* infoOpenProblem;  // InfoOnly
  const char* problem;
};
const FormatTexts& textsOf(MeshFormat f) {
  static const FormatTexts kTexts[] = {
      {"STL", "STL File Problem", "STL Problem", "STL File Problem:"},
      {"3MF", "3MF File Problem:", "3MF File Problem:", "3MF File Problem:"},
      {"OBJ", "OBJ File Problem:", "OBJ File Problem:", "OBJ File Problem:"},
  };
  return kTexts[f == MeshFormat::ThreeMF ? 1 : f == MeshFormat::OBJ ? 2 : 0];
}

void logFailure(const FormatTexts& t, const MeshReading& in) {
  switch (in.Kind()) {
    case MeshReading::Failure::Open:
      Log.Add(t.module, kLogError, in.InfoOnly() ? t.infoOpenProblem : t.openProblem, in.Reason());
      break;
    case MeshReading::Failure::TooLarge:
      Log.Add(t.module, kLogError, t.module, in.Reason());
      break;
    case MeshReading::Failure::Stopped:
      break;
    case MeshReading::Failure::Content:
    case MeshReading::Failure::None:  // a reader that failed without a reason
      Log.Add(t.module, kLogError, t.problem, in.Reason().empty() ? "unreadable file" : in.Reason());
      break;
  }
}

}  // namespace

const char* MeshModule(MeshFormat format) { return textsOf(format).module; }

bool MeshReading::TableFits(uint64_t count) {
  if (FitsInMemory(count * kPeakBytesPerTri)) return true;
  set(Failure::TooLarge, "mesh of " + std::to_string(count) + " triangles needs " +
                             std::to_string(count * kPeakBytesPerTri >> 20) +
                             " MiB to be read and sorted, more than the " + std::to_string(MemoryLimit() >> 20) +
                             " MiB of memory this process may use");
  return false;
}

namespace {

bool readMesh(MeshFormat format, const std::string& path, const MeshReadOptions& options, Mesh* out,
              std::string* err, bool sorted) {
  *out = Mesh{};
  if (options.InfoOnly) out->boundry.Zmin = 10000000, out->boundry.Zmax = -10000000;
  MeshReading in(options);
  if (sorted && !options.InfoOnly) in.WantSorted();
  bool ok;
  try {
    switch (format) {
      case MeshFormat::ThreeMF: ok = ReadThreeMF(in, path, out); break;
      case MeshFormat::OBJ: ok = ReadObj(in, path, out); break;
      default: ok = ReadStl(in, path, out); break;
    }
    if (ok && in.SortWanted() && !in.Sorted()) SortByLowestZ(out->tris);
  } catch (const std::bad_alloc&) {
    ok = in.Refuse("out of memory");
  }
  if (ok && options.InfoOnly) std::vector<Tri>().swap(out->tris);
  const FormatTexts& texts = textsOf(format);
  for (const std::string& w : in.Warnings()) Log.Add(texts.module, kLogWarning, w);
  if (ok) {
    if (err) err->clear();
    return true;
  }
  // Nothing of a refused file is kept, and its memory goes back at once.
  std::vector<Tri>().swap(out->tris);
  out->triCount = 0;
  out->boundry = StartBoundries();
  logFailure(texts, in);
  if (err) *err = in.Reason();
  return false;
}

}  // namespace

bool ReadMesh(MeshFormat format, const std::string& path, const MeshReadOptions& options, Mesh* out,
              std::string* err) {
  return readMesh(format, path, options, out, err, false);
}

bool ReadMeshSorted(MeshFormat format, const std::string& path, const MeshReadOptions& options, Mesh* out,
                    std::string* err) {
  return readMesh(format, path, options, out, err, true);
}

}  // namespace plyframe
