// 3MF.  An input whose first byte is even is the whole package (ZIP layer,
// relationships, model); one whose first byte is odd gives, after that byte,
// the model document, which is packed with the usual relationship part so
// that most inputs reach the model reading, the build and the slicing.
#include <zip.h>

#include "mesh_common.h"

namespace {

bool writePackage(const std::string& path, const uint8_t* model, size_t size) {
  static const char kRels[] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return false;
  auto add = [&](const char* name, const void* bytes, size_t n) {
    zip_source_t* s = zip_source_buffer(z, bytes, n, 0);
    if (!s) return false;
    zip_int64_t i = zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
    if (i < 0) {
      zip_source_free(s);
      return false;
    }
    zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    return true;
  };
  if (!add("_rels/.rels", kRels, sizeof kRels - 1) || !add("3D/3dmodel.model", model, size)) {
    zip_discard(z);
    return false;
  }
  return zip_close(z) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plyframe;
  if (size == 0) return 0;
  std::string file;
  if (data[0] & 1) {
    file = (fuzz::ScratchDir() / "input.3mf").string();
    if (!writePackage(file, data + 1, size - 1)) return 0;
  } else {
    file = fuzz::WriteInput(data, size, "input.3mf");
  }
  fuzz::FuzzMeshFile(file, MeshFormat::ThreeMF);
  return 0;
}
