#pragma once
// The rewrite rule editor's rows as data (PLMRewriteDetailViewController): the section
// "rule" with the action's row ("action") and the fields the action takes, each row's id
// the field it edits ("url", "header", "param", "alternate", "location"); a new rule's
// section "destination" (row "destination": [rewrite_local] or a local snippet file).
// A read-only rule shows no placeholders and its rows take no tap.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMRewriteStore.h"
#include "ui/kit/PLMListRow.h"

struct PLMRewriteRuleRows {
  // The label, placeholder and field of a row an action shows.
  struct FieldRow {
    const char* label;
    const char* placeholder;  // verbatim text; empty: none
    std::string PLMRewriteStore::Fields::*field;
  };
  // Every action's url and header rows, then its own; none past the twenty actions.
  static std::vector<FieldRow> ofAction(uint64_t action);
  // What the editor says of fields that make no rule: the field by its title, and what
  // it must hold.
  static std::string refusalMessage(uint64_t action, const PLMRewriteStore::Refusal& refusal);

  bool readOnly = false;
  // The resource a read-only rule comes from; none: the rule is new or local.
  const PLMRewriteRecord* resourceRule = nullptr;
  // A new rule: where it is written ("" [rewrite_local]).
  const std::string* destination = nullptr;
  std::function<void()> pickAction, pickDestination;

  std::vector<PLMListSection> sections(PLMRewriteStore::Fields& fields) const;
};
