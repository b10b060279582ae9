// A 7z archive opened on its own: its kind, facts, file table and member payloads.
#pragma once

#include "base/source.h"
#include "model/report.h"

namespace tarnsight {

// Fills the report of a file that starts with the 7z signature. An archive
// that does not open keeps its kind and gets a note with the reader's error.
void analyse_7z_archive(const ByteSource& source, Report& report);

}  // namespace tarnsight
