#pragma once
// The panels' bottom tool bar as data: each button's action, image and
// the one alternate action its long-press menu offers, and the three positions the
// dashboard settings choose (items 2, 3 and 5 from the standard user defaults).
#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

namespace PLMPanelToolbar {

struct Button {
  const char* name;
  const char* symbol;
  const char* menuTitleKey;
  const char* menuAction;
};
inline constexpr std::array kButtons{
    Button{"search", "magnifyingglass", "PELLUMO_0120", "edit"},
    Button{"dns", "network", "PELLUMO_0053", "reject"},
    Button{"traffic", "chart.bar", "PELLUMO_0797", "speed"},
    Button{"task", "clock", "PELLUMO_0799", "event"},
    Button{"add", "plus", "PELLUMO_0795", "list"},
    Button{"list", "list.bullet", "PELLUMO_0810", "add"},
    Button{"event", "bell", "PELLUMO_0798", "task"},
    Button{"speed", "speedometer", "PELLUMO_0796", "traffic"},
    // The server panel's first button: no alternate.
    Button{"edit", "square.and.pencil", nullptr, nullptr},
};

inline const Button& button(std::string_view name) {
  for (const auto& b : kButtons)
    if (name == b.name) return b;
  return kButtons[0];
}

// A configurable position: the stored value picks a button, any other value the first.
struct Slot {
  const char* key;
  std::array<const char*, 4> byValue;  // values 0..3; nullptr repeats value 0
};
inline constexpr Slot kSlot2{kPLMPanelToolbarItem2PreferAlternateAction, {"add", "list", "task", "event"}};
inline constexpr Slot kSlot3{kPLMPanelToolbarItem3PreferAlternateAction, {"traffic", "speed", nullptr, nullptr}};
inline constexpr Slot kSlot5{kPLMPanelToolbarItem5PreferAlternateAction, {"task", "event", "add", "list"}};

inline const char* chosen(const Slot& slot) {
  const int64_t value = PLMUserDefaults::standard()->integerForKey(slot.key);
  if (value >= 0 && value < int64_t(slot.byValue.size()) && slot.byValue[size_t(value)])
    return slot.byValue[size_t(value)];
  return slot.byValue[0];
}

}  // namespace PLMPanelToolbar
