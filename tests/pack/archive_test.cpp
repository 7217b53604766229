/*
 * Packs folders of generated files with PackDirectory and compares the archive that comes out with
 * the bytes that went in. ReadZip gives back names, unpacked content and attributes, while
 * ReadLocalEntries exposes the compressed data itself, so that its framing can be checked too. The
 * random content comes from generators with fixed seeds, which makes a failure repeatable. The
 * tests also cover threads lent by the caller, removal of packed files, very large entry counts,
 * and inputs or targets that do not exist.
 */
#include "pack/archive.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <map>
#include <random>

#include "support/support.h"

namespace plyframe::cli {
namespace {

using plyframe::test::ReadZip;
using plyframe::test::TempDir;
using plyframe::test::WriteFile;
using plyframe::test::ZipEntry;

TEST(ArchiveTest, NameNormalisation) {
  // The expected names follow from replacing each ".tar.gz" with ".zip" and then appending ".zip"
  // unless the name already ends in it. Case matters, so "FRAMES.ZIP" gets a second ending, and
  // ".tgz" is not replaced.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"frames.zip", "frames.zip"},       {"layers", "layers.zip"},
               {"out.tar.gz", "out.zip"},          {"FRAMES.ZIP", "FRAMES.ZIP.zip"},
               {"a.tar.gz.b.tar.gz", "a.zip.b.zip"}, {"dir/x.tgz", "dir/x.tgz.zip"},
               {"", ".zip"}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseArchiveName(c.in), c.out) << c.in;
}

TEST(ArchiveTest, PacksEveryFileInByteOrderWithCrcTimeAndMode) {
  TempDir tmp;
  auto dir = tmp / "frames";
  std::filesystem::create_directory(dir);
  std::mt19937 rng(7);
  std::vector<std::string> names = {"1.png", "10.png", "2.png", "11.png", "empty.png", "big.png"};
  std::map<std::string, std::string> content;
  for (const auto& n : names) {
    std::string bytes;
    // A stored Deflate block holds at most 65535 bytes: big.png is far above that, the ordinary
    // files of 60000 to 60999 bytes are below it, and empty.png has no data at all.
    size_t len = n == "empty.png" ? 0 : n == "big.png" ? 3'000'000 : 60'000 + rng() % 1000;
    // Each seventh byte is random and the others change only once in 97 positions, so the content
    // is neither pure noise nor a plain run.
    for (size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(i % 7 == 0 ? rng() : i / 97));
    WriteFile(dir / n, bytes);
    content[n] = bytes;
  }
  // Mode and time are set after the files are written, because writing would renew the
  // modification time.
  chmod((dir / "2.png").c_str(), 0600);
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  utimensat(AT_FDCWD, (dir / "1.png").c_str(), times, 0);

  std::string err;
  auto zip = tmp / "out.zip";
  ASSERT_TRUE(PackDirectory(dir.string(), zip.string(), &err)) << err;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(zip, &entries, &err)) << err;
  std::vector<std::string> got;
  for (const auto& e : entries) {
    got.push_back(e.name);
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_EQ(e.bytes, content[e.name]) << e.name;
    EXPECT_EQ(e.size, content[e.name].size());
  }
  // Byte order, not numeric order: '.' (0x2E) sorts before '0' (0x30), so 1.png precedes 10.png,
  // and 11.png precedes 2.png. The indexes used below rely on this order.
  EXPECT_EQ(got, (std::vector<std::string>{"1.png", "10.png", "11.png", "2.png", "big.png", "empty.png"}));
  // ZIP stores local time with two-second precision.
  EXPECT_NEAR(static_cast<double>(entries[0].mtime), 1700000000.0, 2.0 + 14 * 3600);
  // The upper 16 bits of the external attributes carry the Unix mode. Entry 3 is 2.png, whose mode
  // was changed above; the mask drops the file type bits.
  EXPECT_EQ((entries[3].external_attributes >> 16) & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(entries[0].external_attributes >> 16));
}

// Already-compressed layer images are framed as stored blocks; images whose
// deflate stream still repeats itself (long constant runs) are deflated
// again.  Either way the entry is Deflate with the right CRC and sizes.
TEST(ArchiveTest, EntriesAreStoredBlocksUnlessDeflatingShrinksThem) {
  TempDir tmp;
  auto dir = tmp / "frames";
  std::filesystem::create_directory(dir);
  std::mt19937 rng(11);
  auto noise = [&](size_t n) {
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  };
  // The seven-byte pattern ends up 300006 bytes long, and Deflate can express nearly all of it as
  // matches at distance 7.
  std::string periodic;
  while (periodic.size() < 300'000) periodic += "\x7a\xc3\x1f\x80\x02\x55\x19";
  const std::map<std::string, std::string> files = {
      {"1.png", noise(300'000)}, {"2.png", ""}, {"3.png", noise(100)}, {"4.png", periodic}};
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);

  std::string err;
  auto zip = tmp / "out.zip";
  ASSERT_TRUE(PackDirectory(dir.string(), zip.string(), &err)) << err;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(zip, &entries, &err)) << err;
  ASSERT_EQ(entries.size(), files.size());
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_EQ(e.bytes, files.at(e.name)) << e.name;
  }
  // ReadZip compares unpacked bytes, which would be equal with either framing; the local entries
  // show which one was used.
  std::vector<test::LocalEntry> local;
  ASSERT_TRUE(test::ReadLocalEntries(test::ReadFile(zip), &local, &err)) << err;
  ASSERT_EQ(local.size(), files.size());
  for (const auto& e : local) {
    SCOPED_TRACE(e.name);
    const std::string& content = files.at(e.name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.size, content.size());
    EXPECT_EQ(e.crc, crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    if (e.name == "4.png") {
      EXPECT_LT(e.compSize, content.size() / 10);
    } else {
      // Each stored block adds a 5-byte header, and the division rounds the block count up. 300000
      // bytes take 5 blocks, giving 300025; 100 bytes give 105; an empty file still needs one
      // block, giving 5.
      EXPECT_EQ(e.compSize, content.size() + 5 * std::max<size_t>(1, (content.size() + 65534) / 65535));
      EXPECT_EQ(test::StoredBlocksContent(e.data), content);
    }
  }
}

// Many entries on loading threads the caller lends (or refuses to lend),
// each file removed once read with removePacked: the archive holds every
// file as it was, in order, and the folder is left empty; without it the
// files stay.
TEST(ArchiveTest, LentThreadsAndRemovedFilesGiveTheSameArchive) {
  TempDir tmp;
  auto dir = tmp / "frames";
  std::mt19937 rng(5);
  std::string periodic;
  while (periodic.size() < 200'000) periodic += "\x11\x93\x2f\x80\x42\x05";
  std::map<std::string, std::string> files;
  // Every seventh file exceeds one stored block and every eleventh is compressible; 77 is both,
  // and the periodic content wins.
  for (int n = 1; n <= 300; ++n) {
    std::string b(n % 7 == 0 ? 70'000 : 9'000 + n, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    files[std::to_string(n) + ".png"] = n % 11 == 0 ? periodic : b;
  }
  for (bool lend : {false, true})
    for (bool remove : {false, true}) {
      SCOPED_TRACE(std::string(lend ? "lent" : "own") + (remove ? ", removing" : ", keeping"));
      std::filesystem::create_directories(dir);
      for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
      std::vector<std::thread> lent;
      PackSettings settings;
      settings.removePacked = remove;
      if (lend) {
        // Accepting moves the work into a thread the test owns; refusing returns before the move,
        // so the work stays with the packer.
        settings.lendThread = [&](std::function<void()>& work) {
          if (lent.size() == 2) return false;  // the rest on the packer's own threads
          lent.emplace_back(std::move(work));
          return true;
        };
      }
      std::string err;
      auto zip = tmp / "out.zip";
      ASSERT_TRUE(PackDirectory(dir.string(), zip.string(), &err, settings)) << err;
      // Lent threads are joined here, since destroying a joinable std::thread ends the program.
      for (auto& t : lent) t.join();
      std::vector<ZipEntry> entries;
      ASSERT_TRUE(ReadZip(zip, &entries, &err)) << err;
      ASSERT_EQ(entries.size(), files.size());
      // The map iterates in byte order of the names, the same order the archive must have. The
      // size check above keeps this iterator from running past the end.
      auto want = files.begin();
      for (const auto& e : entries) {
        EXPECT_EQ(e.name, want->first);
        EXPECT_EQ(e.bytes, want->second) << e.name;
        ++want;
      }
      EXPECT_EQ(std::filesystem::is_empty(dir), remove);
      std::filesystem::remove_all(dir);
    }
}

// More than 65535 entries (a tall part at a fine layer height) need the Zip64
// end records; every entry must still be found and read back.
TEST(ArchiveTest, MoreEntriesThanTheClassicCountHolds) {
  TempDir tmp;
  auto dir = tmp / "frames";
  std::filesystem::create_directory(dir);
  // The classic end record counts entries in 16 bits, where 65736 would wrap to 200.
  constexpr int kFiles = 65536 + 200;
  // Each file contains its own number, so the name can be checked from the content alone: "17"
  // belongs to 17.png.
  for (int n = 1; n <= kFiles; ++n) WriteFile(dir / (std::to_string(n) + ".png"), std::to_string(n));
  std::string err;
  auto zip = tmp / "many.zip";
  ASSERT_TRUE(PackDirectory(dir.string(), zip.string(), &err)) << err;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(zip, &entries, &err)) << err;
  ASSERT_EQ(entries.size(), size_t(kFiles));
  for (const auto& e : entries) {
    ASSERT_EQ(e.name, e.bytes + ".png");
    ASSERT_EQ(e.method, 8);
  }
}

TEST(ArchiveTest, EmptyOrMissingDirectoryGivesAnEmptyArchive) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "frames");
  std::string err;
  ASSERT_TRUE(PackDirectory((tmp / "frames").string(), (tmp / "a.zip").string(), &err)) << err;
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(tmp / "a.zip", &entries, &err)) << err;
  EXPECT_TRUE(entries.empty());

  // A missing folder is reported as a failure naming it, yet a readable archive without entries is
  // still written.
  EXPECT_FALSE(PackDirectory((tmp / "nope").string(), (tmp / "b.zip").string(), &err));
  EXPECT_NE(err.find("nope"), std::string::npos);
  ASSERT_TRUE(ReadZip(tmp / "b.zip", &entries, &err)) << err;
  EXPECT_TRUE(entries.empty());
}

TEST(ArchiveTest, ArchiveThatCannotBeCreatedIsReported) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "frames");
  WriteFile(tmp / "frames" / "1.png", "abc");
  std::string err;
  // The target's parent folder does not exist, and the error must name the archive path.
  EXPECT_FALSE(PackDirectory((tmp / "frames").string(), (tmp / "missing" / "out.zip").string(), &err));
  EXPECT_NE(err.find("missing/out.zip"), std::string::npos) << err;
}

}  // namespace
}  // namespace plyframe::cli
