// plyframe: STL / SLC / SVG to layer images for projector-based resin printers.
//
// Embedding: make a converter with MakeConverter (or construct SLC, SVG, STL
// directly), fill its settings, call SliceRender on one thread; Pause, Resume,
// Kill and SetCores may be called from another.  Progress and problems go to
// the process-wide Log; plate statistics to PlateArea when a host Inits it.
//
// Names.  New code names types and free functions in UpperCamelCase, member
// functions in lowerCamelCase when they are protected or private steps of a
// class (begin, prepareFrame), fields and locals in lowerCamelCase, private
// fields with a trailing underscore, constants kUpperCamelCase.  Names that
// hosts and peers already know are carried over exactly as they are, odd
// spellings included, and are not renamed to fit:
//   types      Boundries, angelCount, areaStruct, memLog, PolygonStruct, layerHash,
//              points, point
//   values     Log, PlateArea, the converter settings (File, XYRes, PWidth,
//              PHeight, AntiAlias, xOffset, yOffset, pixelSize, maskLen, DimSkip,
//              Thickness, triCount, startTri, endTri, boundry, ...) and the
//              drawer's fields (PxToML, CheckBackBeforeEmpty, Angel, ...)
//   functions  StartBoundries, BoundriesUpdate, OffsetCalc, OffsetCalcSTL,
//              determineBoundries, skipToData, renderLayers2d, renderLayer,
//              renderArea, sameHeightTri, sortByZ, updateLayerCount, pauseEnforce,
//              segmentDraw, pointDistance2d, selectLayerTris, orderTris, cutTris,
//              isFilledArea, mergeFaultyLoops, wallCheck
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plyframe/converter.h"
#include "plyframe/geometry.h"
#include "plyframe/log.h"
#include "plyframe/out_of_space.h"
#include "plyframe/output_lock.h"
#include "plyframe/pack.h"
#include "plyframe/slc.h"
#include "plyframe/stl.h"
#include "plyframe/svg.h"

namespace plyframe {

// The converter for a file extension (".stl", ".slc", ".svg", and ".3mf" and
// ".obj", which the STL converter slices; compared case-sensitively), with its
// defaults; null for any other extension.
std::unique_ptr<Converter> MakeConverter(std::string_view extension);

// The report of conv's last conversion, read after SliceRender returned: the
// same JSON object as the command line's --report (status, input, version,
// settings in the command line's units, frame, counts, first Error texts,
// extent, resin, each layer's state and area), with "archive": null and no
// wall time.
std::string ReportJsonOf(const Converter& conv);

}  // namespace plyframe
