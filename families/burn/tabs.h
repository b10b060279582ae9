// The report assembly of a bundle: the registration and bootstrapper-
// application data blocks of the "bundle" tab, the variables and searches
// tables, the rendered manifest, and the five tabs in their order.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "families/burn/analyze.h"
#include "families/burn/chain.h"
#include "families/burn/payloads.h"

namespace tarnsight::burn {

Fact fact_from_attribute(std::string_view label, std::string_view value, Evidence evidence);
void tab_push_block(Tab& tab, Block block);
// "Registration {name}" and "Arp {name}" facts, in document order.
std::vector<Fact> registration_facts(const BundleContext& context);
// One fact per attribute of WixBundleProperties.
std::vector<Fact> ba_data_facts(const XmlAttributeView& attributes);
// False for exactly Condition, Variable and Id, which have their own columns.
bool is_search_detail_attribute(std::string_view name);
Table variables_table(const ElementList& variables, const std::set<std::string>& searched);
Table searches_table(const ElementList& searches);

// Completes the "bundle" tab and adds the five tabs to the report.
void push_bundle_tabs(Report& report, Tab bundle, const BundleContext& context, ChainResult chain,
                      PayloadStep payloads, std::string manifest_display);

}  // namespace tarnsight::burn
