// A C++ host: converts a model into an emptied layer folder, pauses it from
// the progress callback and resumes it from this thread, stops it and
// finishes it with a second run, then packs the layer images.
//   usage: host_cpp MODEL ARCHIVE
#include <plyframe/plyframe.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: %s MODEL ARCHIVE\n", argv[0]), 2;
  const std::filesystem::path model = argv[1];
  auto conv = plyframe::MakeConverter(model.extension().string());
  if (!conv) return std::fprintf(stderr, "%s: not an .stl, .3mf, .obj, .slc or .svg file\n", argv[1]), 1;

  // A fresh converter has the library's zero defaults; these are the command line's.
  conv->File = model.string();
  conv->XYRes = 100;  // micrometres per pixel
  conv->PWidth = 1920;
  conv->PHeight = 1080;
  conv->AutoCenter = 1;
  conv->DimAmount = 255;
  if (auto* stl = dynamic_cast<plyframe::STL*>(conv.get())) stl->Thickness = 100;  // micrometres
  conv->OutputPath = "host-layers";
  std::filesystem::remove_all(conv->OutputPath);  // existing images would be kept, not drawn
  std::filesystem::create_directory(conv->OutputPath);

  plyframe::Log.SetPrinting(false);  // errors to our own output instead
  plyframe::Log.SetSink([](const plyframe::LogRecord& r) {
    if (r.level == -2) std::printf("error from %.*s: %.*s\n", int(r.module.size()), r.module.data(),
                                   int(r.message.size()), r.message.data());
  });

  std::mutex mu;
  std::condition_variable changed;
  bool paused = false, finished = false, stopped = false;
  // On render threads, one call at a time; Pause and RequestStop never wait.
  conv->Progress = [&](int32_t, int32_t done, int32_t) {
    std::lock_guard lk(mu);
    if (done == 10 && !paused) conv->Pause(), paused = true, changed.notify_all();
    if (done == 20 && !stopped) conv->RequestStop(), stopped = true;
  };
  std::thread run([&] {
    const bool notStopped = conv->SliceRender();
    std::printf("first run: %s\n", notStopped ? "not stopped" : "stopped");
    std::lock_guard lk(mu);
    finished = true;
    changed.notify_all();
  });
  {
    std::unique_lock lk(mu);  // the pause or the run's end, whichever comes first
    changed.wait(lk, [&] { return paused || finished; });
    if (paused) std::printf("paused after 10 layers; resuming\n");
  }
  conv->Resume();
  run.join();
  if (conv->Result().Status == plyframe::ConversionStatus::Stopped) conv->SliceRender();  // images kept

  const plyframe::ConversionResult r = conv->Result();
  std::printf("%s: %d of %d layers written, %d missing, %d errors, %d repairs, %.1f mm3\n",
              plyframe::StatusName(r.Status), r.LayersWritten, r.LayerCount, r.LayersMissing, r.Errors, r.Repairs,
              r.Volume);
  std::printf("%s", plyframe::ReportJsonOf(*conv).c_str());  // as --report
  int status = 0;
  std::string err;
  const std::vector<std::string> errors = conv->ErrorTexts();
  if (r.Status != plyframe::ConversionStatus::Ok && r.Status != plyframe::ConversionStatus::Repaired) {
    std::fprintf(stderr, "%s: %s\n", argv[1], errors.empty() ? "failed" : errors[0].c_str());
    status = 1;
  } else if (!plyframe::PackLayers(conv->OutputPath, argv[2], &err)) {
    std::fprintf(stderr, "pack: %s\n", err.c_str());
    status = 1;
  } else {
    std::printf("packed %s\n", argv[2]);
  }
  std::filesystem::remove_all(conv->OutputPath);
  return status;
}
