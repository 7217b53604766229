// Private to src/mesh: what the three format readers share while ReadMesh
// runs -- the options, the stop request, the memory check, and how a refusal
// or a warning goes back to ReadMesh, which logs it.
//
// A format reader is a function
//   bool ReadX(MeshReading& in, const std::string& path, Mesh* out);
// that fills out->tris and out->triCount, widens out->boundry by every corner
// it stores (InfoOnly: only the z range matters), and on any failure returns
// in.OpenFailed(...), in.Refuse(...), in.TableFits(...) or in.Stopped() -- all false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plyframe/mesh.h"

namespace plyframe {

class MeshReading {
 public:
  enum class Failure : uint8_t { None, Open, Content, TooLarge, Stopped };

  // Triangles are known by 32-bit indexes: MaxTriangles stops there.
  explicit MeshReading(const MeshReadOptions& options) : options_(options) {
    if (options_.MaxTriangles > UINT32_MAX) options_.MaxTriangles = UINT32_MAX;
  }

  const MeshReadOptions& Options() const { return options_; }
  bool InfoOnly() const { return options_.InfoOnly; }
  const std::function<bool()>& StopRequest() const { return options_.Stop; }
  // Whether a stop is asked for; a reader that sees it returns Stopped().
  bool StopRequested() const { return options_.Stop && options_.Stop(); }

  // The first failure is kept; each returns false.
  // The file could not be opened: why is "open PATH: REASON".
  bool OpenFailed(std::string why) { return set(Failure::Open, std::move(why)); }
  // The file's content is refused: why names the part and line where it can.
  bool Refuse(std::string why) { return set(Failure::Content, std::move(why)); }
  bool Stopped() { return set(Failure::Stopped, "stopped"); }
  // True when a table of count triangles can be read and then sorted within
  // the memory this process may use (MemoryLimit); else a TooLarge failure.
  bool TableFits(uint64_t count);
  // Memory per triangle while a table is read and sorted by lowest z: the
  // table and two arrays of sort keys.
  static constexpr uint64_t kPeakBytesPerTri = sizeof(Tri) + 2 * sizeof(uint64_t);

  void Warn(std::string why) { warnings_.push_back(std::move(why)); }

  // The table is wanted in the slicing order (mesh/lowest_z.h): a reader
  // that can read it in that order sets Sorted; ReadMesh sorts any other.
  bool SortWanted() const { return sortWanted_; }
  void WantSorted() { sortWanted_ = true; }
  bool Sorted() const { return sorted_; }
  void SetSorted() { sorted_ = true; }

  Failure Kind() const { return failure_; }
  const std::string& Reason() const { return reason_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  bool set(Failure f, std::string why) {
    if (failure_ == Failure::None) {
      failure_ = f;
      reason_ = std::move(why);
    }
    return false;
  }
  MeshReadOptions options_;
  bool sortWanted_ = false, sorted_ = false;
  Failure failure_ = Failure::None;
  std::string reason_;
  std::vector<std::string> warnings_;
};

// Text from a file quoted in a reason: at most 40 bytes, then "...".
inline std::string Quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s.substr(0, 40));
  out.append(s.size() > 40 ? "...'" : "'");
  return out;
}

}  // namespace plyframe
