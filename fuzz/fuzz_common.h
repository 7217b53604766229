// Shared by the fuzz targets: a private scratch directory (in memory where
// possible) and a helper that runs one converter over the fuzz input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "plyframe/converter.h"

namespace plyframe::fuzz {

inline const std::filesystem::path& ScratchDir() {
  static std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto d = base / ("plyframe-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline std::string WriteInput(const uint8_t* data, size_t size, const std::string& name) {
  auto p = ScratchDir() / name;
  if (FILE* f = std::fopen(p.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return p.string();
}

// Small frames keep every layer cheap; the layer images go to a directory
// that is emptied after each input.
inline void Configure(Converter& c, const std::string& file) {
  c.File = file;
  c.OutputPath = (ScratchDir() / "frames").string();
  std::filesystem::create_directories(c.OutputPath);
  c.XYRes = 1000;  // 1 mm per pixel
  c.PWidth = 64;
  c.PHeight = 48;
  c.AutoCenter = 1;
  c.IgnoreMask = true;
  c.SetCores(1);
}

inline void ClearOutput() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir() / "frames", ec);
}

}  // namespace plyframe::fuzz
