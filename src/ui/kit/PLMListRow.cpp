#include "ui/kit/PLMListRow.h"

#include <map>
#include <set>

PLMText PLMListChoice::label() const {
  for (const auto& option : options)
    if (option.value == value) return option.label;
  return options.empty() ? PLMText() : options.front().label;
}

PLMText PLMListRow::shownDetail() const {
  if (!detail.empty() || !choice) return detail;
  return choice->label();
}

PLMListRow PLMListRow::typing(PLMText title, std::string& value, PLMText placeholder) {
  return {.text = std::move(title),
          .field = PLMListField{.text = value,
                                .placeholder = std::move(placeholder),
                                .onChange = [&value](const std::string& text) { value = text; }}};
}

PLMListRow PLMListRow::switching(PLMText title, bool& value) {
  return {.text = std::move(title),
          .toggle = PLMListSwitch{.on = value, .onChange = [&value](bool on) { value = on; }}};
}

PLMListChange PLMListChangeOf(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  PLMListChange change;
  auto unique = [](const std::vector<std::string>& ids, std::set<std::string>& seen) {
    for (const auto& id : ids)
      if (id.empty() || !seen.insert(id).second) return false;
    return true;
  };
  std::set<std::string> was, is;
  if (!unique(before, was) || !unique(after, is)) {
    change.keyed = false;
    return change;
  }
  std::vector<std::string> keptBefore, keptAfter;
  for (const auto& id : before) (is.count(id) ? keptBefore : change.deleted).push_back(id);
  for (const auto& id : after) (was.count(id) ? keptAfter : change.inserted).push_back(id);
  change.moved = keptBefore != keptAfter;
  return change;
}

std::vector<std::string> PLMListIdsOf(const std::vector<std::string>& names) {
  std::map<std::string, size_t> seen;
  std::vector<std::string> ids;
  ids.reserve(names.size());
  for (const auto& name : names) {
    const size_t before = seen[name]++;
    ids.push_back(before == 0 ? name : name + "#" + std::to_string(before + 1));
  }
  return ids;
}
