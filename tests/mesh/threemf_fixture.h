// 3MF packages made in code: ZIP archives written with libzip from a model
// document, with the usual package relationship unless told otherwise.
#pragma once

#include <zip.h>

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

}  // namespace plyframe::test
