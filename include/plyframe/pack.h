// Packing layer images into the archive the printer host reads, exactly as
// the command line does.
#pragma once

#include <cstdint>
#include <string>

namespace plyframe {

// Packs every regular file of dir into a new ZIP archive at archive (created,
// or replaced once complete): entries named by bare file name in byte-wise
// name order (1.png, 10.png, 2.png, ...), Deflate, each with its file's
// modification time and permission bits.  dir should hold only layer images.
// Returns false with *err set when something failed.  As on the command
// line, nothing is written (an existing archive is left as it was) when dir
// cannot be listed, or when the archive would lie inside dir, names a
// directory or its folder does not exist; a failure while writing leaves the
// archive with the entries before it, or none.  The name is used as given
// (see ArchiveName for the command line's normalisation).
bool PackLayers(const std::string& dir, const std::string& archive, std::string* err);

// Renames dir/n.png to a name whose number is padded with zeros to the width
// of the highest layer (the larger of layerCount and the highest-numbered
// image present), as the command line's "zeropadding" does before packing.
void ZeroPadLayers(const std::string& dir, int32_t layerCount);

// The archive name the command line makes of its "output" option: kept when
// it ends in ".zip", ".tar.gz" replaced by ".zip", otherwise ".zip" appended.
std::string ArchiveName(const std::string& output);

}  // namespace plyframe
