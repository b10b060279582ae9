// The "Payloads" tab of a program that carries its payloads in resources: one
// row and one payload per resource, and a look inside the zip, 7z and cabinet
// resources (their installer files as further payloads, their small text
// files shown, their .reg files read for the registry writes they carry).
#pragma once

#include <vector>

#include "base/source.h"
#include "families/other/seven_z_budget.h"
#include "families/shared/resource_payloads.h"
#include "model/report.h"

namespace tarnsight {

// Adds exactly one tab ("res-payloads"), also for an empty list. Never fails:
// what cannot be listed keeps its row and payload and adds no block.
void report_resource_payloads(const ByteSource& source,
                              const std::vector<ResourcePayload>& resources, Report& report,
                              SevenZipBudget& budget);

}  // namespace tarnsight
