#include "pack/zip_writer.h"

#include <algorithm>

namespace plyframe {

namespace {

// Little-endian fields of ZIP records.
struct Record {
  uint8_t b[64];
  size_t n = 0;
  void u16(uint32_t v) {
    b[n++] = uint8_t(v);
    b[n++] = uint8_t(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
};

// MS-DOS date and time (local time, two-second steps) of a modification time;
// times before 1980 are stored as 1980-01-01 00:00.
void DosTime(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *date = (0 << 9) | (1 << 5) | 1;
    *time = 0;
    return;
  }
  *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Whether a name needs the UTF-8 flag (bit 11): any byte outside ASCII.
uint16_t NameFlags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return 1 << 11;
  return 0;
}

constexpr uint32_t kMax32 = 0xffffffffu;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 45;  // Unix, ZIP 4.5
constexpr uint16_t kNeedDeflate = 20, kNeedZip64 = 45;
constexpr uint16_t kDeflate = 8;

// The fields local and central headers share, from "version needed" through
// the name length.
void PutSharedFields(Record& h, uint16_t need, uint16_t flags, uint16_t time, uint16_t date,
                     uint32_t crc, uint32_t compSize32, uint32_t size32, size_t nameLen) {
  h.u16(need);
  h.u16(flags);
  h.u16(kDeflate);
  h.u16(time);
  h.u16(date);
  h.u32(crc);
  h.u32(compSize32);
  h.u32(size32);
  h.u16(uint16_t(nameLen));
}

}  // namespace

bool ZipWriter::put(const void* data, size_t n) {
  offset_ += n;
  return n == 0 || out_.Write(data, n);
}

bool ZipWriter::putData(const void* data, size_t n) {
  offset_ += n;
  return n == 0 || out_.WriteData(data, n);
}

bool ZipWriter::putHeader(const ZipEntry& e) {
  Written w{e, offset_, 0, 0, NameFlags(e.name)};
  DosTime(e.mtime, &w.date, &w.time);
  // A layer image never reaches 4 GiB, but sizes that do are stored in a
  // Zip64 extra field as the format prescribes.
  const bool big = e.size >= kMax32 || e.compSize >= kMax32;
  Record h;
  h.u32(0x04034b50);
  PutSharedFields(h, big ? kNeedZip64 : kNeedDeflate, w.flags, w.time, w.date, e.crc,
                  big ? kMax32 : uint32_t(e.compSize), big ? kMax32 : uint32_t(e.size), e.name.size());
  h.u16(big ? 20 : 0);
  if (!put(h.b, h.n) || !put(e.name.data(), e.name.size())) return false;
  if (big) {
    Record x;
    x.u16(0x0001);
    x.u16(16);
    x.u64(e.size);
    x.u64(e.compSize);
    if (!put(x.b, x.n)) return false;
  }
  written_.push_back(std::move(w));
  return true;
}

bool ZipWriter::Add(const ZipEntry& e, const uint8_t* data) {
  return putHeader(e) && putData(data, e.compSize);
}

bool ZipWriter::AddStored(ZipEntry e, const uint8_t* data) {
  e.compSize = StoredDeflateSize(e.size);
  if (!putHeader(e)) return false;
  // Block header: BFINAL on the last block, BTYPE 00, then LEN and NLEN.
  uint64_t pos = 0;
  do {
    const uint32_t n = uint32_t(std::min(kStoredBlockBytes, e.size - pos));
    const uint8_t head[5] = {uint8_t(pos + n == e.size ? 1 : 0), uint8_t(n), uint8_t(n >> 8), uint8_t(~n),
                             uint8_t(~n >> 8)};
    if (!put(head, sizeof head) || !putData(data + pos, n)) return false;
    pos += n;
  } while (pos < e.size);
  return true;
}

bool ZipWriter::Finish() {
  const uint64_t cdStart = offset_;
  for (const Written& w : written_) {
    const ZipEntry& e = w.entry;
    const bool bigSize = e.size >= kMax32, bigComp = e.compSize >= kMax32, bigOff = w.offset >= kMax32;
    Record x;  // Zip64 extra: only the fields that overflow, in this order
    if (bigSize || bigComp || bigOff) {
      x.u16(0x0001);
      x.u16(uint16_t(8 * (int(bigSize) + int(bigComp) + int(bigOff))));
      if (bigSize) x.u64(e.size);
      if (bigComp) x.u64(e.compSize);
      if (bigOff) x.u64(w.offset);
    }
    Record h;
    h.u32(0x02014b50);
    h.u16(kVersionMadeBy);
    PutSharedFields(h, x.n ? kNeedZip64 : kNeedDeflate, w.flags, w.time, w.date, e.crc,
                    bigComp ? kMax32 : uint32_t(e.compSize), bigSize ? kMax32 : uint32_t(e.size),
                    e.name.size());
    h.u16(uint16_t(x.n));
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    h.u32(e.mode << 16);
    h.u32(bigOff ? kMax32 : uint32_t(w.offset));
    if (!put(h.b, h.n) || !put(e.name.data(), e.name.size()) || !put(x.b, x.n)) return false;
  }
  const uint64_t cdEnd = offset_, cdSize = cdEnd - cdStart, count = written_.size();
  const bool zip64 = count >= 0xffff || cdSize >= kMax32 || cdStart >= kMax32;
  if (zip64) {
    Record r;
    r.u32(0x06064b50);
    r.u64(44);  // size of the rest of this record
    r.u16(kVersionMadeBy);
    r.u16(kNeedZip64);
    r.u32(0);
    r.u32(0);
    r.u64(count);
    r.u64(count);
    r.u64(cdSize);
    r.u64(cdStart);
    Record l;
    l.u32(0x07064b50);
    l.u32(0);
    l.u64(cdEnd);
    l.u32(1);
    if (!put(r.b, r.n) || !put(l.b, l.n)) return false;
  }
  Record r;
  r.u32(0x06054b50);
  r.u16(0);
  r.u16(0);
  r.u16(zip64 ? 0xffff : uint32_t(count));
  r.u16(zip64 ? 0xffff : uint32_t(count));
  r.u32(zip64 ? kMax32 : uint32_t(cdSize));
  r.u32(zip64 ? kMax32 : uint32_t(cdStart));
  r.u16(0);
  return put(r.b, r.n);
}

}  // namespace plyframe
