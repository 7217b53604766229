// OBJ text into the triangle table: corner forms, relative indexes, polygons,
// line handling, and the refusals that name their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyframe/mesh.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

const std::string kSquare = "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\n";

// Hands over the triangles on failure too, which lets callers check that a refused file leaves
// none behind.
bool ReadObj(const std::string& path, std::vector<Tri>* tris, std::string* err, const MeshReadOptions& o = {}) {
  Mesh m;
  const bool ok = ReadMesh(MeshFormat::OBJ, path, o, &m, err);
  *tris = std::move(m.tris);
  return ok;
}

// dir stays in scope until ReadObj has returned, so the file is there for the whole read.
bool Read(const std::string& text, std::vector<Tri>* tris, std::string* err, const MeshReadOptions& limits = {}) {
  TempDir dir;
  WriteFile(dir / "m.obj", text);
  return ReadObj((dir / "m.obj").string(), tris, err, limits);
}

// Exact comparison is intended, and since -0 equals 0 the signed zeros in the snippets match.
bool Same(const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(ObjReader, Snippets) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<float>> corners;  // x y z of every triangle's corners, in order
  };
  // The corners of kSquare in index order, so a is vertex 1 and d is vertex 4.
  const std::vector<float> a{0, 0, 0}, b{2, 0, 0}, c{2, 2, 0}, d{0, 2, 0};
  auto tri = [](std::vector<float> p, std::vector<float> q, std::vector<float> r) {
    std::vector<float> t = p;
    t.insert(t.end(), q.begin(), q.end());
    t.insert(t.end(), r.begin(), r.end());
    return t;
  };
  // Negative indexes depend on where the face stands: with four vertices -4 is a, but once a fifth
  // is added -5 is a and -2 is d. The five-cornered face 1 2 3 5 4 becomes 1 2 3, 1 3 5 and 1 5 4.
  const Case cases[] = {
      {"plain", kSquare + "f 1 2 3\n", {tri(a, b, c)}},
      {"v/vt, v//vn and v/vt/vn corners", kSquare + "vt 0 0\nvn 0 0 1\nf 1/1 2/1 3/1\nf 1//1 3//1 4//1\nf 4/1/1 1/1/1 2/1/1\n",
       {tri(a, b, c), tri(a, c, d), tri(d, a, b)}},
      {"negative indexes count back from the newest vertex", kSquare + "f -4 -3 -2\nv 5 5 5\nf -5 -1 -2\n",
       {tri(a, b, c), tri(a, {5, 5, 5}, d)}},
      {"polygons are fans from the first corner", kSquare + "v 1 3 0\nf 1 2 3 5 4\n",
       {tri(a, b, c), tri(a, c, {1, 3, 0}), tri(a, {1, 3, 0}, d)}},
      {"CRLF, comments, continuations, no final line feed",
       "# a square\r\nv 0 0 0 # origin\r\nv 2 0 0\r\nv 2 2 \\\r\n 0\r\nf 1 \\\n2 \\\n 3",
       {tri(a, b, c)}},
      {"a continuation on the last line ends there (no line feed)", kSquare + "f 1 2 3 \\", {tri(a, b, c)}},
      {"a continuation on the last line ends there (line feed)", kSquare + "f 1 2 \\\r\n3 4 \\\n",
       {tri(a, b, c), tri(a, c, d)}},
      {"statements without geometry are passed over",
       "mtllib m.mtl\no part\ng side\ns 1\nusemtl red\n" + kSquare + "vt 0 1\nvn 0 0 1\nvp 0.5\nl 1 2\np 3\nf 1 2 3\n",
       {tri(a, b, c)}},
      {"w and colour numbers after x y z", "v 0 0 0 1\nv 2 0 0 0.5 0.5 0.5\nv 2 2 0 1 1 1 1\nf 1 2 3\n",
       {tri(a, b, c)}},
      {"byte order mark in front of the first vertex", "\xEF\xBB\xBF" + kSquare + "f 1 2 3\n", {tri(a, b, c)}},
      {"faces before their vertices", "f 1 2 3\n" + kSquare, {tri(a, b, c)}},
      {"signs and exponents", "v +0 -0 0e0\nv 2.0E+0 0 0\nv .2e1 2. 0\nf 1 2 3\n", {tri(a, b, c)}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<Tri> tris;
    std::string err;
    ASSERT_TRUE(Read(cs.text, &tris, &err)) << err;
    // Has to stop the test on a mismatch, because the loop indexes corners by triangle number.
    ASSERT_EQ(tris.size(), cs.corners.size());
    for (size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(Same(tris[t].v[k], Vertex{cs.corners[t][3 * k], cs.corners[t][3 * k + 1], cs.corners[t][3 * k + 2]}))
            << "triangle " << t << " corner " << k;
  }
}

TEST(ObjReader, RefusalsNameTheLine) {
  MeshReadOptions few;
  few.MaxVertices = 4;
  few.MaxTriangles = 2;
  const struct {
    const char* name;
    std::string text;
    std::string error;
    // Defaults to no special limits, so that only the last two rows need to name any.
    MeshReadOptions limits = {};
  } cases[] = {
      {"index beyond the vertices", kSquare + "f 1 2 3\nf 1 2 5\n", "line 6: face index 5 is out of range (4 vertices)"},
      {"index 0", kSquare + "f 0 1 2\n", "line 5: face index 0 is out of range"},
      {"negative index before the first vertex", kSquare + "f -5 1 2\n", "line 5: face index -5 is out of range"},
      {"index beyond 64 bits", kSquare + "f 1 2 99999999999999999999999\n", "line 5: face index 99999999999999999999999"},
      {"malformed corner", kSquare + "f 1 2/x 3\n", "line 5: malformed face corner '2/x'"},
      {"too many slashes", kSquare + "f 1 2/1/1/1 3\n", "line 5: malformed face corner '2/1/1/1'"},
      {"two corners", kSquare + "f 1 2\n", "line 5: face with fewer than three corners"},
      {"malformed number", "v 0 0 0\nv 1.2.3 0 0\n", "line 2: vertex coordinate '1.2.3' is not a number"},
      {"NaN", "v 0 0 0\r\nv nan 0 0\r\n", "line 2: vertex coordinate 'nan' is not a finite number"},
      {"infinity", "v inf 0 0\n", "line 1: vertex coordinate 'inf' is not a finite number"},
      {"beyond single precision", "v 0 1e39 0\n", "line 1: vertex coordinate '1e39' is not a finite number"},
      {"two coordinates", "v 1 2\n", "line 1: vertex with fewer than three coordinates"},
      {"continued statement named by its first line", "v 0 0 0\nv 1 \\\n x 0\n", "line 2: vertex coordinate 'x'"},
      {"no faces", kSquare, "no faces"},
      {"more vertices than allowed", kSquare + "v 9 9 9\n", "line 5: more than 4 vertices", few},
      {"more triangles than allowed", kSquare + "f 1 2 3 4\nf 1 2 3\n", "line 6: more than 2 triangles", few},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tri> tris;
    std::string err;
    EXPECT_FALSE(Read(c.text, &tris, &err, c.limits));
    EXPECT_TRUE(tris.empty());
    // Searches for a part of the message, so a row may give only its beginning, as the one for the
    // index beyond 64 bits does.
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
  std::vector<Tri> tris;
  std::string err;
  // Calls ReadObj directly because Read would create the file first.
  EXPECT_FALSE(ReadObj("/nonexistent/m.obj", &tris, &err));
  EXPECT_NE(err.find("open /nonexistent/m.obj: No such file"), std::string::npos) << err;
}

}  // namespace
}  // namespace plyframe::test
