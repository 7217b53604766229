// plyframe: STL / SLC / SVG to layer images for projector-based resin printers.
//
// Embedding: make a converter with MakeConverter (or construct SLC, SVG, STL
// directly), fill its settings, call SliceRender on one thread; Pause, Resume,
// Kill and SetCores may be called from another.  Progress and problems go to
// the process-wide Log; plate statistics to PlateArea when a host Inits it.
#pragma once

#include <memory>
#include <string_view>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"
#include "plyframe/log.h"
#include "plyframe/out_of_space.h"
#include "plyframe/output_lock.h"
#include "plyframe/slc.h"
#include "plyframe/stl.h"
#include "plyframe/svg.h"

namespace plyframe {

// The converter for a file extension (".stl", ".slc", ".svg", compared
// case-sensitively), with its defaults; null for any other extension.
std::unique_ptr<Converter> MakeConverter(std::string_view extension);

}  // namespace plyframe
