// The class of a file by its first bytes: what decides which family rows of
// the registry may read it.
#pragma once

#include "base/source.h"

namespace tarnsight {

enum class FileClass { CompoundFile, Zip, Mz, SevenZip, Other };

// The class by the first bytes; reads at most 8 of them.
FileClass classify_source(const ByteSource& source);

}  // namespace tarnsight
