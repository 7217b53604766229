// The public facade's own functions (plyframe/plyframe.h).
#include "plyframe/plyframe.h"

#include <filesystem>

#include "api/job_settings.h"
#include "api/report.h"

namespace plyframe {

// The match is exact, with the dot and in lower case; anything else gives null, which the caller
// must test for. Mesh formats share the STL class and differ in the format passed to it.
std::unique_ptr<Converter> MakeConverter(std::string_view extension) {
  if (extension == ".stl") return std::make_unique<STL>();
  if (extension == ".slc") return std::make_unique<SLC>();
  if (extension == ".svg") return std::make_unique<SVG>();
  if (extension == ".3mf") return std::make_unique<STL>(MeshFormat::ThreeMF);
  if (extension == ".obj") return std::make_unique<STL>(MeshFormat::OBJ);
  return nullptr;
}

std::string ReportJsonOf(const Converter& conv) {
  Report r = ReportOf(conv, SettingsOf(conv));
  std::error_code ec;
  // With the error_code overload a failed lookup counts as not written instead of throwing.
  r.previewWritten = !r.preview.empty() && std::filesystem::is_regular_file(r.preview, ec);
  return ReportJson(r);
}

}  // namespace plyframe
