// 3MF packages into the triangle table: units, transforms, components, the
// build, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slice/stl_fixture.h"
#include "support/support.h"
#include "mesh/threemf_fixture.h"

namespace plyframe::test {
namespace {

// Reads a package through ReadMesh.
bool ReadThreeMF(const std::string& path, std::vector<Tri>* tris, std::string* err, const MeshReadOptions& o = {}) {
  // The triangles are moved out whether or not the read worked, so a refusal test can check that
  // nothing was left in the mesh. The caller's vector is replaced, not appended to.
  Mesh m;
  const bool ok = ReadMesh(MeshFormat::ThreeMF, path, o, &m, err);
  *tris = std::move(m.tris);
  return ok;
}

// A unit cube from the origin, 12 triangles.
std::string Cube(int id) { return MeshObject(id, Box(0, 0, 0, 1, 1, 1)); }
// An empty transform leaves the attribute out altogether, which puts the reader's default
// placement under test instead of a written identity. Comp does the same for components.
std::string Item(int id, const std::string& transform = "") {
  return "<item objectid=\"" + std::to_string(id) + "\"" +
         (transform.empty() ? "" : " transform=\"" + transform + "\"") + "/>";
}
std::string Build(const std::string& items) { return "<build>" + items + "</build>\n"; }
std::string Resources(const std::string& objects) { return "<resources>" + objects + "</resources>\n"; }
// Makes an object that has components in place of a mesh. The ids inside comps refer to objects of
// the same model part, unless the component text carries a path of its own, as the production
// cases below do.
std::string Components(int id, const std::string& comps) {
  return "<object id=\"" + std::to_string(id) + "\"><components>" + comps + "</components></object>";
}
std::string Comp(int id, const std::string& transform = "") {
  return "<component objectid=\"" + std::to_string(id) + "\"" +
         (transform.empty() ? "" : " transform=\"" + transform + "\"") + "/>";
}

// These are the first nine of a transform's twelve numbers, so callers append the translation.
// With " 10 20 30" the corner (1, 1, 1) goes to (-1 + 10, 1 + 20, 1 + 30) = (9, 21, 31), and the
// unit cube fills x 9..10, y 20..21, z 30..31.
const std::string kRotZ90 = "0 1 0 -1 0 0 0 0 1";  // x' = -y, y' = x

struct Extent {
  float x0, x1, y0, y1, z0, z1;
};
// The bounds start inside out so that the first corner replaces them all. With no triangles they
// stay at 1e30 and -1e30, so check that the list has triangles before trusting the result.
Extent Measure(const std::vector<Tri>& tris) {
  Extent e{1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f};
  for (const Tri& t : tris)
    for (const Vertex& v : t.v) {
      e.x0 = std::min(e.x0, v.x), e.x1 = std::max(e.x1, v.x);
      e.y0 = std::min(e.y0, v.y), e.y1 = std::max(e.y1, v.y);
      e.z0 = std::min(e.z0, v.z), e.z1 = std::max(e.z1, v.z);
    }
  return e;
}

// One row of the Documents table. A tris of 0 selects the refusal checks, which look at error and
// ignore extent; other values select the extent checks, which ignore error. The limits come last
// with a default, so rows that need no special limit can omit them.
struct Case {
  const char* name;
  ZipParts parts;
  size_t tris;         // expected triangles (0: refused)
  Extent extent;       // expected extent when read
  std::string error;   // expected part of the reason when refused
  MeshReadOptions limits = {};
};

std::string Doc(const std::string& objects, const std::string& items, const std::string& attrs = "unit=\"millimeter\"") {
  return Model(Resources(objects) + Build(items), attrs);
}

TEST(ThreeMFReader, Documents) {
  MeshReadOptions small;
  // A cube has 12 triangles, so one placement fits under 20 and two placements, 24, do not. The
  // refusal must therefore count what the build places, not what the objects define.
  small.MaxTriangles = 20;
  MeshReadOptions fewBytes;
  fewBytes.MaxPartBytes = 1000;
  // Object 40 reaches the cube through 39 component steps, well past the limit of 32 that the
  // expected message names. Each object refers to the one before it, so the chain has no cycle
  // that could be reported instead.
  std::string deep = Cube(1);
  for (int i = 2; i <= 40; ++i) deep += Components(i, Comp(i - 1));
  // This chain has 19 component steps, each moving the cube up by 1, so the result lies at z
  // 19..20. A step that was skipped or applied twice would show in the extent.
  std::string shallow = Cube(1);
  for (int i = 2; i <= 20; ++i) shallow += Components(i, Comp(i - 1, "1 0 0 0 1 0 0 0 1 0 0 1"));
  // The component's path writes the blank as %20 while the archive entry added below has a real
  // blank, so the part is found only if the path is unescaped first. The item's shift of 7 puts
  // the cube at z 7..8.
  ZipParts production = Package(Model(
      Resources(Components(5, "<component p:path=\"/3D/Objects/cube%20a.model\" objectid=\"1\"/>")) +
          Build(Item(5, "1 0 0 0 1 0 0 0 1 0 0 7")),
      "unit=\"millimeter\" xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\""));
  // This part has an empty build. Its object reaches the result through the component in the root
  // part, and the root's build decides the placement.
  production.push_back({"3D/Objects/cube a.model", Doc(Cube(1), "")});
  // Each model part has its own unit (an object keeps its size wherever it
  // is placed from); transforms are in the units of the part that holds them.
  const std::string prodNs = "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"";
  // The cube's corners are in inches and so grow to 25.4 mm, while the item's shift of 7 is in the
  // root's millimetres. The expected z range is therefore 7..32.4; scaling the shift as well would
  // start it at 177.8.
  ZipParts inchPart = Package(Model(
      Resources(Components(5, "<component p:path=\"/3D/inch.model\" objectid=\"1\"/>")) +
          Build(Item(5, "1 0 0 0 1 0 0 0 1 0 0 7")),
      "unit=\"millimeter\" " + prodNs));
  inchPart.push_back({"3D/inch.model", Doc(Cube(1), "", "unit=\"inch\"")});
  // The reverse mix, with the path on the build item instead of a component. The shift of 1 is in
  // inches and becomes 25.4 mm, but the cube keeps its 1 mm size, which gives z 25.4..26.4.
  ZipParts inchRoot = Package(Model(
      Resources("") + Build("<item p:path=\"/3D/mm.model\" objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 1\"/>"),
      "unit=\"inch\" " + prodNs));
  inchRoot.push_back({"3D/mm.model", Doc(Cube(1), "")});
  const std::string ext = "http://schemas.microsoft.com/3dmanufacturing/";
  // The leading blank and the double blank are deliberate: the prefix list must be split at runs
  // of white space without yielding empty prefixes. Each prefix is declared on the same tag,
  // because an undeclared one is refused in a case of its own.
  const std::string readOrPassed = "requiredextensions=\" m p  s b\" xmlns:m=\"" + ext + "material/2015/02\" xmlns:p=\"" +
                                   ext + "production/2015/06\" xmlns:s=\"" + ext + "slice/2015/07\" xmlns:b=\"" + ext +
                                   "beamlattice/2017/02\"";
  const std::string modelRel = "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"";
  auto relsOf = [&](const std::string& root, const std::string& attrs) {
    return "<?xml version=\"1.0\"?>\n<" + root + " xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"r\" " + modelRel + " " + attrs + "/></" + root + ">";
  };

  // Accepted documents come first, then refusals. Extents are in millimetres after all transforms.
  // In the component case the inner transform doubles x and adds 5, giving x 5..7 and y 0..1; the
  // item's quarter turn then gives x -1..0 and y 5..7. Applying the two in the other order would
  // give x 3..5. In the case with several items, object 2 holds two cubes and object 1 is placed
  // once more, so 24 + 12 = 36 triangles.
  std::vector<Case> cases = {
      {"millimetres, no transform", Package(Doc(Cube(1), Item(1))), 12, {0, 1, 0, 1, 0, 1}, ""},
      {"unit given on the model: inch", Package(Doc(Cube(1), Item(1), "unit=\"inch\"")), 12,
       {0, 25.4f, 0, 25.4f, 0, 25.4f}, ""},
      {"micron, the default unit being millimetre", Package(Doc(Cube(1), Item(1), "unit=\"micron\"")), 12,
       {0, 0.001f, 0, 0.001f, 0, 0.001f}, ""},
      {"no unit: millimetres", Package(Doc(Cube(1), Item(1), "")), 12, {0, 1, 0, 1, 0, 1}, ""},
      {"item transform: rotation and translation in row-vector form",
       Package(Doc(Cube(1), Item(1, kRotZ90 + " 10 20 30"))), 12, {9, 10, 20, 21, 30, 31}, ""},
      {"component inside, then the item's transform",
       Package(Doc(Cube(1) + Components(2, Comp(1, "2 0 0 0 1 0 0 0 1 5 0 0")), Item(2, kRotZ90 + " 0 0 0"))),
       12, {-1, 0, 5, 7, 0, 1}, ""},
      {"several items and an object's own triangles plus components",
       Package(Doc(Cube(1) + Components(2, Comp(1) + Comp(1, "1 0 0 0 1 0 0 0 1 3 0 0")),
                   Item(2) + Item(1, "1 0 0 0 1 0 0 0 1 0 4 0"))),
       36, {0, 4, 0, 5, 0, 1}, ""},
      {"nesting within the depth limit", Package(Doc(shallow, Item(20))), 12, {0, 1, 0, 1, 19, 20}, ""},
      {"elements of other namespaces are passed over",
       Package(Model("<resources><m:basematerials xmlns:m=\"urn:materials\" id=\"9\"><m:base name=\"r\"/>"
                     "</m:basematerials><s:slicestack xmlns:s=\"urn:slice\" id=\"8\"><s:slice ztop=\"1\"><s:vertices>"
                     "<s:vertex x=\"99\" y=\"99\"/></s:vertices></s:slice></s:slicestack>" +
                     Cube(1) + "</resources>" + Build(Item(1)))),
       12, {0, 1, 0, 1, 0, 1}, ""},
      {"model part in another part of the package, named in any case",
       {{"_rels/.rels", Rels("/3D/Other.MODEL")}, {"3d/other.model", Doc(Cube(1), Item(1))}}, 12,
       {0, 1, 0, 1, 0, 1}, ""},
      {"object in a second model part (production path)", production, 12, {0, 1, 0, 1, 7, 8}, ""},
      {"a part in inches placed from a part in millimetres", inchPart, 12, {0, 25.4f, 0, 25.4f, 7, 32.4f}, ""},
      {"a part in millimetres placed from a part in inches", inchRoot, 12, {0, 1, 0, 1, 25.4f, 26.4f}, ""},
      {"required extensions that are read or safely passed over", Package(Doc(Cube(1), Item(1), readOrPassed)), 12,
       {0, 1, 0, 1, 0, 1}, ""},
      // Refusals.
      {"no relationship to a model", Package(Doc(Cube(1), Item(1)), "<Relationships/>"), 0, {}, "names no 3D model part"},
      {"no relationships at all", {{"3D/3dmodel.model", Doc(Cube(1), Item(1))}}, 0, {}, "has no part '_rels/.rels'"},
      {"relationship to a missing part", Package(Doc(Cube(1), Item(1)), Rels("/3D/missing.model")), 0, {},
       "has no part '3D/missing.model'"},
      {"triangle index beyond the vertices",
       Package(Doc("<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
                   "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices>\n<triangles><triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"
                   "</triangles></mesh></object>",
                   Item(1))),
       0, {}, "line 4: triangle index 3 is out of range (object 1 has 3 vertices)"},
      {"vertex not a finite number",
       Package(Doc("<object id=\"1\"><mesh><vertices><vertex x=\"nan\" y=\"0\" z=\"0\"/></vertices></mesh></object>",
                   Item(1))),
       0, {}, "vertex x 'nan' is not a finite number"},
      {"vertex beyond single precision",
       Package(Doc("<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"1e39\" z=\"0\"/></vertices></mesh></object>",
                   Item(1))),
       0, {}, "vertex y '1e39' is not a finite number"},
      {"vertex coordinate not a number",
       Package(Doc("<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"1,5\" z=\"0\"/></vertices></mesh></object>",
                   Item(1))),
       0, {}, "vertex y '1,5' is not a number"},
      {"transform of eleven numbers", Package(Doc(Cube(1), Item(1, "1 0 0 0 1 0 0 0 1 0 0"))), 0, {},
       "is not twelve finite numbers"},
      {"transform placing corners beyond single precision", Package(Doc(Cube(1), Item(1, "1e300 0 0 0 1 0 0 0 1 0 0 0"))),
       0, {}, "beyond the number range"},
      {"item naming no object", Package(Doc(Cube(1), Item(7))), 0, {},
       "3D/3dmodel.model has no object 7 (first referenced at 3D/3dmodel.model line "},
      {"a required extension that is not read",
       Package(Doc(Cube(1), Item(1), "requiredextensions=\"v\" xmlns:v=\"" + ext + "volumetric/2018/11\"")), 0, {},
       "3D/3dmodel.model line 2: required extension 'v' (" + ext + "volumetric/2018/11) is not supported"},
      {"a required extension of an undeclared prefix", Package(Doc(Cube(1), Item(1), "requiredextensions=\"m\"")), 0,
       {}, "3D/3dmodel.model line 2: required extension prefix 'm' is not declared"},
      {"a material and an object with one id", Package(Doc("<basematerials id=\"1\"/>" + Cube(1), Item(1))), 0, {},
       "3D/3dmodel.model line 3: object 1 is defined twice (first at line 3)"},
      {"two resources of other kinds with one id",
       Package(Doc("<basematerials id=\"2\"/>\n<m:colorgroup xmlns:m=\"" + ext + "material/2015/02\" id=\"2\"/>" + Cube(1),
                   Item(1))),
       0, {}, "3D/3dmodel.model line 4: resource id 2 is used twice (first at line 3)"},
      {"a start part outside the package", Package(Doc(Cube(1), Item(1)), Rels("/../3D/3dmodel.model")), 0, {},
       "_rels/.rels line 2: the start part '/../3D/3dmodel.model' lies outside the package"},
      {"a start part at another address", Package(Doc(Cube(1), Item(1)), Rels("http://example.com/3D/3dmodel.model")),
       0, {}, "lies outside the package"},
      {"an external start part", Package(Doc(Cube(1), Item(1)), relsOf("Relationships", "Target=\"/3D/3dmodel.model\" TargetMode=\"External\"")),
       0, {}, "_rels/.rels line 2: the start part '/3D/3dmodel.model' lies outside the package"},
      {"a relationships part without <Relationships>", Package(Doc(Cube(1), Item(1)), relsOf("Rels", "Target=\"/3D/3dmodel.model\"")),
       0, {}, "_rels/.rels line 2: the root element is not <Relationships>"},
      {"component cycle", Package(Doc(Components(1, Comp(2)) + Components(2, Comp(1)), Item(1))), 0, {},
       "contains itself"},
      {"nesting beyond the depth limit", Package(Doc(deep, Item(40))), 0, {}, "nested deeper than 32"},
      {"empty build", Package(Doc(Cube(1), "")), 0, {}, "the build holds no triangles"},
      {"not well-formed", Package(Model(Resources(Cube(1)) + "<build><item objectid=\"1\"></build>")), 0, {},
       "mismatched tag"},
      {"document type declaration (entity expansion)",
       Package("<?xml version=\"1.0\"?><!DOCTYPE model [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
               "<model>&b;</model>"),
       0, {}, "line 1: document type declarations are not allowed"},
      {"start tag larger than the parser may hold",
       Package(Model("<resources><object id=\"1\" name=\"" + std::string(size_t{80} << 20, 'x') + "\"/></resources>")),
       0, {}, "document needs more parser memory than allowed"},
      {"root element of another kind", Package("<svg/>"), 0, {}, "root element is not a 3MF model"},
      {"unknown unit", Package(Doc(Cube(1), Item(1), "unit=\"furlong\"")), 0, {}, "unknown unit 'furlong'"},
      {"object defined twice", Package(Doc(Cube(1) + Cube(1), Item(1))), 0, {}, "object 1 is defined twice"},
      {"build places more triangles than allowed", Package(Doc(Cube(1), Item(1) + Item(1))), 0, {},
       "places 24 triangles, more than 20", small},
      {"part larger than allowed", Package(Doc(Cube(1), Item(1))), 0, {}, "bytes decompressed, more than the",
       fewBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The ASSERT checks leave the whole test, so a failure here or in reading an accepted document
    // means that the later rows are not run. The EXPECT checks let the loop go on.
    ASSERT_TRUE(WriteZip(dir / "m.3mf", c.parts));
    std::vector<Tri> tris;
    std::string err;
    const bool ok = ReadThreeMF((dir / "m.3mf").string(), &tris, &err, c.limits);
    // A refusal must leave no triangles behind, not even those read before the fault was found.
    // The reason is matched as a substring, so a row can name just the part of the message that
    // matters to it.
    if (c.tris == 0) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(tris.empty());
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(tris.size(), c.tris);
    Extent e = Measure(tris);
    // EXPECT_FLOAT_EQ allows a few units in the last place, which the inch cases need: 25.4 has no
    // exact binary form, and sums such as 7 + 25.4 are rounded again.
    EXPECT_FLOAT_EQ(e.x0, c.extent.x0);
    EXPECT_FLOAT_EQ(e.x1, c.extent.x1);
    EXPECT_FLOAT_EQ(e.y0, c.extent.y0);
    EXPECT_FLOAT_EQ(e.y1, c.extent.y1);
    EXPECT_FLOAT_EQ(e.z0, c.extent.z0);
    EXPECT_FLOAT_EQ(e.z1, c.extent.z1);
  }
}

// A mirroring transform keeps facets facing outwards: the triangle's corners
// are swapped, so its normal still points up.
TEST(ThreeMFReader, MirrorKeepsFacetsFacingOutwards) {
  // Seen from above, the corners run counter-clockwise, so the facet's normal points to +z before
  // the transform is applied.
  std::vector<Tri> up = {T({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  TempDir dir;
  ASSERT_TRUE(WriteZip(dir / "m.3mf", Package(Doc(MeshObject(1, up), Item(1, "-1 0 0 0 1 0 0 0 1 0 0 0")))));
  std::vector<Tri> tris;
  std::string err;
  ASSERT_TRUE(ReadThreeMF((dir / "m.3mf").string(), &tris, &err)) << err;
  ASSERT_EQ(tris.size(), 1u);
  const Vertex &a = tris[0].v[0], &b = tris[0].v[1], &c = tris[0].v[2];
  // This is the z part of the facet's cross product. Negating x alone would leave corners (0, 0),
  // (-1, 0), (0, 1) and give -1; with two corners swapped it is +1. The check does not depend on
  // which two corners the reader swaps.
  EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0);
  // Confirms that the mirroring took place, since a reader that ignored the transform would pass
  // the normal check too.
  EXPECT_EQ(Measure(tris).x0, -1);
}

TEST(ThreeMFReader, SecondStartPartIsAWarningAndTheFirstIsUsed) {
  ZipParts parts = Package(Doc(Cube(1), Item(1)),
                           "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                           "relationships\">\n<Relationship Id=\"a\" Target=\"/3D/3dmodel.model\" Type=\"http://schemas."
                           "microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n<Relationship Id=\"b\" Target=\"3D/./two.model\" "
                           "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>");
  // The second model places its cube twice, so the triangle count tells which part was read: 12
  // for the first, 24 for the second, 36 for both.
  parts.push_back({"3D/two.model", Doc(Cube(1), Item(1) + Item(1))});
  TempDir dir;
  ASSERT_TRUE(WriteZip(dir / "m.3mf", parts));
  // Messages captured earlier are dropped so that the count of one below covers this read alone.
  LogCapture::Clear();
  std::vector<Tri> tris;
  std::string err;
  ASSERT_TRUE(ReadThreeMF((dir / "m.3mf").string(), &tris, &err)) << err;
  EXPECT_EQ(tris.size(), 12u);
  const auto warnings =
      LogCapture::With("_rels/.rels line 4: a second start part '3D/two.model' is passed over; '3D/3dmodel.model' is used");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"module\":\"3MF\",\"level\":\"Warning\""), std::string::npos) << warnings[0];
}

TEST(ThreeMFReader, DamagedPackages) {
  TempDir dir;
  ASSERT_TRUE(WriteZip(dir / "m.3mf", Package(Doc(Cube(1), Item(1)))));
  const std::string whole = ReadFile(dir / "m.3mf");
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not a ZIP", "solid cube\n"},
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"missing file", ""},
  };
  // The model's compressed bytes damaged, the archive's directory intact.
  {
    // The first match is taken as the name in the entry's local header. The name is 16 characters
    // long, so at points just behind it, where the extra field, if there is one, and the
    // compressed data follow.
    const size_t at = whole.find("3D/3dmodel.model") + 16;
    for (size_t k : {size_t{8}, size_t{40}}) {
      SCOPED_TRACE(k);
      std::string bad = whole;
      // XOR with a non-zero value changes each of the 24 bytes whatever it held. The two offsets
      // damage the stream near its start and further in.
      for (size_t i = at + k; i < at + k + 24 && i < bad.size(); ++i) bad[i] = char(bad[i] ^ 0x5A);
      WriteFile(dir / "bad.3mf", bad);
      std::vector<Tri> tris;
      std::string err;
      EXPECT_FALSE(ReadThreeMF((dir / "bad.3mf").string(), &tris, &err));
      // The message must begin with the part's name. One that began with "open" would mean that
      // the archive itself was rejected and the inflating was never tried.
      EXPECT_EQ(err.find("3D/3dmodel.model"), 0u) << err;
    }
  }
  // A declared size far below the real one: the bytes are counted as they
  // are inflated.
  {
    std::string lying = whole;
    // The name appears again in the central directory, behind the local entries, so the second
    // match is the directory's copy.
    const size_t local = lying.find("3D/3dmodel.model"), central = lying.find("3D/3dmodel.model", local + 1);
    ASSERT_NE(central, std::string::npos);
    // Both headers hold the uncompressed size, and both must lie alike. The name follows a fixed
    // header of 30 bytes locally and 46 in the directory, with the size at offsets 22 and 24. The
    // bytes are 100 in little-endian order; the explicit length of 4 keeps the zero bytes in the
    // string.
    for (size_t at : {local - 30 + 22, central - 46 + 24}) lying.replace(at, 4, std::string("\x64\0\0\0", 4));
    WriteFile(dir / "bad.3mf", lying);
    MeshReadOptions limits;
    // The limit lies above the declared 100 bytes, so a check of the declared size alone would let
    // the part through.
    limits.MaxPartBytes = 1000;
    std::vector<Tri> tris;
    std::string err;
    EXPECT_FALSE(ReadThreeMF((dir / "bad.3mf").string(), &tris, &err, limits));
    EXPECT_NE(err.find("3D/3dmodel.model decompresses to more than the 1000 bytes allowed"), std::string::npos) << err;
  }
  // Unlike the damage above, these files fail as archives, so the message must name the file being
  // opened. The truncated one has lost the directory that a ZIP keeps at its end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path p = dir / "bad.3mf";
    // Removing the file first clears what the previous case left, which the missing file case
    // relies on. Names are compared as std::string because comparing the pointers would not
    // compare the text.
    std::filesystem::remove(p);
    if (std::string(c.name) != "missing file") WriteFile(p, c.bytes);
    std::vector<Tri> tris;
    std::string err;
    EXPECT_FALSE(ReadThreeMF(p.string(), &tris, &err));
    EXPECT_NE(err.find("open " + p.string() + ": "), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace plyframe::test
