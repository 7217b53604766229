/*
 * Gathers an OBJ file's vertices and face corners in memory first and turns them into triangles
 * only when the whole text has been read. ReadObj opens the file, readFile cuts it into statements
 * and passes each to Parser::Statement, and Finish must come last, because a face may name a
 * vertex defined further down. Error texts wait in the parser or a local string until ReadObj
 * gives them to MeshReading; the memory check in Finish records its own failure there. The mesh is
 * not touched before Finish.
 */
#include "mesh/obj_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/decimal_text.h"
#include "mesh/text_lines.h"

namespace plyframe {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Next blank-separated token of s from *pos on (empty at the end).
std::string_view nextToken(std::string_view s, size_t* pos) {
  size_t i = *pos, e = s.size();
  while (i < e && isBlank(s[i])) ++i;
  size_t b = i;
  while (i < e && !isBlank(s[i])) ++i;
  *pos = i;
  return s.substr(b, i - b);
}

// Both limits are checked before the arrays they bound grow, so a hostile count costs no more
// memory than the limits allow.
struct ObjLimits {
  uint64_t maxVertices;
  uint64_t maxTriangles;
};

// Holds the statements' results between lines. Faces are kept as vertex indexes, not coordinates,
// since a positive index may run ahead of the vertices read so far.
class Parser {
 public:
  explicit Parser(const ObjLimits& limits) : limits_(limits) {}

  // One statement (continuations joined) that starts on line `line`.
  bool Statement(std::string_view s, uint64_t line);
  // The triangles into out (InfoOnly: only the extent).
  bool Finish(MeshReading& in, Mesh* out);
  const std::string& Error() const { return error_; }

 private:
  bool fail(uint64_t line, const std::string& why) {
    error_ = "line " + std::to_string(line) + ": " + why;
    return false;
  }
  bool vertex(std::string_view s, size_t pos, uint64_t line);
  bool face(std::string_view s, size_t pos, uint64_t line);
  bool corner(std::string_view tok, uint64_t line, uint32_t* out);

  ObjLimits limits_;
  std::vector<Vertex> verts_;
  std::vector<uint32_t> idx_;    // three corners per triangle, from 0
  std::vector<uint32_t> corners_;  // the current face's, reused
  uint64_t maxIndex_ = 0;        // largest index from 1 not yet defined where it was met
  uint64_t maxIndexLine_ = 0;
  // Stays empty when Finish fails on the memory check, whose reason is already in MeshReading.
  std::string error_;
};

bool Parser::Statement(std::string_view s, uint64_t line) {
  // The cut comes after continuations are joined, so a comment line ending in a backslash takes
  // the next line into the comment too.
  if (const void* hash = std::memchr(s.data(), '#', s.size()))
    s = s.substr(0, static_cast<const char*>(hash) - s.data());
  size_t pos = 0;
  std::string_view key = nextToken(s, &pos);
  // Only one-letter keys are handled, which lets "vt" and "vn" fall through as accepted
  // statements, like an empty line.
  if (key.size() == 1) {
    if (key[0] == 'v') return vertex(s, pos, line);
    if (key[0] == 'f') return face(s, pos, line);
  }
  return true;
}

bool Parser::vertex(std::string_view s, size_t pos, uint64_t line) {
  float c[3];
  int n = 0;
  for (;; ++n) {
    std::string_view tok = nextToken(s, &pos);
    if (tok.empty()) break;
    float v;
    DecimalResult r = ParseDecimal(tok, &v);
    if (r != DecimalResult::Ok)
      return fail(line, "vertex coordinate " + Quoted(tok) +
                            (r == DecimalResult::NotFinite ? " is not a finite number" : " is not a number"));
    if (n < 3) c[n] = v;
    // n counts from 0, so n == 7 means an eighth number was just read; seven pass.
    if (n == 7) return fail(line, "vertex with more than seven numbers");
  }
  if (n < 3) return fail(line, "vertex with fewer than three coordinates");
  if (verts_.size() >= limits_.maxVertices)
    return fail(line, "more than " + std::to_string(limits_.maxVertices) + " vertices");
  verts_.push_back(Vertex{c[0], c[1], c[2]});
  return true;
}

// "v", "v/vt", "v//vn", "v/vt/vn": the vertex index resolved to count from 0.
bool Parser::corner(std::string_view tok, uint64_t line, uint32_t* out) {
  // Without a slash the position is npos, and substr then takes the whole token as the vertex
  // index.
  const size_t slash = tok.find('/');
  std::string_view v = tok.substr(0, slash);
  // The texture and normal references are checked for form only.
  if (slash != std::string_view::npos) {
    std::string_view rest = tok.substr(slash + 1);
    int slashes = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      char ch = rest[i];
      // The first slash is already cut off, so one more is allowed here: "1/2/3" leaves "2/3",
      // while "1/2/3/4" leaves two slashes and is refused. A minus must begin a field and have a
      // digit after it.
      if (ch == '/') {
        if (++slashes > 1) return fail(line, "malformed face corner " + Quoted(tok));
      } else if (!((ch >= '0' && ch <= '9') || (ch == '-' && i + 1 < rest.size() && rest[i + 1] >= '0' &&
                                                  rest[i + 1] <= '9' && (i == 0 || rest[i - 1] == '/')))) {
        return fail(line, "malformed face corner " + Quoted(tok));
      }
    }
  }
  int64_t i = 0;
  const char* b = v.data();
  const char* e = b + v.size();
  auto [p, ec] = std::from_chars(b, e, i);
  if (b == e || p != e || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return fail(line, "malformed face corner " + Quoted(tok));
  const uint64_t count = verts_.size();
  // With 5 vertices, -1 gives 5 - 0 - 1 = 4 and -5 gives 0, while -6 is refused because 5 >= 5.
  // Negating i + 1 instead of i keeps the smallest int64_t from overflowing.
  if (ec == std::errc::result_out_of_range || i == 0 || (i < 0 && uint64_t(-(i + 1)) >= count) ||
      (i > 0 && uint64_t(i) > limits_.maxVertices))
    return fail(line, "face index " + std::string(v) + " is out of range (" + std::to_string(count) +
                          " vertices so far)");
  if (i < 0) {
    *out = uint32_t(count - uint64_t(-(i + 1)) - 1);
  } else {
    // A forward reference is accepted for now. Remembering the largest is enough: if that one is
    // defined by the end, so are the smaller ones.
    if (uint64_t(i) > count && uint64_t(i) > maxIndex_) {
      maxIndex_ = uint64_t(i);
      maxIndexLine_ = line;
    }
    *out = uint32_t(i - 1);
  }
  return true;
}

bool Parser::face(std::string_view s, size_t pos, uint64_t line) {
  corners_.clear();
  for (;;) {
    std::string_view tok = nextToken(s, &pos);
    if (tok.empty()) break;
    uint32_t c;
    if (!corner(tok, line, &c)) return false;
    // A face of n corners makes n - 2 triangles, so this stops one huge face before its corner
    // list outgrows the limit.
    if (corners_.size() >= limits_.maxTriangles + 2)
      return fail(line, "more than " + std::to_string(limits_.maxTriangles) + " triangles");
    corners_.push_back(c);
  }
  if (corners_.size() < 3) return fail(line, "face with fewer than three corners");
  if (idx_.size() / 3 + (corners_.size() - 2) > limits_.maxTriangles)
    return fail(line, "more than " + std::to_string(limits_.maxTriangles) + " triangles");
  // Corners a b c d give the triangles a b c and a c d, all sharing the first corner.
  for (size_t k = 1; k + 1 < corners_.size(); ++k) {
    idx_.push_back(corners_[0]);
    idx_.push_back(corners_[k]);
    idx_.push_back(corners_[k + 1]);
  }
  return true;
}

bool Parser::Finish(MeshReading& in, Mesh* out) {
  // Has to precede every lookup in verts_ below, which is not range-checked.
  if (maxIndex_ > verts_.size())
    return fail(maxIndexLine_, "face index " + std::to_string(maxIndex_) + " is out of range (" +
                                   std::to_string(verts_.size()) + " vertices)");
  if (idx_.empty()) {
    error_ = "no faces";
    return false;
  }
  const size_t count = idx_.size() / 3;
  out->triCount = static_cast<uint32_t>(count);  // the limits stay far below 2^32
  Boundries& b = out->boundry;
  if (in.InfoOnly()) {
    for (uint32_t i : idx_) BoundriesUpdate(b, verts_[i].x, verts_[i].y, verts_[i].z);
    return true;
  }
  // Checked before the reserve, while the vertices and indexes are still held.
  if (!in.TableFits(count)) return false;
  std::vector<Tri>& tris = out->tris;
  tris.reserve(count);
  for (size_t t = 0; t < idx_.size(); t += 3) {
    tris.push_back(Tri{{verts_[idx_[t]], verts_[idx_[t + 1]], verts_[idx_[t + 2]]}});
    for (const Vertex& v : tris.back().v) BoundriesUpdate(b, v.x, v.y, v.z);
  }
  return true;
}

// Feeds every statement of the file to the parser.  False with *error set
// (or the parser's error), or when the stop request ended the reading.
bool readFile(ByteReader& r, const std::string& path, Parser& parser, std::string* error) {
  std::string joined;  // physical lines joined by continuations
  uint64_t lineNo = 0, joinedLine = 0;
  // One physical line without its line feed.
  auto physical = [&](std::string_view l) -> bool {
    ++lineNo;
    if (lineNo == 1 && l.starts_with("\xEF\xBB\xBF")) l.remove_prefix(3);  // UTF-8 byte order mark
    // The carriage return goes first; otherwise a CRLF line's backslash would not be its last
    // character and the continuation would be missed.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\\') {
      // Errors in a joined statement name its first line. joined is never empty once started, as
      // even a lone backslash adds a blank.
      if (joined.empty()) joinedLine = lineNo;
      joined.append(l.data(), l.size() - 1);
      // The blank keeps tokens apart: "f 1 2\" followed by "3" reads as "f 1 2 3", so a number
      // cannot be split across lines.
      joined += ' ';
      if (joined.size() > kMaxTextLineBytes) {
        *error = "line " + std::to_string(joinedLine) + ": statement longer than " +
                 std::to_string(kMaxTextLineBytes) + " bytes";
        return false;
      }
      return true;
    }
    if (!joined.empty()) {
      joined.append(l);
      bool ok = parser.Statement(joined, joinedLine);
      joined.clear();
      return ok;
    }
    return parser.Statement(l, lineNo);
  };
  // A statement that was too long has set *error itself; otherwise the parser holds the reason.
  auto failed = [&] {
    if (error->empty()) *error = parser.Error();
    return false;
  };
  std::string rest;  // the last line, when it has no line feed
  switch (ForEachLine(r, &rest, physical)) {
    case LinesEnd::Stopped: return failed();
    case LinesEnd::TooLong:
      *error = "line " + std::to_string(lineNo + 1) + ": line longer than " + std::to_string(kMaxTextLineBytes) + " bytes";
      return false;
    case LinesEnd::End: break;
  }
  // Tested before the leftover text is parsed, since a stopped read may have cut it short. *error
  // stays empty, and ReadObj asks the reader again.
  if (r.Stopped()) return false;
  if (r.Error() != 0) {
    *error = "read " + path + ": " + std::strerror(r.Error());
    return false;
  }
  // The last line, without a line feed; a continuation there ends at the
  // end of the file.
  if (!rest.empty() && !physical(rest)) return failed();
  // An empty line flushes a statement still waiting for its continuation.
  if (!joined.empty() && !physical("")) return failed();
  return true;
}

}  // namespace

bool ReadObj(MeshReading& in, const std::string& path, Mesh* out) {
  ByteReader r;
  std::string error;
  if (!r.Open(path, &error, ByteReader::kDefaultBuffer)) return in.OpenFailed(error);
  r.SetStop(in.StopRequest());
  Parser parser({in.Options().MaxVertices, in.Options().MaxTriangles});
  if (!readFile(r, path, parser, &error)) {
    // A stop takes precedence over whatever error the interrupted text caused.
    if (r.Stopped()) return in.Stopped();
    return in.Refuse(error);
  }
  // A failure already recorded by TableFits is passed on; only the parser's own errors become a
  // content refusal.
  if (!parser.Finish(in, out)) return in.Kind() != MeshReading::Failure::None ? false : in.Refuse(parser.Error());
  return true;
}

}  // namespace plyframe
