// ReadMesh, the one reader shape of STL, 3MF and OBJ: inputs that are no
// regular file, the stop request, and the z range alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mesh/lowest_z.h"
#include "mesh/threemf_fixture.h"
#include "plyframe/mesh.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

namespace fs = std::filesystem;

const char* ExtensionOf(MeshFormat f) { return f == MeshFormat::ThreeMF ? ".3mf" : f == MeshFormat::OBJ ? ".obj" : ".stl"; }

// A unit cube lifted by z in each format, as a file in dir.
fs::path CubeFile(const TempDir& dir, MeshFormat f, float z) {
  // Twelve triangles reaching from z to z + 1.
  const std::vector<Tri> box = Box(0, 0, z, 1, 1, z + 1);
  const fs::path p = dir / (std::string("cube") + ExtensionOf(f));
  if (f == MeshFormat::STL) {
    WriteFile(p, BinaryStl(box));
  } else if (f == MeshFormat::ThreeMF) {
    WriteZip(p, Package(Model("<resources>" + MeshObject(1, box) + "</resources><build><item objectid=\"1\"/></build>")));
  } else {
    std::string obj;
    // Each triangle writes its own three vertices, and -3 -2 -1 then names the three newest, so no
    // running index is needed.
    for (const Tri& t : box) {
      for (const Vertex& v : t.v) obj += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
      obj += "f -3 -2 -1\n";
    }
    WriteFile(p, obj);
  }
  return p;
}

// A file of about bytes in each format that is read to its end.
fs::path LongFile(const TempDir& dir, MeshFormat f, size_t bytes) {
  const fs::path p = dir / (std::string("long") + ExtensionOf(f));
  if (f == MeshFormat::STL) {
    // A binary STL record takes 50 bytes, so 12 MiB gives 251658 triangles. The triangle rises
    // from z 0 to 1 and so is not flat in z.
    WriteFile(p, BinaryStl(std::vector<Tri>(bytes / 50, T({0, 0, 0}, {1, 0, 0}, {0, 1, 1}))));
  } else if (f == MeshFormat::ThreeMF) {
    WriteFile(p, LyingPackage(bytes));
  } else {
    // One real face followed by comment lines: plenty to read, almost nothing to store.
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 1\nf 1 2 3\n";
    while (obj.size() < bytes) obj += "# a comment line of the kind exporters write\n";
    WriteFile(p, obj);
  }
  return p;
}

const MeshFormat kFormats[] = {MeshFormat::STL, MeshFormat::ThreeMF, MeshFormat::OBJ};

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so a
// reader that did not refuse them first would hang this test instead of failing it.
TEST(MeshRead, InputsThatAreNoRegularFileAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "dir");
  const struct {
    const char* name;
    std::string path;
    const char* why;
  } inputs[] = {
      {"a FIFO without a writer", (dir / "fifo").string(), "is not a regular file"},
      {"a device", "/dev/zero", "is not a regular file"},
      {"a directory", (dir / "dir").string(), "Is a directory"},
  };
  for (MeshFormat f : kFormats) {
    for (const auto& in : inputs) {
      for (bool info : {false, true}) {
        SCOPED_TRACE(std::string(MeshModule(f)) + ", " + in.name + (info ? ", InfoOnly" : ""));
        // Clears earlier records so that the counts below belong to this one read.
        LogCapture::Clear();
        MeshReadOptions o;
        o.InfoOnly = info;
        Mesh m;
        std::string err;
        EXPECT_FALSE(ReadMesh(f, in.path, o, &m, &err));
        EXPECT_EQ(err, "open " + in.path + ": " + in.why);
        EXPECT_TRUE(m.tris.empty());
        // One Error record, in the texts each format has always used.
        const std::string prefix = f == MeshFormat::STL ? (info ? "STL Problem open " : "STL File Problem open ")
                                                        : std::string(MeshModule(f)) + " File Problem: open ";
        // The record carries the same path and reason as err, behind the prefix of its format.
        const auto records = LogCapture::With(prefix + in.path + ": " + in.why);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find(std::string("\"module\":\"") + MeshModule(f) + "\",\"level\":\"Error\""),
                  std::string::npos)
            << records[0];
        // Counts over all modules and texts, so a second error in other words fails as well.
        EXPECT_EQ(LogCapture::Count("\"level\":\"Error\""), 1);
      }
    }
  }
}

TEST(MeshRead, StopIsAskedPerMegabyteAndEndsTheRead) {
  // 12 MiB, which makes 12 the least number of questions expected below.
  constexpr size_t kBytes = size_t{12} << 20;
  for (MeshFormat f : kFormats) {
    SCOPED_TRACE(MeshModule(f));
    TempDir dir;
    const std::string path = LongFile(dir, f, kBytes).string();
    // Never stopping: asked at least once per megabyte.
    int asked = 0;
    MeshReadOptions o;
    o.Stop = [&] {
      ++asked;
      return false;
    };
    Mesh m;
    // The result is not looked at, since this pass is only about how often Stop is called.
    ReadMesh(f, path, o, &m);
    EXPECT_GE(asked, int(kBytes >> 20));
    // Stopping at the third question: nothing kept, nothing logged.
    LogCapture::Clear();
    asked = 0;
    // Answers yes from the third call on. Finding asked at exactly 3 afterwards proves that the
    // reader does not ask again once told to stop.
    o.Stop = [&] { return ++asked >= 3; };
    std::string err;
    EXPECT_FALSE(ReadMesh(f, path, o, &m, &err));
    // The caller learns of the stop through err alone; it is not logged as an error.
    EXPECT_EQ(err, "stopped");
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(m.tris.empty());
    EXPECT_EQ(m.triCount, 0u);
    EXPECT_EQ(LogCapture::Count("\"level\":\"Error\""), 0);
  }
}

// The table in slicing order, as the slicer reads it: a large binary STL is
// read straight into that order on several threads, anything else sorted
// after reading; either way it is the table read in file order and then
// sorted, byte for byte, with the same extent.  Heights repeat (ties keep
// file order) and include NaN, the infinities and both zeros.
TEST(MeshRead, SortedReadIsTheTableReadThenSorted) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-80, 80);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 0.0f};
  auto z = [&] { return rng() % 50 == 0 ? specials[rng() % 5] : float(int(rng() % 400)) * 0.25f - 20; };
  const struct {
    size_t tris;
    bool binary;
  } cases[] = {{150'000, true}, {3'000, true}, {3'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tris) + (c.binary ? " binary" : " text"));
    std::vector<Tri> tris(c.tris);
    for (Tri& t : tris)
      for (Vertex& v : t.v) v = {u(rng), u(rng), z()};
    TempDir dir;
    const std::string path = (dir / "m.stl").string();
    WriteFile(path, c.binary ? BinaryStl(tris) : AsciiStl(tris));
    Mesh plain, sorted;
    ASSERT_TRUE(ReadMesh(MeshFormat::STL, path, {}, &plain));
    SortByLowestZ(plain.tris);
    ASSERT_TRUE(ReadMeshSorted(MeshFormat::STL, path, {}, &sorted));
    ASSERT_EQ(sorted.tris.size(), plain.tris.size());
    EXPECT_EQ(std::memcmp(sorted.tris.data(), plain.tris.data(), plain.tris.size() * sizeof(Tri)), 0);
    EXPECT_EQ(std::memcmp(&sorted.boundry, &plain.boundry, sizeof(Boundries)), 0);
    EXPECT_EQ(sorted.triCount, plain.triCount);
    for (size_t i = 1; i < sorted.tris.size(); ++i)
      ASSERT_LE(LowestZKey(sorted.tris[i - 1]), LowestZKey(sorted.tris[i])) << i;
  }
}

// The sorted read of a large binary STL asks the stop on its threads (at
// least once per megabyte each) and ends with nothing kept or logged.
TEST(MeshRead, SortedReadStops) {
  TempDir dir;
  const std::string path = LongFile(dir, MeshFormat::STL, size_t{12} << 20).string();
  std::atomic<int> asked{0};
  MeshReadOptions o;
  o.Stop = [&] { return ++asked >= 3; };
  LogCapture::Clear();
  Mesh m;
  std::string err;
  EXPECT_FALSE(ReadMeshSorted(MeshFormat::STL, path, o, &m, &err));
  EXPECT_EQ(err, "stopped");
  EXPECT_TRUE(m.tris.empty());
  EXPECT_EQ(LogCapture::Count("\"level\":\"Error\""), 0);
}

TEST(MeshRead, TextWithoutLineFeedsIsRefusedBeforeItGrowsWithoutBound) {
  TempDir dir;
  // 67108864 is 64 << 20, and the line is 106 bytes longer than that. The leading "solid " makes
  // it look like a text STL, while for OBJ it is simply an overlong first line.
  const std::string text = "solid " + std::string((size_t{64} << 20) + 100, 'x');
  const struct {
    MeshFormat format;
    const char* name;
    const char* error;
  } cases[] = {
      {MeshFormat::STL, "long.stl", "text line longer than 67108864 bytes"},
      {MeshFormat::OBJ, "long.obj", "line 1: line longer than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, text);
    // The limit has to hold in both modes, because a line must be buffered even when no triangle
    // is kept.
    for (bool info : {false, true}) {
      MeshReadOptions o;
      o.InfoOnly = info;
      Mesh m;
      std::string err;
      EXPECT_FALSE(ReadMesh(c.format, (dir / c.name).string(), o, &m, &err));
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

TEST(MeshRead, InfoOnlyGivesTheZRangeAndKeepsNoTriangle) {
  for (MeshFormat f : kFormats) {
    SCOPED_TRACE(MeshModule(f));
    TempDir dir;
    const std::string path = CubeFile(dir, f, 2).string();
    Mesh whole, info;
    ASSERT_TRUE(ReadMesh(f, path, {}, &whole));
    // Six faces of two triangles each.
    EXPECT_EQ(whole.tris.size(), 12u);
    EXPECT_EQ(whole.triCount, 12u);
    EXPECT_EQ(whole.boundry.Xmin, 0);
    EXPECT_EQ(whole.boundry.Ymax, 1);
    EXPECT_EQ(whole.boundry.Zmin, 2);
    EXPECT_EQ(whole.boundry.Zmax, 3);
    MeshReadOptions o;
    // Only the z range is checked for this mode; do not take x and y bounds from it on the
    // strength of this test.
    o.InfoOnly = true;
    ASSERT_TRUE(ReadMesh(f, path, o, &info));
    EXPECT_TRUE(info.tris.empty());
    // The cube was lifted by 2, so a range left at zero would not pass.
    EXPECT_EQ(info.boundry.Zmin, 2);
    EXPECT_EQ(info.boundry.Zmax, 3);
  }
}

}  // namespace
}  // namespace plyframe::test
