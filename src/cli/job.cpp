#include "cli/job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/archive.h"
#include "cli/options.h"
#include "cli/zero_padding.h"
#include "plyframe/plyframe.h"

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
  if (auto rec = MakeConverter(Extension(opts.file))) {
    ApplyOptions(opts, rec.get());
    rec->SliceRender();
    layerCount = rec->LayerCount;
  }

  if (opts.zeropadding) ZeroPadLayerNames(kScratch, layerCount);

  std::string zipPath = NormaliseArchiveName(opts.output);
  std::string err;
  if (!PackDirectory(kScratch, zipPath, &err)) Log.Add(kModule, kLogError, "Archive problem", err);

  RemoveScratch();
  return 0;
}

}  // namespace plyframe::cli
