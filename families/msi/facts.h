// The overview of a package or merge module: identity facts and the notes
// about what a default install will or will not do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "families/msi/context.h"
#include "formats/msidb/msidb.h"
#include "model/report.h"

namespace tarnsight::msi {

// A fact from one property with the evidence of its Property row; nothing
// when the property is absent or empty.
std::optional<Fact> property_fact(std::string_view label, std::string_view property,
                                  const MsiContext& context);

// The notes about folders that hang on TARGETDIR and about how "default
// install" is decided.
void add_context_notes(const MsiContext& context, Report& report);

// Product, version, publisher, install scope (not for a merge module),
// elevation, codes, template, creation time and support links.
void add_product_facts(const MsiContext& context, const std::vector<SummaryProperty>& summary,
                       bool merge_module, std::string_view install_scope, Report& report);

// The merged modules of a package, or the facts and note of a merge module.
void add_module_facts(const MsiContext& context, bool merge_module, Report& report);

// The note about a disabled Uninstall button (ARPNOREMOVE).
void add_no_remove_note(const MsiContext& context, Report& report);

// The notes about a product hidden from Add/Remove Programs; `own_entry` is
// whether the Registry table writes an Uninstall entry of its own.
void add_hidden_entry_notes(const MsiContext& context, bool merge_module, bool own_entry,
                            Report& report);

// The first summary property with that PID, if any.
const SummaryProperty* first_summary_property(const std::vector<SummaryProperty>& summary,
                                              uint32_t pid);

}  // namespace tarnsight::msi
