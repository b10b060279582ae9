// The packaged-app (MSIX/AppX, bundles too) half of the Authenticode check:
// AppxSignature.p7x against the package's own digests and its block map.
#pragma once

#include "base/source.h"
#include "formats/authenticode/authenticode.h"

namespace tarnsight {

// `src` starts with a ZIP local header. A ZIP that is not a package, or that
// cannot be read, answers 0x800B0003; a package without AppxSignature.p7x
// answers 0x800B0100.
TrustOutcome check_appx_package(const ByteSource& src);

}  // namespace tarnsight
