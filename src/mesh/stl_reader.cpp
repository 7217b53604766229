// STL reader: ASCII and binary meshes into the triangle table and the extent.
#include "mesh/stl_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "base/huge_pages.h"
#include "base/parallel.h"
#include "mesh/lowest_z.h"
#include "mesh/text_lines.h"

namespace plyframe {

namespace {

constexpr uint64_t kHeaderBytes = 84;  // 80-byte header + 32-bit count
constexpr uint64_t kRecordBytes = 50;  // normal, three corners, attribute count
constexpr size_t kRecordsPerBlock = 8192;
// Triangles per block while ASCII text is read: doubling up to blocks of
// 36 MiB, which the allocator maps and unmaps on their own, so that a block
// moved into the table goes back to the system at once.
constexpr size_t kFirstBlockTris = 4096;
constexpr size_t kLastBlockTris = size_t{1} << 20;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float f32(const uint8_t* p) { return std::bit_cast<float>(le32(p)); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first five blank-separated tokens of a line and how many there are
// (counting stops at 5: "more than four" is all that matters).
struct Tokens {
  std::string_view t[5];
  int n = 0;
};
Tokens tokenize(std::string_view line) {
  Tokens out;
  size_t i = 0, e = line.size();
  while (out.n < 5) {
    while (i < e && isBlank(line[i])) ++i;
    if (i == e) break;
    size_t b = i;
    while (i < e && !isBlank(line[i])) ++i;
    out.t[out.n++] = line.substr(b, i - b);
  }
  return out;
}

// Decimal text (plain or with exponent, optional sign) to the nearest float,
// independent of the locale.  Text that is no number gives 0; a value beyond
// the float range gives an infinity of its sign, one below it a zero.
float parseFloat(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body[0] == '-') return 0;  // "+-1" is no number
  }
  const char* b = body.data();
  const char* e = b + body.size();
  float v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  if (p != e) return 0;  // empty or trailing text: not a number
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return 0;
  // Beyond the float range: infinity when the magnitude is large, else zero.
  const bool neg = body[0] == '-';
  bool huge;
  long double wide = 0;
  auto [p2, ec2] = std::from_chars(b, e, wide);
  (void)p2;
  if (ec2 == std::errc()) {
    huge = std::fabs(wide) > 1;
  } else {
    size_t ePos = body.find_first_of("eE");
    huge = ePos == std::string_view::npos || ePos + 1 >= body.size() || body[ePos + 1] != '-';
  }
  const float inf = std::numeric_limits<float>::infinity();
  if (huge) return neg ? -inf : inf;
  return neg ? -0.0f : 0.0f;
}

// Calls f(corners) for each of up to count binary records, read in blocks,
// with the record's 36 bytes of corners; returns how many were read (fewer
// when the data ends first).
template <class F>
uint32_t forEachRecord(ByteReader& r, uint32_t count, F&& f) {
  std::vector<uint8_t> block(std::min<size_t>(kRecordsPerBlock, count) * kRecordBytes);
  uint32_t k = 0;
  while (k < count) {
    const size_t want = std::min<size_t>(kRecordsPerBlock, count - k);
    const size_t got = r.Read(block.data(), want * kRecordBytes) / kRecordBytes;
    for (size_t i = 0; i < got; ++i, ++k) f(block.data() + i * kRecordBytes + 12);  // past the normal
    if (got < want) break;
  }
  return k;
}

}  // namespace

bool StlReader::isBinary() {
  uint8_t head[5] = {};
  r.Read(head, 5);
  if (std::memcmp(head, "solid", 5) != 0) return true;
  // Binary files often start their header with "solid" too.  Such a file is
  // read as binary when its size is exactly what its count promises and its
  // bytes from the count on hold control characters, which text never has.
  const uint64_t size = r.FileSize();
  bool binary = false;
  if (size >= kHeaderBytes + kRecordBytes) {
    uint8_t rest[kHeaderBytes + kRecordBytes - 5];
    if (r.ReadFull(rest, sizeof rest)) {
      uint64_t count = le32(rest + 75);
      if (count > 0 && kHeaderBytes + kRecordBytes * count == size) {
        for (size_t i = 75; i < sizeof rest && !binary; ++i) {
          uint8_t c = rest[i];
          binary = c < 0x09 || (c > 0x0D && c < 0x20) || c == 0x7F;
        }
      }
    }
    r.Rewind();
    r.Skip(5);
  }
  return binary;
}

void StlReader::skipToData() { r.Skip(75); }

bool StlReader::linesRead(LinesEnd end) {
  if (end != LinesEnd::TooLong) return true;
  return in_.Refuse("text line longer than " + std::to_string(kMaxTextLineBytes) + " bytes at byte " +
                    std::to_string(r.Offset()));
}

bool StlReader::binarySizeOk(uint32_t count, bool haveCount) {
  const uint64_t size = r.FileSize();
  if (!haveCount || size < kHeaderBytes)
    return in_.Refuse("binary file of " + std::to_string(size) + " bytes is shorter than its 84-byte header");
  if (kHeaderBytes + kRecordBytes * uint64_t(count) > size)
    return in_.Refuse("binary header promises " + std::to_string(count) +
                      " triangles of 50 bytes after its 84-byte header, but the file holds only " +
                      std::to_string(size) + " bytes");
  return true;
}

bool StlReader::prepareTriStructure() {
  uint8_t b[4] = {};
  bool have = r.ReadFull(b, 4);
  uint32_t count = le32(b);
  // The count is checked against the file and the memory before anything is
  // sized from it.
  if (!binarySizeOk(count, have) || !in_.TableFits(count)) return false;
  mesh_.triCount = count;
  std::vector<Tri>& tris = mesh_.tris;
  tris.clear();
  tris.reserve(count);  // filled by readData; not zeroed first
  AdviseHugePages(tris.data(), size_t(count) * sizeof(Tri));
  return true;
}

void StlReader::readData() {
  // triCount has been checked against the file's size.
  std::vector<Tri>& tris = mesh_.tris;
  Boundries b = mesh_.boundry;  // widened in registers, stored once
  forEachRecord(r, mesh_.triCount, [&](const uint8_t* rec) {
    Tri t;
    for (int c = 0; c < 3; ++c) {
      Vertex& v = t.v[c];
      v.x = f32(rec + 12 * c);
      v.y = f32(rec + 12 * c + 4);
      v.z = f32(rec + 12 * c + 8);
      plyframe::BoundriesUpdate(b, v.x, v.y, v.z);
    }
    tris.push_back(t);
  });
  mesh_.boundry = b;
  // The file shrank while it was read (or a stop ended the reading): the
  // missing records stay zero.
  tris.resize(mesh_.triCount);
}

StlReader::SortedRead StlReader::readDataSorted() {
  constexpr uint32_t kSortedReadTris = 1u << 17;  // smaller tables: one thread reads and sorts
  constexpr size_t kPiece = 16384;                // records a piece: 800 KB, one stop check
  const uint32_t n = mesh_.triCount;
  const unsigned threads = std::min(HardwareThreads(), 8u);
  if (n < kSortedReadTris || threads < 2) return SortedRead::NotDone;
  const size_t pieces = (size_t(n) + kPiece - 1) / kPiece;
  // 0 reading, 1 the file changed or ended (read it the usual way), 2 stopped.
  std::atomic<int> state{0};
  const std::function<bool()>& stop = in_.StopRequest();
  std::atomic<size_t> next{0};
  // Reads piece p into buf; false (and the state set) when it cannot.
  const auto readPiece = [&](size_t p, std::unique_ptr<uint8_t[]>& buf, size_t* first, size_t* count) {
    if (state.load(std::memory_order_relaxed) != 0) return false;
    if (stop && stop()) {
      state.store(2);
      return false;
    }
    *first = p * kPiece;
    *count = std::min<size_t>(kPiece, n - *first);
    if (!buf) buf.reset(new uint8_t[kPiece * kRecordBytes]);
    if (r.ReadAt(buf.get(), *count * kRecordBytes, kHeaderBytes + *first * kRecordBytes) != *count * kRecordBytes) {
      int none = 0;
      state.compare_exchange_strong(none, 1);
      return false;
    }
    return true;
  };
  const auto parse = [](const uint8_t* rec) {
    Tri t;
    for (int c = 0; c < 3; ++c) t.v[c] = Vertex{f32(rec + 12 * c), f32(rec + 12 * c + 4), f32(rec + 12 * c + 8)};
    return t;
  };
  LowestZKeySort sort(n, threads);
  std::unique_ptr<uint32_t[]> rank(new uint32_t[n]);  // filled before it is read
  std::vector<Boundries> extents(pieces, StartBoundries());
  std::vector<Tri>& tris = mesh_.tris;
  RunTeam(threads, [&](TeamMember& m) {
    std::unique_ptr<uint8_t[]> buf;
    size_t first = 0, count = 0;
    uint64_t* keys = sort.Keys();
    // The table's pages are faulted in on every member at once; then one
    // member zeroes the table (a vector cannot be sized without it) while
    // the others read the records' keys, in file order.
    {
      constexpr uintptr_t kPage = 4096;
      const uintptr_t b = reinterpret_cast<uintptr_t>(tris.data()), bytes = uintptr_t(n) * sizeof(Tri);
      const uintptr_t from = (b + bytes * m.Index() / m.Size()) & ~(kPage - 1);
      const uintptr_t to = m.Index() + 1 == m.Size() ? b + bytes : (b + bytes * (m.Index() + 1) / m.Size()) & ~(kPage - 1);
      if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
    m.Sync();
    if (m.Index() == 0) tris.resize(n);
    while (true) {
      const size_t p = next.fetch_add(1);
      if (p >= pieces) break;
      if (!readPiece(p, buf, &first, &count)) continue;
      const uint8_t* rec = buf.get() + 12;  // past the normal
      for (size_t k = 0; k < count; ++k, rec += kRecordBytes)
        keys[first + k] = uint64_t(LowestZKey(parse(rec))) << 32 | uint32_t(first + k);
    }
    m.Sync();
    if (state.load() != 0) return;  // every member sees the same
    sort.Run(m);
    keys = sort.Keys();
    if (m.Index() == 0) next.store(0);
    // Where each record goes.
    for (size_t i = m.Begin(n), e = m.End(n); i < e; ++i) rank[uint32_t(keys[i])] = uint32_t(i);
    m.Sync();
    // Each record to its place, checked against its key: a file that changed
    // since is read the usual way.
    while (true) {
      const size_t p = next.fetch_add(1);
      if (p >= pieces) break;
      if (!readPiece(p, buf, &first, &count)) continue;
      Boundries ext = StartBoundries();
      const uint8_t* rec = buf.get() + 12;
      for (size_t k = 0; k < count; ++k, rec += kRecordBytes) {
        const Tri t = parse(rec);
        for (const Vertex& v : t.v) plyframe::BoundriesUpdate(ext, v.x, v.y, v.z);
        const uint32_t at = rank[first + k];
        if (uint32_t(keys[at] >> 32) != LowestZKey(t)) {
          int none = 0;
          state.compare_exchange_strong(none, 1);
          break;
        }
        tris[at] = t;
      }
      extents[p] = ext;
    }
  });
  if (state.load() != 0) {
    tris.clear();
    return state.load() == 2 ? SortedRead::Stopped : SortedRead::NotDone;
  }
  // The pieces' extents in file order: the same as one pass over the file.
  Boundries& b = mesh_.boundry;
  for (const Boundries& e : extents) {
    if (e.Xmin < b.Xmin) b.Xmin = e.Xmin;
    if (e.Xmax > b.Xmax) b.Xmax = e.Xmax;
    if (e.Ymin < b.Ymin) b.Ymin = e.Ymin;
    if (e.Ymax > b.Ymax) b.Ymax = e.Ymax;
    if (e.Zmin < b.Zmin) b.Zmin = e.Zmin;
    if (e.Zmax > b.Zmax) b.Zmax = e.Zmax;
  }
  in_.SetSorted();
  return SortedRead::Done;
}

bool StlReader::readAsciiData() {
  uint32_t& triCount = mesh_.triCount;
  std::vector<Tri>& tris = mesh_.tris;
  triCount = 0;
  tris.clear();
  // Triangles are collected in blocks and then moved into a table of exactly
  // their number, each block freed once moved: a table grown by doubling
  // would hold up to three times the triangles' size while it moves, and a
  // text of bare "outer" lines makes a triangle of every 6 bytes.
  std::vector<std::vector<Tri>> blocks;
  size_t blockTris = kFirstBlockTris;
  bool fits = true;
  uint8_t p = 0;  // next corner of the newest triangle
  std::string rest;  // a last line without a line feed is not looked at
  const LinesEnd end = ForEachLine(r, &rest, [&](std::string_view line) {
    Tokens tk = tokenize(line);
    if (tk.n >= 1 && tk.t[0] == "outer") {
      if (triCount == std::numeric_limits<uint32_t>::max()) return true;  // indexes are 32-bit
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        if (!in_.TableFits(uint64_t(triCount) + blockTris)) {
          fits = false;
          return false;
        }
        blocks.emplace_back().reserve(blockTris);
        blockTris = std::min(blockTris * 2, kLastBlockTris);
      }
      blocks.back().push_back(Tri{});
      ++triCount;
      p = 0;
    } else if (tk.n == 4 && tk.t[0] == "vertex") {
      // A corner before the first facet or beyond the third has no slot.
      if (blocks.empty() || p >= 3) return true;
      Vertex& v = blocks.back().back().v[p++];
      v.x = parseFloat(tk.t[1]);
      v.y = parseFloat(tk.t[2]);
      v.z = parseFloat(tk.t[3]);
      BoundriesUpdate(v.x, v.y, v.z);
    }
    return true;
  });
  if (!fits || !linesRead(end)) {
    triCount = 0;
    return false;
  }
  tris.reserve(triCount);
  AdviseHugePages(tris.data(), size_t(triCount) * sizeof(Tri));
  for (std::vector<Tri>& b : blocks) {
    tris.insert(tris.end(), b.begin(), b.end());
    std::vector<Tri>().swap(b);
  }
  return true;
}

std::pair<float, float> StlReader::asciiInfo() {
  double min = 10000000, max = -10000000;
  std::string rest;
  const LinesEnd end = ForEachLine(r, &rest, [&](std::string_view line) {
    Tokens tk = tokenize(line);
    if (tk.n == 4 && tk.t[0] == "vertex") {
      float z = parseFloat(tk.t[3]);
      if (min > z) min = z;
      if (z > max) max = z;
    }
    return true;
  });
  linesRead(end);
  return {static_cast<float>(min), static_cast<float>(max)};
}

std::pair<float, float> StlReader::binaryInfo(bool* ok) {
  uint8_t b[4] = {};
  bool have = r.ReadFull(b, 4);
  uint32_t count = le32(b);
  *ok = binarySizeOk(count, have);
  float min = 10000000, max = -10000000;
  if (!*ok) return {min, max};
  forEachRecord(r, count, [&](const uint8_t* rec) {
    for (int c = 0; c < 3; ++c) {
      float z = f32(rec + 12 * c + 8);
      if (min > z) min = z;
      if (z > max) max = z;
    }
  });
  return {min, max};
}

bool StlReader::Read(const std::string& path) {
  std::string err;
  if (!r.Open(path, &err, ByteReader::kDefaultBuffer)) return in_.OpenFailed(err);
  r.SetStop(in_.StopRequest());
  bool ok = true;
  if (in_.InfoOnly()) {
    std::pair<float, float> mm;
    if (isBinary()) {
      skipToData();
      mm = binaryInfo(&ok);
    } else {
      mm = asciiInfo();
      ok = in_.Kind() == MeshReading::Failure::None;
    }
    mesh_.boundry.Zmin = mm.first;
    mesh_.boundry.Zmax = mm.second;
  } else if (isBinary()) {
    skipToData();
    ok = prepareTriStructure();
    if (ok) {
      const SortedRead sorted = in_.SortWanted() ? readDataSorted() : SortedRead::NotDone;
      if (sorted == SortedRead::Stopped) return in_.Stopped();
      if (sorted == SortedRead::NotDone) readData();
    }
  } else {
    ok = readAsciiData();
  }
  if (r.Stopped()) return in_.Stopped();
  return ok;
}

bool ReadStl(MeshReading& in, const std::string& path, Mesh* out) { return StlReader(in, *out).Read(path); }

}  // namespace plyframe
