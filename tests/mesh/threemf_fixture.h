// 3MF packages made in code: ZIP archives written with libzip from a model
// document, with the usual package relationship unless told otherwise.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "plyframe/stl.h"

namespace plyframe::test {

using ZipParts = std::vector<std::pair<std::string, std::string>>;

// Writes the parts (name, content) as a Deflate ZIP archive; false on failure.
inline bool WriteZip(const std::filesystem::path& p, const ZipParts& parts) {
  int code = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return false;
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) {
      if (s) zip_source_free(s);
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

inline std::string Rels(const std::string& target = "/3D/3dmodel.model") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Target=\"" + target + "\" Id=\"rel0\" "
         "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n";
}

inline std::string Model(const std::string& body, const std::string& modelAttrs = "unit=\"millimeter\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<model " + modelAttrs +
         " xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n" + body + "</model>\n";
}

// An <object> with a <mesh> of the triangles, equal corners shared.
inline std::string MeshObject(int id, const std::vector<Tri>& tris) {
  std::map<std::tuple<float, float, float>, size_t> index;
  std::string verts, faces;
  char buf[160];
  for (const Tri& t : tris) {
    size_t k[3];
    for (int c = 0; c < 3; ++c) {
      const Vertex& v = t.v[c];
      auto [it, fresh] = index.try_emplace({v.x, v.y, v.z}, index.size());
      if (fresh) {
        std::snprintf(buf, sizeof buf, "<vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>\n", v.x, v.y, v.z);
        verts += buf;
      }
      k[c] = it->second;
    }
    std::snprintf(buf, sizeof buf, "<triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", k[0], k[1], k[2]);
    faces += buf;
  }
  return "<object id=\"" + std::to_string(id) + "\" type=\"model\"><mesh><vertices>\n" + verts +
         "</vertices><triangles>\n" + faces + "</triangles></mesh></object>\n";
}

// The package of one model document.
inline ZipParts Package(const std::string& model, const std::string& rels = Rels()) {
  return {{"[Content_Types].xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
           "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
           "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
           "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>"},
          {"_rels/.rels", rels},
          {"3D/3dmodel.model", model}};
}

// ---- A package whose model part inflates to far more than its ZIP entry
// declares, made without compressing anything: the part is one fixed-Huffman
// Deflate block of the model's start tags and then `spaces` blanks, as
// copies of 258 bytes at distance 1 (13 bits each), and the entry declares
// 100 bytes.  The part never ends (no closing tags): whoever reads it to the
// end refuses it.

// CRC-32 of the ZIP format.
inline uint32_t ZipCrc(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Deflate bits, least significant first; Huffman codes go in most significant bit first.
struct DeflateBits {
  std::string out;
  uint64_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    acc |= uint64_t(v) << n;
    n += bits;
    while (n >= 8) {
      out += char(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  void code(uint32_t c, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((c >> i) & 1) << (bits - 1 - i);
    put(r, bits);
  }
  // A fixed-code literal below 144.
  void literal(unsigned char ch) { code(0x30 + ch, 8); }
  std::string finish() {
    if (n > 0) put(0, 8 - n);
    return out;
  }
};

inline std::string LyingModelDeflate(uint64_t spaces, const std::string& head) {
  DeflateBits d;
  d.put(1, 1);  // final block
  d.put(1, 2);  // fixed codes
  for (char ch : head) d.literal(static_cast<unsigned char>(ch));
  d.literal(' ');
  for (uint64_t i = 0; i < spaces / 258; ++i) {
    d.code(0xC5, 8);  // length 258 (code 285)
    d.code(0, 5);     // distance 1
  }
  d.code(0, 7);  // end of block
  return d.finish();
}

inline void PutLe(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A ZIP archive of entries (name, method 0 or 8, data as stored, CRC,
// declared size), written by hand so that sizes can lie.
struct RawEntry {
  std::string name;
  uint16_t method;
  std::string data;
  uint32_t crc;
  uint32_t size;
};
inline std::string RawZip(const std::vector<RawEntry>& entries) {
  std::string zip, central;
  for (const RawEntry& e : entries) {
    const uint64_t offset = zip.size();
    auto header = [&](std::string& s, bool local) {
      PutLe(s, local ? 0x04034b50 : 0x02014b50, 4);
      if (!local) PutLe(s, 20, 2);  // made by
      PutLe(s, 20, 2);              // needed
      PutLe(s, 0, 2);               // flags
      PutLe(s, e.method, 2);
      PutLe(s, 0, 2);     // time
      PutLe(s, 0x21, 2);  // date: 1980-01-01
      PutLe(s, e.crc, 4);
      PutLe(s, e.data.size(), 4);
      PutLe(s, e.size, 4);
      PutLe(s, e.name.size(), 2);
      PutLe(s, 0, 2);  // extra
      if (!local) {
        PutLe(s, 0, 2);  // comment
        PutLe(s, 0, 2);  // disk
        PutLe(s, 0, 2);  // internal attributes
        PutLe(s, 0, 4);  // external attributes
        PutLe(s, offset, 4);
      }
      s += e.name;
    };
    header(zip, true);
    zip += e.data;
    header(central, false);
  }
  const uint64_t cdOffset = zip.size();
  zip += central;
  PutLe(zip, 0x06054b50, 4);
  PutLe(zip, 0, 4);
  PutLe(zip, entries.size(), 2);
  PutLe(zip, entries.size(), 2);
  PutLe(zip, central.size(), 4);
  PutLe(zip, cdOffset, 4);
  PutLe(zip, 0, 2);
  return zip;
}

// The whole package: relationships stored, the model part as above.
inline std::string LyingPackage(uint64_t spaces) {
  const std::string rels = Rels();
  const std::string head =
      "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>";
  return RawZip({{"_rels/.rels", 0, rels, ZipCrc(rels), uint32_t(rels.size())},
                 {"3D/3dmodel.model", 8, LyingModelDeflate(spaces, head), 0, 100}});
}

}  // namespace plyframe::test
