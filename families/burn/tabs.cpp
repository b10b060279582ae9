/*
 * Turns the parsed manifest and the finished chain and payload results into the report's tabs. The
 * small builders make facts and tables from XML attributes, with a missing attribute shown as an
 * empty cell, and push_bundle_tabs places them. It first completes the bundle tab it is handed,
 * then builds the packages, payloads, variables and manifest tabs, moving the results into them.
 * Each tab is moved into the report once its blocks are in place, so the order of the calls is the
 * order of the tabs.
 */
#include "families/burn/tabs.h"

#include <fmt/format.h>

#include "families/burn/condition.h"
#include "model/build.h"
#include "model/report_kit.h"

namespace tarnsight::burn {

Fact fact_from_attribute(std::string_view label, std::string_view value, Evidence evidence) {
  return fact_from_strs(label, value, std::move(evidence));
}

void tab_push_block(Tab& tab, Block block) { tab.blocks.push_back(std::move(block)); }

// Either element may be absent. The prefix keeps equal attribute names apart, as Registration Id
// and Arp Id would be, and an empty result tells push_bundle_tabs to leave out the block.
std::vector<Fact> registration_facts(const BundleContext& c) {
  std::vector<Fact> facts;
  if (c.registration) {
    for (const auto& [name, value] : c.registration->attributes) {
      facts.push_back(fact_from_attribute(fmt::format("Registration {}", name), value,
                                          manifest_evidence("<Registration>")));
    }
  }
  if (c.arp) {
    for (const auto& [name, value] : c.arp->attributes) {
      facts.push_back(
          fact_from_attribute(fmt::format("Arp {}", name), value, manifest_evidence("<Arp>")));
    }
  }
  return facts;
}

std::vector<Fact> ba_data_facts(const XmlAttributeView& attributes) {
  std::vector<Fact> facts;
  for (const auto& [name, value] : attributes) {
    facts.push_back(fact_from_attribute(
        name, value,
        evidence_from("BootstrapperApplicationData.xml (UX container): <WixBundleProperties>")));
  }
  return facts;
}

bool is_search_detail_attribute(std::string_view name) {
  return name != "Condition" && name != "Variable" && name != "Id";
}

// The searched set holds the names of variables that a search fills in, so a row whose Id is in it
// is marked as set at run time, whatever Value it declares.
Table variables_table(const ElementList& variables, const std::set<std::string>& searched) {
  Table table = table_new("burn-variables", "Variables",
                          {mono_column("Id"), mono_column("Value"), text_column("Type"),
                           text_column("Hidden"), text_column("Persisted"), text_column("Set by")});
  for (const XmlElement* v : variables) {
    const std::string id = attr(v->attributes, "Id").value_or("");
    const std::optional<bool> hidden = attr_flag(v->attributes, "Hidden");
    const std::optional<std::string> value = attr(v->attributes, "Value");
    // Cells must follow the column order above. A Hidden variable with a Value shows the
    // placeholder instead of the text, while one without a Value stays blank, so the placeholder
    // also tells that a value exists. An absent Hidden attribute does not equal true, and the
    // value is then shown.
    table_push_row(
        table, {id, hidden == true && value ? std::string("(hidden value)") : value.value_or(""),
                attr(v->attributes, "Type").value_or(""), flag_text(hidden),
                flag_text(attr_flag(v->attributes, "Persisted")),
                searched.contains(id) ? "search at run time" : ""});
  }
  return table;
}

Table searches_table(const ElementList& searches) {
  Table table = table_new("burn-searches", "Searches (read from this PC at startup)",
                          {text_column("Kind"), mono_column("Id"), mono_column("Variable"),
                           mono_column("Condition"), mono_column("Details")});
  for (const XmlElement* s : searches) {
    std::vector<std::string> details;
    // Search kinds differ in their attributes, so whatever has no column of its own goes into one
    // cell in document order. Root="HKLM" and Key="Software" become "Root=HKLM Key=Software";
    // values are not quoted, so one with spaces runs into the next.
    for (const auto& [name, value] : s->attributes) {
      if (is_search_detail_attribute(name)) details.push_back(fmt::format("{}={}", name, value));
    }
    table_push_row(table, {std::string(s->name), attr(s->attributes, "Id").value_or(""),
                           attr(s->attributes, "Variable").value_or(""),
                           attr(s->attributes, "Condition").value_or(""),
                           fmt::format("{}", fmt::join(details, " "))});
  }
  return table;
}

namespace {

// A table of the manifest's elements, at most the report's row limit.
Table capped(Table table) {
  // Takes and returns the table by value, so that a moved or freshly built table can be capped
  // inside the call that pushes it.
  cap_rows(table, kReportRowCap);
  return table;
}

}  // namespace

void push_bundle_tabs(Report& report, Tab bundle, const BundleContext& c, ChainResult chain,
                      PayloadStep payloads, std::string manifest_display) {
  std::vector<Fact> registration = registration_facts(c);
  if (!registration.empty()) {
    // Goes ahead of the blocks the caller already put in the tab, while the application data block
    // below is added at the end.
    insert_block_first(bundle.blocks, BlockFacts{"Registration", std::move(registration)});
  }
  if (c.ba_data_root) {
    // The block needs both a parsed document and this element directly under its root; without
    // either it is left out.
    if (const XmlElement* props = child(c.ba_data_root->children, "WixBundleProperties")) {
      tab_push_block(bundle,
                     BlockFacts{"Bootstrapper application data", ba_data_facts(props->attributes)});
    }
  }
  report_push_tab(report, std::move(bundle));

  Tab packages = tab_new("packages", "Packages");
  // Added even when it has no rows, unlike the three optional tables below. Each of those is
  // tested for rows before it is moved from.
  tab_push_block(packages, capped(std::move(chain.packages)));
  if (!chain.exe_commands.rows.empty()) {
    tab_push_block(packages, capped(std::move(chain.exe_commands)));
  }
  if (!chain.msi_properties.rows.empty()) {
    tab_push_block(packages, capped(std::move(chain.msi_properties)));
  }
  if (!chain.related.rows.empty()) tab_push_block(packages, capped(std::move(chain.related)));
  report_push_tab(report, std::move(packages));

  Tab payload_tab = tab_new("payloads", "Payloads");
  // Both payload tables go in as they were received, without a cap or a test for rows.
  tab_push_block(payload_tab, std::move(payloads.payloads));
  tab_push_block(payload_tab, std::move(payloads.ux_payloads));
  report_push_tab(report, std::move(payload_tab));

  Tab variables = tab_new("variables", "Variables");
  // The names come from the same searches that the next table lists, which ties the "Set by"
  // column to its rows.
  tab_push_block(variables,
                 capped(variables_table(c.variables, searched_variable_names(c.searches))));
  if (!c.searches.empty()) tab_push_block(variables, capped(searches_table(c.searches)));
  report_push_tab(report, std::move(variables));

  Tab manifest = tab_new("manifest", "Manifest");
  tab_push_block(manifest, BlockText{"Burn manifest", std::move(manifest_display), true});
  // Depends on the text alone and not on the parsed root, so the document can be shown here even
  // when it gave no facts for the bundle tab. It is rendered at this point, whereas the manifest
  // arrives as a display string.
  if (c.ba_data_text) {
    tab_push_block(manifest, BlockText{"BootstrapperApplicationData.xml",
                                       render_xml_for_display(*c.ba_data_text), true});
  }
  report_push_tab(report, std::move(manifest));
}

}  // namespace tarnsight::burn
