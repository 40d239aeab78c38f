#include "ui/kit/PLMListRow.h"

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
