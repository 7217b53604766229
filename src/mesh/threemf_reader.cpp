/*
 * Turns a 3MF package into one triangle table in millimetres. Run reads the start part and then
 * the further parts that references name, gathering objects, their components and the build's
 * items. Objects are referred to by index into objects_, so a reference may come before the
 * definition. When all of them are known to be defined, build counts triangles and placements and
 * checks them against the limits before emit walks the same tree and writes corners. The count has
 * to come first, because it is what rules out cycles and excessive nesting for emit's recursion.
 */
#include "mesh/threemf_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal_text.h"
#include "base/xml_stream.h"
#include "mesh/threemf_package.h"

namespace plyframe {

namespace {

constexpr std::string_view kCoreNs = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr std::string_view kProductionNs = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
// Extensions a package may require: read (production) or safely passed over.
constexpr std::string_view kKnownExtensions[] = {
    kCoreNs,
    kProductionNs,
    "http://schemas.microsoft.com/3dmanufacturing/material/2015/02",
    "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07",
    "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02",
};
// Placements of objects (the build's items and every nested component) that
// are worked through, whether or not they hold triangles.
constexpr uint64_t kMaxPlacements = 10'000'000;
// Objects (defined or referenced) and stored references to them (components
// and build items): real models have thousands, not millions.
constexpr size_t kMaxObjects = 1'000'000;
constexpr size_t kMaxReferences = 1'000'000;
// Triangles placed between two looks at the stop request.
constexpr uint64_t kTrianglesPerStopCheck = 1 << 20;

// A 3 x 4 affine transform in the row-vector convention of the format:
// m[0..8] the linear part by rows (m00 m01 m02 m10 ... m22), m[9..11] the
// translation (m30 m31 m32).
struct Affine {
  double m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  static Affine Scale(double s) {
    Affine a;
    a.m[0] = a.m[4] = a.m[8] = s;
    return a;
  }
  // The comparison is exact; emit uses it to read the stored corners directly instead of computing
  // a placed copy.
  bool identity() const {
    static const Affine id;
    return std::equal(std::begin(m), std::end(m), std::begin(id.m));
  }
  // Only the sign matters to emit: a scale of -1 along x alone gives -1, a mirror image.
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
    // The linear parts are multiplied, and the translation of a is sent through the whole of b. If
    // a scales by 10 and b moves x by 5, x = 1 becomes 10 and then 15; the result holds 10 on its
    // diagonal and a translation of 5.
    Affine r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    b.apply(a.m[9], a.m[10], a.m[11], r.m + 9);
    return r;
  }
};

// An object placed inside another object or by the build (not to be
// confused with the frame placement of plyframe/geometry.h).
struct ObjectPlacement {
  uint32_t object = 0;
  Affine m;
};

// Created by the definition or by the first reference, whichever is read first; defined stays
// false until the <object> element itself turns up.
struct Object {
  uint64_t id = 0;
  uint32_t part = 0;
  bool defined = false;
  uint32_t refPart = 0;  // where it is first referenced: part and line
  uint64_t refLine = 0;
  std::vector<Vertex> verts;
  std::vector<uint32_t> idx;  // three corners per triangle
  std::vector<ObjectPlacement> comps;
  // Filled by the count pass.
  uint8_t state = 0;  // 0 not visited, 1 on the path, 2 counted
  int height = 0;     // nesting levels below, itself included
  uint64_t tris = 0;  // triangles it places, saturating
  // Placements made when this object is placed once: itself and everything below it, with or
  // without triangles, saturating.
  uint64_t placements = 0;
};

// A model part: its name and millimetres per model unit.
struct Part {
  std::string name;
  // Stays 1, millimetres, when <model> has no unit attribute.
  double unit = 1;
};

// Nested components multiply, so a sum can pass 64 bits; it then sticks at the maximum instead of
// wrapping to a small number that would pass the limit checks.
uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Folds ASCII letters only; other bytes must be equal.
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

class Reader {
 public:
  Reader(MeshReading& in, Mesh* out)
      : in_(in), out_(*out), package_(in, in.Options().MaxPartBytes), limits_(in.Options()) {}

  bool Run(const std::string& path);

 private:
  enum class Kind : uint8_t { Other, Model, Resources, Object, Mesh, Vertices, Triangles, Components, Build };
  class ModelPart;

  uint32_t partIndex(const std::string& name);
  uint32_t objectRef(uint32_t part, uint64_t id, uint32_t fromPart, uint64_t line);
  bool readModel(uint32_t part);
  bool count(uint32_t o, int depth);
  bool build();
  bool emit(uint32_t o, const Affine& m);

  MeshReading& in_;
  Mesh& out_;
  ThreeMFPackage package_;
  const MeshReadOptions& limits_;
  std::vector<Part> parts_;  // model parts; 0 is the root
  // Grows while parts are read, which can move its elements: keep an index, not a reference,
  // across a call to objectRef.
  std::vector<Object> objects_;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> byId_;
  std::vector<ObjectPlacement> items_;
  // verts_ and trisStored_ run over all parts. trisPlaced_ is no total: emit sets it back to 0 at
  // each look at the stop request.
  uint64_t verts_ = 0, trisStored_ = 0, trisPlaced_ = 0;
  size_t references_ = 0;
  std::vector<Vertex> placed_;  // one placed object's corners, reused
};

// The elements of one model part, as the XML stream reports them.
class Reader::ModelPart {
 public:
  ModelPart(Reader& r, uint32_t part, XmlStream& xml) : r_(r), part_(part), xml_(xml) {}

  void start(std::string_view ns, std::string_view local, const char** atts);
  void end() {
    // start pushes nothing for a root element it refuses, so an end event for that element would
    // find the stack empty.
    if (!stack_.empty()) stack_.pop_back();
  }
  void declare(std::string_view prefix, std::string_view uri) {
    // An empty stack means <model> has not been pushed yet, so only declarations reported ahead of
    // its start event are kept. model needs them there to resolve the required prefixes.
    if (stack_.empty()) rootNamespaces_[std::string(prefix)] = std::string(uri);
  }

 private:
  Kind element(Kind parent, std::string_view local, const char** atts);
  void model(const char** atts);
  void requiredExtensions(std::string_view list);
  void vertex(const char** atts);
  void triangle(const char** atts);
  bool resource(bool core, std::string_view local, const char** atts);
  bool placement(const char** atts, const char* what, ObjectPlacement* out);

  Reader& r_;
  const uint32_t part_;
  XmlStream& xml_;
  std::vector<Kind> stack_;
  uint32_t object_ = 0;  // the object being read, while inside one
  std::map<std::string, std::string> rootNamespaces_;  // declared on <model>
  std::map<uint64_t, uint64_t> resourceLines_;          // resource id -> line of its element
};

void Reader::ModelPart::start(std::string_view ns, std::string_view local, const char** atts) {
  if (xml_.Stopping()) return;
  // An element without a namespace is treated as a core element.
  const bool core = ns.empty() || ns == kCoreNs;
  Kind kind = Kind::Other;
  if (stack_.empty()) {
    if (!core || local != "model") return xml_.Fail("the root element is not a 3MF model");
    kind = Kind::Model;
    model(atts);
  } else if (stack_.back() == Kind::Resources && !resource(core, local, atts)) {
    // Reached only when resource refused the element. An accepted one goes on to the next branch,
    // where element gives a core <object> its kind.
    return;
  } else if (core) {
    // An element of another namespace keeps Other. No branch of element accepts Other as a parent,
    // so its whole subtree is passed over.
    kind = element(stack_.back(), local, atts);
  }
  stack_.push_back(kind);
}

// A core element inside the model; Other for what is passed over.
Reader::Kind Reader::ModelPart::element(Kind parent, std::string_view local, const char** atts) {
  if (parent == Kind::Vertices && local == "vertex") {
    vertex(atts);
  } else if (parent == Kind::Triangles && local == "triangle") {
    triangle(atts);
  } else if (parent == Kind::Components && local == "component") {
    ObjectPlacement p;
    // objects_ is indexed only after placement returns, because placement can add objects and move
    // the vector's storage.
    if (placement(atts, "component", &p)) r_.objects_[object_].comps.push_back(p);
  } else if (parent == Kind::Build && local == "item") {
    ObjectPlacement p;
    // Only the root part's build is placed. Items of other parts are still checked, count as
    // references and can bring in parts and objects, which Run then requires to be defined.
    if (placement(atts, "build item", &p) && part_ == 0) r_.items_.push_back(p);
  } else if (parent == Kind::Model && local == "resources") {
    return Kind::Resources;
  } else if (parent == Kind::Model && local == "build") {
    return Kind::Build;
  } else if (parent == Kind::Resources && local == "object") {
    return Kind::Object;
  } else if (parent == Kind::Object && local == "mesh") {
    return Kind::Mesh;
  } else if (parent == Kind::Object && local == "components") {
    return Kind::Components;
  } else if (parent == Kind::Mesh && local == "vertices") {
    return Kind::Vertices;
  } else if (parent == Kind::Mesh && local == "triangles") {
    return Kind::Triangles;
  }
  return Kind::Other;
}

void Reader::ModelPart::model(const char** atts) {
  if (const char* unit = XmlStream::Attr(atts, "unit")) {
    static const std::pair<std::string_view, double> kUnits[] = {
        {"micron", 0.001}, {"millimeter", 1}, {"centimeter", 10}, {"inch", 25.4}, {"foot", 304.8}, {"meter", 1000}};
    // Unit names are matched case-sensitively, after trimming.
    auto u = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& p) { return p.first == TrimXml(unit); });
    if (u == std::end(kUnits)) return xml_.Fail("unknown unit " + Quoted(unit));
    r_.parts_[part_].unit = u->second;
  }
  if (const char* req = XmlStream::Attr(atts, "requiredextensions")) requiredExtensions(req);
}

void Reader::ModelPart::requiredExtensions(std::string_view list) {
  for (;;) {
    list = TrimXml(list);
    if (list.empty()) return;
    size_t e = 0;
    while (e < list.size() && !IsXmlBlank(list[e])) ++e;
    const std::string prefix(list.substr(0, e));
    list.remove_prefix(e);
    // The list holds prefixes, which each file chooses freely, so the namespace behind the prefix
    // is what gets compared with the known ones.
    auto ns = rootNamespaces_.find(prefix);
    if (ns == rootNamespaces_.end())
      return xml_.Fail("required extension prefix " + Quoted(prefix) + " is not declared");
    if (std::find(std::begin(kKnownExtensions), std::end(kKnownExtensions), ns->second) == std::end(kKnownExtensions))
      return xml_.Fail("required extension " + Quoted(prefix) + " (" + ns->second + ") is not supported");
  }
}

void Reader::ModelPart::vertex(const char** atts) {
  float c[3];
  static const char* kAxes[] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    const char* v = XmlStream::Attr(atts, kAxes[a]);
    if (!v) return xml_.Fail(std::string("vertex without ") + kAxes[a]);
    DecimalResult res = ParseDecimal(TrimXml(v), &c[a]);
    if (res != DecimalResult::Ok)
      return xml_.Fail(std::string("vertex ") + kAxes[a] + " " + Quoted(v) +
                       (res == DecimalResult::NotFinite ? " is not a finite number" : " is not a number"));
  }
  // Counted before storing and across all parts: with a limit of 3 the fourth vertex is refused
  // and not stored.
  if (++r_.verts_ > r_.limits_.MaxVertices)
    return xml_.Fail("more than " + std::to_string(r_.limits_.MaxVertices) + " vertices");
  r_.objects_[object_].verts.push_back(Vertex{c[0], c[1], c[2]});
}

void Reader::ModelPart::triangle(const char** atts) {
  Object& o = r_.objects_[object_];
  static const char* kCorners[] = {"v1", "v2", "v3"};
  for (int a = 0; a < 3; ++a) {
    const char* v = XmlStream::Attr(atts, kCorners[a]);
    uint64_t i = 0;
    if (!v || !ParseUnsigned(TrimXml(v), &i))
      return xml_.Fail(std::string("triangle ") + kCorners[a] + (v ? " " + Quoted(v) + " is not an index" : " is missing"));
    // Checked against the vertices read so far, so an object's vertices must come before its
    // triangles. emit relies on this check and indexes the corners without one of its own.
    if (i >= o.verts.size())
      return xml_.Fail("triangle index " + std::to_string(i) + " is out of range (object " + std::to_string(o.id) +
                       " has " + std::to_string(o.verts.size()) + " vertices)");
    o.idx.push_back(uint32_t(i));
  }
  // Limits what is stored, each object once; build checks separately how many triangles the
  // placements add up to.
  if (++r_.trisStored_ > r_.limits_.MaxTriangles)
    return xml_.Fail("more than " + std::to_string(r_.limits_.MaxTriangles) + " triangles");
}

// A child of <resources>, of any namespace: its id must be new in the part.
// False when refused.  An object becomes the one being read.
bool Reader::ModelPart::resource(bool core, std::string_view local, const char** atts) {
  const char* idText = XmlStream::Attr(atts, "id");
  const bool object = core && local == "object";
  uint64_t id = 0;
  if (!idText || !ParseUnsigned(TrimXml(idText), &id)) {
    if (object) xml_.Fail("object without a valid id" + (idText ? " (" + Quoted(idText) + ")" : std::string()));
    return !object;  // other resources without a usable id are passed over
  }
  const uint64_t line = xml_.Line();
  // An id seen before keeps its first line, which the messages below report.
  auto [seen, fresh] = resourceLines_.try_emplace(id, line);
  if (!object) {
    if (!fresh) xml_.Fail("resource id " + std::to_string(id) + " is used twice (first at line " +
                          std::to_string(seen->second) + ")");
    return fresh;
  }
  // Checked before objectRef, which may add an object.
  if (r_.objects_.size() >= kMaxObjects) {
    xml_.Fail("more than " + std::to_string(kMaxObjects) + " objects");
    return false;
  }
  // If a component or build item has already named this object, objectRef returns the entry made
  // then, and the definition fills it in.
  object_ = r_.objectRef(part_, id, part_, line);
  // An entry that is not fresh also covers an id taken earlier in this part by another kind of
  // resource.
  if (r_.objects_[object_].defined || !fresh) {
    xml_.Fail("object " + std::to_string(id) + " is defined twice" +
              (fresh ? std::string() : " (first at line " + std::to_string(seen->second) + ")"));
    return false;
  }
  r_.objects_[object_].defined = true;
  return true;
}

// objectid, the production extension's path, transform.
bool Reader::ModelPart::placement(const char** atts, const char* what, ObjectPlacement* out) {
  // Both limits are tested before anything is added, so objectRef below cannot take the table past
  // kMaxObjects.
  if (++r_.references_ > kMaxReferences || r_.objects_.size() >= kMaxObjects) {
    xml_.Fail("more than " + std::to_string(kMaxReferences) + " components and build items, or " +
              std::to_string(kMaxObjects) + " objects");
    return false;
  }
  const char* oid = XmlStream::Attr(atts, "objectid");
  uint64_t id = 0;
  if (!oid || !ParseUnsigned(TrimXml(oid), &id)) {
    xml_.Fail(std::string(what) + " without a valid objectid" + (oid ? " (" + Quoted(oid) + ")" : ""));
    return false;
  }
  uint32_t part = part_;
  if (const char* path = XmlStream::Attr(atts, kProductionNs, "path")) {
    std::string name;
    if (!ResolvePartName(path, &name)) {
      xml_.Fail(std::string(what) + " path " + Quoted(path) + " names no part inside the package");
      return false;
    }
    // A part not named before is appended to parts_, and that is what makes Run read it later.
    // Without a path the object is looked for in the current part.
    part = r_.partIndex(name);
  }
  out->object = r_.objectRef(part, id, part_, xml_.Line());
  out->m = Affine();
  const char* t = XmlStream::Attr(atts, "transform");
  if (!t) return true;
  std::string_view s = t;
  int n = 0;
  // n counts the numbers taken. Eleven numbers leave the loop with n = 11 and are refused; with a
  // thirteenth the loop stops at n = 12 before writing past the array, and the text left in s
  // causes the refusal. An empty attribute gives n = 0 and is refused as well.
  for (;; ++n) {
    s = TrimXml(s);
    if (s.empty()) break;
    size_t e = 0;
    while (e < s.size() && !IsXmlBlank(s[e])) ++e;
    if (n == 12 || ParseDecimal(s.substr(0, e), &out->m.m[n]) != DecimalResult::Ok) break;
    s.remove_prefix(e);
  }
  if (n == 12 && s.empty()) return true;
  xml_.Fail(std::string(what) + " transform " + Quoted(t) + " is not twelve finite numbers");
  return false;
}

uint32_t Reader::partIndex(const std::string& name) {
  // Names differing only in ASCII case are one part, in line with the package's lookup; otherwise
  // the same part would be read twice under two indexes.
  for (size_t i = 0; i < parts_.size(); ++i)
    if (sameLower(parts_[i].name, name)) return uint32_t(i);
  parts_.push_back(Part{name});
  return uint32_t(parts_.size() - 1);
}

uint32_t Reader::objectRef(uint32_t part, uint64_t id, uint32_t fromPart, uint64_t line) {
  // The current size is the index the new object gets from the emplace_back below, so the two
  // steps must stay together. For a known pair nothing changes, and the first reference stays on
  // record for the message in Run.
  auto [it, fresh] = byId_.try_emplace({part, id}, uint32_t(objects_.size()));
  if (fresh) {
    objects_.emplace_back();
    objects_.back().id = id;
    objects_.back().part = part;
    objects_.back().refPart = fromPart;
    objects_.back().refLine = line;
  }
  return it->second;
}

bool Reader::readModel(uint32_t part) {
  // The stream needs its callbacks first and ModelPart needs the stream, so the callbacks go
  // through this pointer, which is set before Stream delivers any event.
  ModelPart* model = nullptr;
  XmlStream xml([&](std::string_view ns, std::string_view local, const char** atts) { model->start(ns, local, atts); },
                [&](std::string_view, std::string_view) { model->end(); });
  ModelPart reading(*this, part, xml);
  model = &reading;
  xml.OnNamespace([&](std::string_view prefix, std::string_view uri) { model->declare(prefix, uri); });
  const std::string name = parts_[part].name;  // parts_ may grow while reading
  return package_.Stream(name, xml);
}

// Depth-first walk that works out each object's totals once and reuses them. If eleven objects
// form a chain, each holding the next one twice, the last is placed 1024 times, yet only eleven
// objects are walked.
bool Reader::count(uint32_t o, int depth) {
  Object& ob = objects_[o];
  // State 1 means the object is still being walked further up the call chain. If 1 holds 2 and 2
  // holds 1, the second visit to 1 ends here.
  if (ob.state == 1) return in_.Refuse("object " + std::to_string(ob.id) + " contains itself through its components");
  if (ob.state == 0) {
    // Bounds the recursion itself, before the height of this object is known.
    if (depth > kMaxComponentDepth)
      return in_.Refuse("components nested deeper than " + std::to_string(kMaxComponentDepth) + " levels");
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
  // An object counted earlier may now be reached at a greater depth, so its known height is tested
  // again: height 3 at depth 4 reaches down to level 4 + 3 - 1 = 6.
  if (depth + objects_[o].height - 1 > kMaxComponentDepth)
    return in_.Refuse("components nested deeper than " + std::to_string(kMaxComponentDepth) + " levels");
  return true;
}

// Places object o with m (object coordinates in its part's units to the
// root part's units) into the table.
bool Reader::emit(uint32_t o, const Affine& m) {
  const Object& ob = objects_[o];
  if (!ob.idx.empty()) {
    // Adds the whole object at once, so the stop request is looked at between objects, not within
    // one.
    if ((trisPlaced_ += ob.idx.size() / 3) >= kTrianglesPerStopCheck) {
      trisPlaced_ = 0;
      if (in_.StopRequested()) return in_.Stopped();
    }
    const Vertex* v = ob.verts.data();
    if (!m.identity()) {
      // The buffer is shared by all emit calls. That works because this object's triangles are
      // finished before the recursion into its components overwrites it.
      placed_.resize(ob.verts.size());
      for (size_t i = 0; i < ob.verts.size(); ++i) {
        double p[3];
        m.apply(ob.verts[i].x, ob.verts[i].y, ob.verts[i].z, p);
        Vertex& q = placed_[i];
        q = Vertex{float(p[0]), float(p[1]), float(p[2])};
        // Tested after narrowing, so a coordinate that fits a double but not a float is refused
        // too. Corners that no triangle uses are tested as well.
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
          return in_.Refuse("object " + std::to_string(ob.id) + " as placed by the build has a corner beyond the number range");
      }
      v = placed_.data();
    }
    const bool mirror = m.det() < 0;
    const uint32_t* idx = ob.idx.data();
    for (size_t t = 0; t + 2 < ob.idx.size(); t += 3) {
      Tri tri{{v[idx[t]], v[idx[t + 1]], v[idx[t + 2]]}};
      // Mirroring reverses the order in which corners run around a triangle; swapping two of them
      // restores it, so the facing stays the same.
      if (mirror) std::swap(tri.v[1], tri.v[2]);
      // The extent is widened in an information-only run too; only the table is left empty then.
      for (const Vertex& c : tri.v) BoundriesUpdate(out_.boundry, c.x, c.y, c.z);
      if (!in_.InfoOnly()) out_.tris.push_back(tri);
    }
  }
  for (const ObjectPlacement& c : ob.comps) {
    // A component's transform is in the units of its object's part, and so
    // are the coordinates it places the child at.
    const double ratio = parts_[objects_[c.object].part].unit / parts_[ob.part].unit;
    // The child is first scaled into the parent part's units: with a child in inches and a parent
    // in millimetres the ratio is 25.4, so a corner at 2 becomes 50.8 before the component's
    // transform applies.
    const Affine child = ratio == 1 ? c.m : Affine::then(Affine::Scale(ratio), c.m);
    if (!emit(c.object, Affine::then(child, m))) return false;
  }
  return true;
}

// Counts what the build places, then places it.
bool Reader::build() {
  uint64_t total = 0, placements = 0;
  for (const ObjectPlacement& it : items_) {
    // Items start at depth 1. An object used by several items is walked once, but its totals are
    // added for each of them.
    if (!count(it.object, 1)) return false;
    total = satAdd(total, objects_[it.object].tris);
    placements = satAdd(placements, objects_[it.object].placements);
  }
  if (total > limits_.MaxTriangles)
    return in_.Refuse("the build places " + (total == UINT64_MAX ? std::string("too many") : std::to_string(total)) +
                      " triangles, more than " + std::to_string(limits_.MaxTriangles));
  if (placements > kMaxPlacements)
    return in_.Refuse("the build places objects more than " + std::to_string(kMaxPlacements) + " times");
  if (total == 0) return in_.Refuse("the build holds no triangles");
  if (!in_.InfoOnly()) {
    // The exact total is known by now, so the memory check and the reservation come before the
    // first triangle is written.
    if (!in_.TableFits(total)) return false;
    out_.tris.reserve(size_t(total));
  }
  out_.triCount = uint32_t(total);
  // Object coordinates go to root units; the root's unit scale comes last.
  const double rootUnit = parts_[0].unit;
  const Affine unit = Affine::Scale(rootUnit);
  for (const ObjectPlacement& it : items_) {
    const double ratio = parts_[objects_[it.object].part].unit / rootUnit;
    // Example: root in centimetres, object in inches, ratio 25.4 / 10 = 2.54. A corner at 1
    // becomes 2.54, an item translation of 3 makes it 5.54, and the root unit of 10 gives 55.4
    // millimetres.
    const Affine item = ratio == 1 ? it.m : Affine::then(Affine::Scale(ratio), it.m);
    if (!emit(it.object, Affine::then(item, unit))) return false;
  }
  return true;
}

bool Reader::Run(const std::string& path) {
  if (!package_.Open(path)) return false;
  std::string model;
  if (!package_.StartPart(&model)) return false;
  parts_.push_back(Part{model});
  // The size is read anew each time round, because readModel can append parts. Each part is read
  // once, under its own index.
  for (uint32_t p = 0; p < parts_.size(); ++p) {
    if (in_.StopRequested()) return in_.Stopped();
    if (!readModel(p)) return false;
  }
  // Can only be decided after the last part, since a reference may point to an object in a part
  // read later. It applies to all referenced objects, including those the build does not place.
  for (const Object& o : objects_)
    if (!o.defined)
      return in_.Refuse(parts_[o.part].name + " has no object " + std::to_string(o.id) + " (first referenced at " +
                        parts_[o.refPart].name + " line " + std::to_string(o.refLine) + ")");
  // The parts are no longer needed; the table is made in one piece.
  package_.Close();
  return build();
}

}  // namespace

bool ReadThreeMF(MeshReading& in, const std::string& path, Mesh* out) { return Reader(in, out).Run(path); }

}  // namespace plyframe
