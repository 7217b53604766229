// The ZIP record layout alone: entries written to memory, read back by libzip.
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <string>
#include <vector>

#include "pack/zip_writer.h"
#include "support/support.h"

namespace plyframe {
namespace {

// Collects the archive in memory, so its length can be compared with the writer's offset and its
// bytes handed to two readers. Write always reports success, so these tests exercise only the path
// where output succeeds.
struct StringSink : ZipSink {
  std::string bytes;
  bool Write(const void* data, size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    return true;
  }
};

// Compresses the whole input in one call and returns just the stream. The 1024 bytes beyond the
// input size leave room for data that does not shrink: an empty string still produces a final
// block, though it brings no space of its own.
std::vector<uint8_t> RawDeflate(const std::string& in) {
  std::vector<uint8_t> out(in.size() + 1024);
  isal_zstream s;
  isal_deflate_stateless_init(&s);
  // A ZIP entry of method 8 holds bare deflate data, so no gzip or zlib header or trailer may be
  // added here.
  s.gzip_flag = IGZIP_DEFLATE;
  s.end_of_stream = 1;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
  s.avail_in = uint32_t(in.size());
  s.next_out = out.data();
  s.avail_out = uint32_t(out.size());
  EXPECT_EQ(isal_deflate_stateless(&s), COMP_OK);
  // The buffer was oversized; cutting it to total_out makes packed.size() the compressed size that
  // goes into the entry.
  out.resize(s.total_out);
  return out;
}

TEST(ZipWriterTest, EntriesReadBackWithTheirFields) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"1.png", std::string(5000, 'a') + "tail"}, {"caf\xc3\xa9.txt", ""}, {"2.png", "xyz"}};
  StringSink sink;
  ZipWriter zip(sink);
  const time_t mtime = 1700000000;
  for (const auto& [name, content] : files) {
    const std::vector<uint8_t> packed = RawDeflate(content);
    // The CRC and the first size describe the uncompressed content, the second size the packed
    // bytes. The mode 0100640 is a regular file with permissions 0640; it comes back in the upper
    // 16 bits of the external attributes.
    const ZipEntry e{name,
                     crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(content.data()), content.size()),
                     content.size(),
                     packed.size(),
                     mtime,
                     0100640};
    ASSERT_TRUE(zip.Add(e, packed.data()));
  }
  ASSERT_TRUE(zip.Finish());
  EXPECT_EQ(zip.Offset(), sink.bytes.size());
  test::WriteFile(dir / "a.zip", sink.bytes);

  std::vector<test::ZipEntry> got;
  std::string err;
  ASSERT_TRUE(test::ReadZip(dir / "a.zip", &got, &err)) << err;
  ASSERT_EQ(got.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(got[i].name, files[i].first);
    EXPECT_EQ(got[i].method, 8);
    EXPECT_EQ(got[i].bytes, files[i].second);
    EXPECT_EQ(got[i].external_attributes >> 16, 0100640u);
    EXPECT_LE(std::abs(got[i].mtime - int64_t(mtime)), 2);  // two-second steps
  }
}

// Stored-block entries at the block boundaries: empty (one empty final
// block), one byte, exactly one full block, one byte more, several blocks.
TEST(ZipWriterTest, StoredEntriesAreDeflateStreamsOfStoredBlocks) {
  test::TempDir dir;
  // A stored block has a 16-bit length, so 65535 bytes fill one and 65536 need two. 200000 bytes
  // take three full blocks (196605) and a fourth of 3395.
  const size_t sizes[] = {0, 1, 65535, 65536, 200'000};
  const size_t blocks[] = {1, 1, 1, 2, 4};
  std::vector<std::string> contents;
  StringSink sink;
  ZipWriter zip(sink);
  for (size_t len : sizes) {
    std::string c(len, '\0');
    // The bytes vary with their position, so a block copied from the wrong offset changes the
    // content.
    for (size_t i = 0; i < len; ++i) c[i] = static_cast<char>((i * 2654435761u) >> 13);
    ZipEntry e;
    e.name = std::to_string(len) + ".png";
    e.size = len;
    e.crc = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>(c.data()), len);
    e.compSize = 12345;  // ignored: the stored stream's size is known
    ASSERT_TRUE(zip.AddStored(e, reinterpret_cast<const uint8_t*>(c.data())));
    contents.push_back(std::move(c));
  }
  ASSERT_TRUE(zip.Finish());
  EXPECT_EQ(zip.Offset(), sink.bytes.size());

  std::vector<test::LocalEntry> local;
  std::string err;
  ASSERT_TRUE(test::ReadLocalEntries(sink.bytes, &local, &err)) << err;
  ASSERT_EQ(local.size(), std::size(sizes));
  for (size_t i = 0; i < local.size(); ++i) {
    SCOPED_TRACE(local[i].name);
    EXPECT_EQ(local[i].method, 8);
    EXPECT_EQ(local[i].size, sizes[i]);
    // Each stored block costs five bytes: one for the final bit, type and padding, two for the
    // length and two for its complement. So 0 bytes become 5, and 65536 become 65546.
    EXPECT_EQ(local[i].compSize, sizes[i] + 5 * blocks[i]);
    EXPECT_EQ(local[i].compSize, StoredDeflateSize(sizes[i]));
    EXPECT_EQ(test::StoredBlocksContent(local[i].data), contents[i]);
  }
  // And an independent reader inflates them and checks their CRC.
  test::WriteFile(dir / "a.zip", sink.bytes);
  std::vector<test::ZipEntry> got;
  ASSERT_TRUE(test::ReadZip(dir / "a.zip", &got, &err)) << err;
  ASSERT_EQ(got.size(), std::size(sizes));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, 8);
    EXPECT_EQ(got[i].bytes, contents[i]) << got[i].name;
    EXPECT_EQ(got[i].crc, local[i].crc);
  }
}

TEST(ZipWriterTest, NoEntriesIsTheEndRecordAlone) {
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.Finish());
  EXPECT_EQ(sink.bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

}  // namespace
}  // namespace plyframe
