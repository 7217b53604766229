#include "cli/job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/archive.h"
#include "cli/options.h"
#include "cli/zero_padding.h"
#include "plyframe/plyframe.h"
#include "render/worker_pool.h"

namespace plyframe::cli {

namespace {
constexpr const char* kScratch = "frames";
constexpr const char* kModule = "Job";

// The extension of the last path element from its last "." on; empty when
// that element has no ".".
std::string Extension(const std::string& file) {
  size_t slash = file.find_last_of('/');
  std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

// Why a file of this extension is not converted, naming the accepted ones.
std::string UnconvertedExtension(const std::string& file, const std::string& extension) {
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension.empty())
    return "'" + file + "' has no extension and is not converted: use .stl, .3mf, .obj, .slc or .svg";
  if (lower != extension && MakeConverter(lower))
    return "'" + extension + "' is not converted; extensions are case-sensitive: use " + lower;
  return "'" + extension + "' is not converted: use .stl, .3mf, .obj, .slc or .svg";
}

// Runs the conversion.  Memory running out anywhere in it must not end the
// process: it is reported, the renders already started are waited for, and
// the job goes on with what was written.
void ConvertGuarded(Converter* rec) {
  try {
    rec->SliceRender();
  } catch (const std::bad_alloc&) {
    Log.Add(kModule, kLogError, "Conversion of", rec->File, "ran out of memory");
    Wait();
  } catch (const std::exception& e) {
    Log.Add(kModule, kLogError, "Conversion of", rec->File, "failed:", e.what());
    Wait();
  }
}

bool HasLayerImage(const char* dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".png") return true;
  return false;
}

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(kScratch, ec);
}
}  // namespace

int RunJob(int argc, char** argv) {
  // Layer images of an earlier run are never reused.
  RemoveScratch();

  Options opts;
  if (ParseOptions(argc, argv, &opts) != ParseOutcome::Run) return 0;

  if (::mkdir(kScratch, 0755) != 0 && errno != EEXIST)
    Log.Add(kModule, kLogError, "Cannot create scratch directory", std::string(kScratch) + ":", std::strerror(errno));

  if (opts.file.empty()) {
    std::cout << HelpText();
    return 0;
  }

  int32_t layerCount = 0;
  const std::string extension = Extension(opts.file);
  if (auto rec = MakeConverter(extension)) {
    ApplyOptions(opts, rec.get());
    ConvertGuarded(rec.get());
    layerCount = rec->LayerCount;
    if (!HasLayerImage(kScratch)) Log.Add(kModule, kLogWarning, "no layer was produced");
  } else {
    Log.Add(kModule, kLogError, UnconvertedExtension(opts.file, extension));
  }

  if (opts.zeropadding) ZeroPadLayerNames(kScratch, layerCount);

  std::string zipPath = NormaliseArchiveName(opts.output);
  std::string err;
  if (!PackDirectory(kScratch, zipPath, &err)) Log.Add(kModule, kLogError, "Archive problem", err);

  RemoveScratch();
  return 0;
}

}  // namespace plyframe::cli
