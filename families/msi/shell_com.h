// File associations, Explorer verbs, shell extension handlers, icon overlays,
// approved shell extensions and COM objects written through the Registry
// table, each gathered into one change.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "families/msi/registry.h"
#include "model/report.h"

namespace tarnsight::msi {

struct AssociationGroup {
  std::vector<size_t> rows;
  std::optional<std::string> open_command;
  std::optional<std::string> description;
};

struct ShellVerb {
  std::string verb;
  std::vector<std::string> targets;
  std::string row_key;
  std::optional<std::string> label;
  std::optional<std::string> command;
  std::optional<std::string> when;
};

struct ShellHandler {
  std::vector<std::string> targets;
  std::optional<std::string> when;
  std::string row_key;
};

// (kind, handler name, class id)
using ShellHandlerKey = std::tuple<std::string, std::string, std::string>;

struct ComGroup {
  std::string first_key;
  std::string row_key;
  std::optional<std::string> when;
  bool same_when = true;
  std::set<std::string> ids;
  uint64_t values = 0;
};

// What the shell and COM steps gather during the dispatch of the entries.
struct ShellComRegistrations {
  std::map<std::string, ShellVerb> verbs;
  std::map<ShellHandlerKey, ShellHandler> handlers;
  std::map<std::string, ComGroup> com;
  std::vector<std::string> overlays;
  std::vector<std::string> approved;
};

// Appends one change per file association and answers which entries they
// consumed (by index).
std::vector<bool> collect_file_associations(const std::vector<RegistryEntry>& entries,
                                            Report& report);

// Offered a shell-extension entry in this order; true when taken.
bool take_shell_verb(ShellComRegistrations& shell, const RegistryEntry& entry);
bool take_shell_handler(ShellComRegistrations& shell, const RegistryEntry& entry);
bool take_shell_approval(ShellComRegistrations& shell, const RegistryEntry& entry);
bool take_icon_overlay(ShellComRegistrations& shell, const RegistryEntry& entry);

// Takes a COM entry that lies under a classes root.
void add_to_com_group(ShellComRegistrations& shell, const RegistryEntry& entry);

// Appends the gathered changes: COM, handlers, verbs, overlays, approvals.
void push_shell_com_changes(ShellComRegistrations& shell, Report& report);

}  // namespace tarnsight::msi
