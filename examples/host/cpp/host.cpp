// A C++ host: converts a model on this thread while another thread pauses and
// resumes it, then packs the layer images.   usage: host_cpp MODEL ARCHIVE
#include <plyframe/plyframe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: %s MODEL ARCHIVE\n", argv[0]), 2;
  const std::filesystem::path model = argv[1];
  auto conv = plyframe::MakeConverter(model.extension().string());
  if (!conv) return std::fprintf(stderr, "not an .stl, .slc or .svg file\n"), 1;

  // A fresh converter has the library's zero defaults; these are the command line's.
  conv->File = model.string();
  conv->XYRes = 100;  // micrometres per pixel
  conv->PWidth = 1920;
  conv->PHeight = 1080;
  conv->AutoCenter = 1;
  conv->DimAmount = 255;
  if (auto* stl = dynamic_cast<plyframe::STL*>(conv.get())) stl->Thickness = 100;  // micrometres
  conv->OutputPath = "host-layers";
  std::filesystem::remove_all(conv->OutputPath);
  std::filesystem::create_directory(conv->OutputPath);

  // Errors to our own output instead of the JSON lines on standard error.
  plyframe::Log.SetPrinting(false);
  plyframe::Log.SetSink([](const plyframe::LogRecord& r) {
    if (r.level == -2) std::printf("error from %.*s: %.*s\n", int(r.module.size()), r.module.data(),
                                   int(r.message.size()), r.message.data());
  });

  std::atomic<int32_t> done{0};
  conv->Progress = [&](int32_t, int32_t n, int32_t) { done = n; };  // on render threads
  std::atomic<bool> finished{false};
  std::thread controller([&] {
    while (done < 10 && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    conv->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("paused: %s\n", done < conv->LayerCount ? "yes, before the last layer" : "too late");
    conv->Resume();
  });
  const bool notKilled = conv->SliceRender();
  finished = true;
  controller.join();

  const plyframe::ConversionResult r = conv->Result();
  std::printf("SliceRender %s: %d of %d layers written, %d missing, %d errors, %d warnings, %.1f mm3\n",
              notKilled ? "true" : "false", r.LayersWritten, r.LayerCount, r.LayersMissing, r.Errors,
              r.Warnings, r.Volume);
  std::string err;
  if (!plyframe::PackLayers(conv->OutputPath, argv[2], &err)) return std::printf("pack: %s\n", err.c_str()), 1;
  std::printf("packed %s\n", argv[2]);
  std::filesystem::remove_all(conv->OutputPath);
  return r.Errors == 0 && r.LayersMissing == 0 ? 0 : 1;
}
