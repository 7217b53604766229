// The library's packing gives the command line's archive: byte for byte on
// the same files, and entry for entry after a conversion in the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plyframe/plyframe.h"
#include "plyframe/plyframe_c.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// The command line's archive of part.stl with zero padding, read back.
std::vector<ZipEntry> CommandLineArchive(const test::TempDir& dir, std::string* bytes) {
  const std::string model = test::ReadFile(test::SourceDir() / "examples" / "part.stl");
  // ConvertBytes leaves part.stl and frames.zip in dir, and both are used again: the archive bytes
  // are read just below, and the library conversion in the second test opens the same part.stl.
  test::Converted out = test::ConvertBytes(dir, "part.stl", model, {"-t", "0.05", "-z", "-w", "640", "-e", "480"});
  // EXPECT and not ASSERT, since the fatal macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_TRUE(out.zipOk);
  *bytes = test::ReadFile(dir / "frames.zip");
  return out.entries;
}

TEST(PackTest, SameFilesGiveTheCommandLinesArchiveByteForByte) {
  test::TempDir tmp;
  std::string cliBytes;
  const std::vector<ZipEntry> entries = CommandLineArchive(tmp, &cliBytes);
  ASSERT_EQ(entries.size(), 100u);
  // The command line's scratch directory again: same names, bytes, times, modes.
  const fs::path layers = tmp / "layers";
  fs::create_directory(layers);
  // The order of the steps matters: writing the bytes would reset the modification time, so the
  // times are set last.
  for (const ZipEntry& e : entries) {
    const std::string path = (layers / e.name).string();
    test::WriteFile(path, e.bytes);
    // The upper 16 bits hold the Unix mode. The mask drops the file type, so 0100644 becomes 0644.
    ASSERT_EQ(::chmod(path.c_str(), (e.external_attributes >> 16) & 07777), 0);
    const struct timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string err;
  ASSERT_TRUE(PackLayers(layers.string(), (tmp / "lib.zip").string(), &err)) << err;
  EXPECT_TRUE(test::ReadFile(tmp / "lib.zip") == cliBytes);
  char cerr[128];
  // Here -1 takes the place of the layer count that the conversion test passes, and the archive
  // must still match byte for byte.
  ASSERT_EQ(plyframe_pack(layers.c_str(), (tmp / "c.zip").c_str(), -1, cerr, sizeof cerr), PLYFRAME_OK) << cerr;
  EXPECT_TRUE(test::ReadFile(tmp / "c.zip") == cliBytes);

  EXPECT_EQ(plyframe_pack((tmp / "absent").c_str(), (tmp / "x.zip").c_str(), -1, cerr, sizeof cerr),
            PLYFRAME_E_PACK);
  EXPECT_NE(std::string(cerr).find("absent"), std::string::npos) << cerr;
}

TEST(PackTest, ConversionInTheLibraryGivesTheCommandLinesEntries) {
  test::TempDir tmp;
  std::string cliBytes;
  const std::vector<ZipEntry> cli = CommandLineArchive(tmp, &cliBytes);

  test::ScopedCwd cwd(tmp.path());  // the same (absent) mask
  plyframe_converter* c = nullptr;
  ASSERT_EQ(plyframe_create((tmp / "part.stl").c_str(), &c), PLYFRAME_OK);
  fs::create_directory(tmp / "layers");
  plyframe_set_output_dir(c, "layers");
  plyframe_set_thickness(c, 0.05);
  plyframe_set_frame(c, 640, 480);
  ASSERT_EQ(plyframe_run(c), PLYFRAME_OK);
  plyframe_result r;
  ASSERT_EQ(plyframe_get_result(c, &r), PLYFRAME_OK);
  // r is the caller's own struct, so its layer_count can still be used once the converter is gone.
  plyframe_destroy(c);
  ASSERT_EQ(plyframe_pack("layers", "lib.zip", r.layer_count, nullptr, 0), PLYFRAME_OK);

  std::vector<ZipEntry> lib;
  ASSERT_TRUE(test::ReadZip(tmp / "lib.zip", &lib));
  ASSERT_EQ(lib.size(), cli.size());
  // Entries must agree in order as well as in content. Times are left out, because the two
  // conversions write their layers at different moments.
  for (size_t i = 0; i < lib.size(); ++i) {
    EXPECT_EQ(lib[i].name, cli[i].name);
    EXPECT_EQ(lib[i].method, cli[i].method);
    EXPECT_EQ(lib[i].external_attributes, cli[i].external_attributes);
    EXPECT_TRUE(lib[i].bytes == cli[i].bytes) << lib[i].name;
  }
}

}  // namespace
}  // namespace plyframe
