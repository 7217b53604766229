#include "mesh/threemf_reader.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "base/decimal_text.h"
#include "base/xml_stream.h"

namespace plyframe {

namespace {

constexpr std::string_view kCoreNs = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr std::string_view kProductionNs = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
constexpr std::string_view kModelRelType = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
constexpr const char* kRelsPart = "_rels/.rels";
// Placements of objects (the build's items and every nested component) that
// are worked through, whether or not they hold triangles.
constexpr uint64_t kMaxPlacements = 10'000'000;
// Objects (defined or referenced) and stored references to them (components
// and build items): real models have thousands, not millions.
constexpr size_t kMaxObjects = 1'000'000;
constexpr size_t kMaxReferences = 1'000'000;

// A 3 x 4 affine transform in the row-vector convention of the format:
// m[0..8] the linear part by rows (m00 m01 m02 m10 ... m22), m[9..11] the
// translation (m30 m31 m32).
struct Affine {
  double m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  bool identity() const {
    static const Affine id;
    return std::equal(std::begin(m), std::end(m), std::begin(id.m));
  }
  double det() const {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  }
  void apply(double x, double y, double z, double* o) const {
    o[0] = x * m[0] + y * m[3] + z * m[6] + m[9];
    o[1] = x * m[1] + y * m[4] + z * m[7] + m[10];
    o[2] = x * m[2] + y * m[5] + z * m[8] + m[11];
  }
  // first, then second.
  static Affine then(const Affine& a, const Affine& b) {
    Affine r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    b.apply(a.m[9], a.m[10], a.m[11], r.m + 9);
    return r;
  }
};

// An object placed inside another object or by the build.
struct Placement {
  uint32_t object = 0;
  Affine m;
};

struct Object {
  uint64_t id = 0;
  uint32_t part = 0;
  bool defined = false;
  uint64_t refLine = 0;  // where it is first referenced
  std::vector<Vertex> verts;
  std::vector<uint32_t> idx;  // three corners per triangle
  std::vector<Placement> comps;
  // Filled by the count pass.
  uint8_t state = 0;  // 0 not visited, 1 on the path, 2 counted
  int height = 0;     // nesting levels below, itself included
  uint64_t tris = 0;  // triangles it places, saturating
  uint64_t placements = 0;
};

uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string quoted(std::string_view s) {
  std::string out(1, '\'');
  out.append(s.substr(0, 40));
  out.append(s.size() > 40 ? "...'" : "'");
  return out;
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Part name from a relationship target or a path attribute: the leading "/"
// dropped, percent escapes decoded.
std::string partName(std::string_view target) {
  target = trim(target);
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    if (c == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      out += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool sameLower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Reader {
 public:
  Reader(const ThreeMFLimits& limits, std::string* error) : limits_(limits), error_(*error) {}

  bool Run(const std::string& path, std::vector<Tri>* tris);

 private:
  enum class Kind : uint8_t { Other, Model, Resources, Object, Mesh, Vertices, Triangles, Components, Build };

  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool open(const std::string& path);
  bool stream(const std::string& part, XmlStream& xml);
  bool findModelPart(std::string* part);
  bool readModel(uint32_t part);
  uint32_t partIndex(const std::string& name);
  uint32_t objectRef(uint32_t part, uint64_t id, uint64_t line);
  bool placement(XmlStream& xml, const char** atts, uint32_t part, const char* what, Placement* out);
  bool count(uint32_t o, int depth);
  bool emit(uint32_t o, const Affine& m, std::vector<Tri>* tris);

  ThreeMFLimits limits_;
  std::string& error_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  uint64_t bytes_ = 0;  // decompressed bytes read so far
  std::vector<std::string> parts_;  // model parts; 0 is the root
  std::vector<Object> objects_;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> byId_;
  std::vector<Placement> items_;
  double unit_ = 1;  // millimetres per model unit
  uint64_t verts_ = 0, trisStored_ = 0;
  size_t references_ = 0;
  std::vector<Vertex> placed_;  // one placed object's corners, reused
};

bool Reader::open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail("open " + path + ": " + msg);
  }
  zip_.reset(z);
  return true;
}

bool Reader::stream(const std::string& part, XmlStream& xml) {
  zip_t* z = zip_.get();
  const zip_int64_t index = zip_name_locate(z, part.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return fail("the package has no part " + quoted(part));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      satAdd(bytes_, st.size) > limits_.maxPartBytes)
    return fail(part + " claims " + std::to_string(st.size) + " bytes decompressed, more than the " +
                std::to_string(limits_.maxPartBytes - std::min(bytes_, limits_.maxPartBytes)) + " allowed");
  // Deflate entries are inflated here (isa-l, checked against the entry's
  // CRC), everything else through libzip.
  const bool raw = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                   (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                   (st.valid & ZIP_STAT_CRC);
  std::unique_ptr<zip_file_t, ZipFileCloser> f(
      zip_fopen_index(z, zip_uint64_t(index), raw ? ZIP_FL_COMPRESSED : 0));
  if (!f) return fail(part + ": " + zip_error_strerror(zip_get_error(z)));
  std::unique_ptr<inflate_state> inf;
  std::vector<uint8_t> in;
  bool inEnd = false;
  if (raw) {
    inf = std::make_unique<inflate_state>();
    isal_inflate_init(inf.get());
    inf->crc_flag = ISAL_GZIP_NO_HDR;
    in.resize(XmlStream::kChunkBytes);
  }
  for (;;) {
    size_t want = 0;
    void* buf = xml.Buffer(&want);
    if (!buf) return fail(part + ": " + xml.Error());
    uint64_t got = 0;
    if (!raw) {
      const zip_int64_t n = zip_fread(f.get(), buf, want);
      if (n < 0) return fail(part + ": " + zip_file_strerror(f.get()));
      got = uint64_t(n);
    } else {
      inf->next_out = static_cast<uint8_t*>(buf);
      inf->avail_out = uint32_t(std::min<size_t>(want, UINT32_MAX));
      while (inf->avail_out > 0 && inf->block_state != ISAL_BLOCK_FINISH) {
        if (inf->avail_in == 0 && !inEnd) {
          const zip_int64_t n = zip_fread(f.get(), in.data(), in.size());
          if (n < 0) return fail(part + ": " + zip_file_strerror(f.get()));
          inEnd = n == 0;
          inf->next_in = in.data();
          inf->avail_in = uint32_t(n);
        }
        const uint32_t before = inf->avail_out;
        if (isal_inflate(inf.get()) != ISAL_DECOMP_OK) return fail(part + ": damaged compressed data");
        if (inEnd && inf->avail_in == 0 && inf->avail_out == before && inf->block_state != ISAL_BLOCK_FINISH)
          return fail(part + ": compressed data ends early");
      }
      got = want - inf->avail_out;
      if (got == 0 && inf->crc != st.crc) return fail(part + ": CRC error");
    }
    bytes_ += got;
    if (bytes_ > limits_.maxPartBytes)
      return fail(part + " decompresses to more than the " + std::to_string(limits_.maxPartBytes) +
                  " bytes allowed");
    const bool last = got == 0;
    if (!xml.Parse(size_t(got), last)) return fail(part + " " + xml.Error());
    if (!error_.empty()) return false;
    if (last) return true;
  }
}

bool Reader::findModelPart(std::string* part) {
  bool found = false;
  XmlStream xml(
      [&](std::string_view, std::string_view local, const char** atts) {
        if (found || local != "Relationship") return;
        const char* type = XmlStream::Attr(atts, "Type");
        const char* target = XmlStream::Attr(atts, "Target");
        if (type && target && trim(type) == kModelRelType) {
          *part = partName(target);
          found = true;
        }
      },
      nullptr);
  if (!stream(kRelsPart, xml)) return false;
  if (!found || part->empty()) return fail("the package names no 3D model part in " + std::string(kRelsPart));
  return true;
}

uint32_t Reader::partIndex(const std::string& name) {
  for (size_t i = 0; i < parts_.size(); ++i)
    if (sameLower(parts_[i], name)) return uint32_t(i);
  parts_.push_back(name);
  return uint32_t(parts_.size() - 1);
}

uint32_t Reader::objectRef(uint32_t part, uint64_t id, uint64_t line) {
  auto [it, fresh] = byId_.try_emplace({part, id}, uint32_t(objects_.size()));
  if (fresh) {
    objects_.emplace_back();
    objects_.back().id = id;
    objects_.back().part = part;
    objects_.back().refLine = line;
  }
  return it->second;
}

// objectid, the production extension's path, transform.
bool Reader::placement(XmlStream& xml, const char** atts, uint32_t part, const char* what, Placement* out) {
  if (++references_ > kMaxReferences || objects_.size() >= kMaxObjects) {
    xml.Fail("more than " + std::to_string(kMaxReferences) + " components and build items, or " +
             std::to_string(kMaxObjects) + " objects");
    return false;
  }
  const char* oid = XmlStream::Attr(atts, "objectid");
  uint64_t id = 0;
  if (!oid || !ParseUnsigned(trim(oid), &id)) {
    xml.Fail(std::string(what) + " without a valid objectid" + (oid ? " (" + quoted(oid) + ")" : ""));
    return false;
  }
  if (const char* path = XmlStream::Attr(atts, kProductionNs, "path")) {
    std::string name = partName(path);
    if (name.empty()) {
      xml.Fail(std::string(what) + " with an empty path");
      return false;
    }
    part = partIndex(name);
  }
  out->object = objectRef(part, id, xml.Line());
  out->m = Affine();
  if (const char* t = XmlStream::Attr(atts, "transform")) {
    std::string_view s = t;
    int n = 0;
    for (;;) {
      while (!s.empty() && isXmlBlank(s.front())) s.remove_prefix(1);
      if (s.empty()) break;
      size_t e = 0;
      while (e < s.size() && !isXmlBlank(s[e])) ++e;
      if (n == 12 || ParseDecimal(s.substr(0, e), &out->m.m[n]) != DecimalResult::Ok) {
        xml.Fail(std::string(what) + " transform " + quoted(t) + " is not twelve finite numbers");
        return false;
      }
      ++n;
      s.remove_prefix(e);
    }
    if (n != 12) {
      xml.Fail(std::string(what) + " transform " + quoted(t) + " is not twelve finite numbers");
      return false;
    }
  }
  return true;
}

bool Reader::readModel(uint32_t part) {
  const bool root = part == 0;
  std::vector<Kind> stack;
  uint32_t object = 0;  // the object being read, while inside one
  XmlStream* self = nullptr;
  auto start = [&](std::string_view ns, std::string_view local, const char** atts) {
    XmlStream& xml = *self;
    if (xml.Stopping()) return;
    const bool core = ns.empty() || ns == kCoreNs;
    const Kind parent = stack.empty() ? Kind::Other : stack.back();
    Kind kind = Kind::Other;
    if (stack.empty()) {
      if (!core || local != "model") return xml.Fail("the root element is not a 3MF model");
      kind = Kind::Model;
      if (const char* unit = XmlStream::Attr(atts, "unit"); unit && root) {
        static const std::pair<std::string_view, double> kUnits[] = {
            {"micron", 0.001}, {"millimeter", 1}, {"centimeter", 10},
            {"inch", 25.4},    {"foot", 304.8},   {"meter", 1000}};
        auto u = std::find_if(std::begin(kUnits), std::end(kUnits),
                              [&](const auto& p) { return p.first == trim(unit); });
        if (u == std::end(kUnits)) return xml.Fail("unknown unit " + quoted(unit));
        unit_ = u->second;
      }
    } else if (core) {
      if (parent == Kind::Vertices && local == "vertex") {
        Object& o = objects_[object];
        float c[3];
        static const char* kAxes[] = {"x", "y", "z"};
        for (int a = 0; a < 3; ++a) {
          const char* v = XmlStream::Attr(atts, kAxes[a]);
          if (!v) return xml.Fail(std::string("vertex without ") + kAxes[a]);
          DecimalResult r = ParseDecimal(trim(v), &c[a]);
          if (r != DecimalResult::Ok)
            return xml.Fail(std::string("vertex ") + kAxes[a] + " " + quoted(v) +
                            (r == DecimalResult::NotFinite ? " is not a finite number" : " is not a number"));
        }
        if (++verts_ > limits_.maxVertices)
          return xml.Fail("more than " + std::to_string(limits_.maxVertices) + " vertices");
        o.verts.push_back(Vertex{c[0], c[1], c[2]});
      } else if (parent == Kind::Triangles && local == "triangle") {
        Object& o = objects_[object];
        static const char* kCorners[] = {"v1", "v2", "v3"};
        for (int a = 0; a < 3; ++a) {
          const char* v = XmlStream::Attr(atts, kCorners[a]);
          uint64_t i = 0;
          if (!v || !ParseUnsigned(trim(v), &i))
            return xml.Fail(std::string("triangle ") + kCorners[a] + (v ? " " + quoted(v) + " is not an index" : " is missing"));
          if (i >= o.verts.size())
            return xml.Fail("triangle index " + std::to_string(i) + " is out of range (object " +
                            std::to_string(o.id) + " has " + std::to_string(o.verts.size()) + " vertices)");
          o.idx.push_back(uint32_t(i));
        }
        if (++trisStored_ > limits_.maxTriangles)
          return xml.Fail("more than " + std::to_string(limits_.maxTriangles) + " triangles");
      } else if (parent == Kind::Components && local == "component") {
        Placement p;
        if (!placement(xml, atts, part, "component", &p)) return;
        objects_[object].comps.push_back(p);
      } else if (parent == Kind::Build && local == "item") {
        Placement p;
        if (!placement(xml, atts, part, "build item", &p)) return;
        if (root) items_.push_back(p);
      } else if (parent == Kind::Model && local == "resources") {
        kind = Kind::Resources;
      } else if (parent == Kind::Model && local == "build") {
        kind = Kind::Build;
      } else if (parent == Kind::Resources && local == "object") {
        const char* idText = XmlStream::Attr(atts, "id");
        uint64_t id = 0;
        if (!idText || !ParseUnsigned(trim(idText), &id))
          return xml.Fail("object without a valid id" + (idText ? " (" + quoted(idText) + ")" : std::string()));
        if (objects_.size() >= kMaxObjects) return xml.Fail("more than " + std::to_string(kMaxObjects) + " objects");
        object = objectRef(part, id, xml.Line());
        if (objects_[object].defined) return xml.Fail("object " + std::to_string(id) + " is defined twice");
        objects_[object].defined = true;
        kind = Kind::Object;
      } else if (parent == Kind::Object && local == "mesh") {
        kind = Kind::Mesh;
      } else if (parent == Kind::Object && local == "components") {
        kind = Kind::Components;
      } else if (parent == Kind::Mesh && local == "vertices") {
        kind = Kind::Vertices;
      } else if (parent == Kind::Mesh && local == "triangles") {
        kind = Kind::Triangles;
      }
    }
    stack.push_back(kind);
  };
  auto end = [&](std::string_view, std::string_view) {
    if (!stack.empty()) stack.pop_back();
  };
  XmlStream xml(start, end);
  self = &xml;
  const std::string name = parts_[part];  // parts_ may grow while reading
  if (!stream(name, xml)) return false;
  return true;
}

bool Reader::count(uint32_t o, int depth) {
  Object& ob = objects_[o];
  if (ob.state == 1)
    return fail("object " + std::to_string(ob.id) + " contains itself through its components");
  if (ob.state == 0) {
    if (depth > kMaxComponentDepth)
      return fail("components nested deeper than " + std::to_string(kMaxComponentDepth) + " levels");
    ob.state = 1;
    uint64_t tris = ob.idx.size() / 3, placements = 1;
    int height = 1;
    for (size_t i = 0; i < objects_[o].comps.size(); ++i) {
      const uint32_t c = objects_[o].comps[i].object;
      if (!count(c, depth + 1)) return false;
      tris = satAdd(tris, objects_[c].tris);
      placements = satAdd(placements, objects_[c].placements);
      height = std::max(height, objects_[c].height + 1);
    }
    Object& done = objects_[o];
    done.state = 2;
    done.tris = tris;
    done.placements = placements;
    done.height = height;
  }
  if (depth + objects_[o].height - 1 > kMaxComponentDepth)
    return fail("components nested deeper than " + std::to_string(kMaxComponentDepth) + " levels");
  return true;
}

bool Reader::emit(uint32_t o, const Affine& m, std::vector<Tri>* tris) {
  const Object& ob = objects_[o];
  if (!ob.idx.empty()) {
    const Vertex* v = ob.verts.data();
    if (!m.identity()) {
      placed_.resize(ob.verts.size());
      for (size_t i = 0; i < ob.verts.size(); ++i) {
        double p[3];
        m.apply(ob.verts[i].x, ob.verts[i].y, ob.verts[i].z, p);
        Vertex& q = placed_[i];
        q = Vertex{float(p[0]), float(p[1]), float(p[2])};
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
          return fail("object " + std::to_string(ob.id) + " as placed by the build has a corner beyond the number range");
      }
      v = placed_.data();
    }
    const bool mirror = m.det() < 0;
    const uint32_t* idx = ob.idx.data();
    for (size_t t = 0; t + 2 < ob.idx.size(); t += 3) {
      Tri tri{{v[idx[t]], v[idx[t + 1]], v[idx[t + 2]]}};
      if (mirror) std::swap(tri.v[1], tri.v[2]);
      tris->push_back(tri);
    }
  }
  for (const Placement& c : ob.comps)
    if (!emit(c.object, Affine::then(c.m, m), tris)) return false;
  return true;
}

bool Reader::Run(const std::string& path, std::vector<Tri>* tris) {
  if (!open(path)) return false;
  std::string model;
  if (!findModelPart(&model)) return false;
  parts_.push_back(model);
  for (uint32_t p = 0; p < parts_.size(); ++p)
    if (!readModel(p)) return false;
  for (const Object& o : objects_)
    if (!o.defined)
      return fail(parts_[o.part] + " has no object " + std::to_string(o.id) + " (first referenced at line " +
                  std::to_string(o.refLine) + ")");
  uint64_t total = 0, placements = 0;
  for (const Placement& it : items_) {
    if (!count(it.object, 1)) return false;
    total = satAdd(total, objects_[it.object].tris);
    placements = satAdd(placements, objects_[it.object].placements);
  }
  if (total > limits_.maxTriangles)
    return fail("the build places " + (total == UINT64_MAX ? std::string("too many") : std::to_string(total)) +
                " triangles, more than " + std::to_string(limits_.maxTriangles));
  if (placements > kMaxPlacements)
    return fail("the build places objects more than " + std::to_string(kMaxPlacements) + " times");
  if (total == 0) return fail("the build holds no triangles");
  // The parts are no longer needed; the table is made in one piece.
  zip_.reset();
  Affine unit;
  unit.m[0] = unit.m[4] = unit.m[8] = unit_;
  tris->reserve(size_t(total));
  for (const Placement& it : items_)
    if (!emit(it.object, Affine::then(it.m, unit), tris)) return false;
  return true;
}

}  // namespace

bool ReadThreeMF(const std::string& path, std::vector<Tri>* tris, std::string* error, const ThreeMFLimits& limits) {
  tris->clear();
  error->clear();
  bool ok;
  try {
    Reader r(limits, error);
    ok = r.Run(path, tris);
  } catch (const std::bad_alloc&) {
    ok = false;
    *error = "out of memory";
  }
  if (!ok) {
    std::vector<Tri>().swap(*tris);
    if (error->empty()) *error = "unreadable package";
  }
  return ok;
}

}  // namespace plyframe
