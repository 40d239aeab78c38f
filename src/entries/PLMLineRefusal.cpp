#include "entries/PLMLineRefusal.h"

namespace {
thread_local PLMLineRefusalScope* tInnermost = nullptr;
}  // namespace

PLMLineRefusalScope::PLMLineRefusalScope() : outer_(tInnermost) {
  tInnermost = this;
}

PLMLineRefusalScope::~PLMLineRefusalScope() {
  tInnermost = outer_;
}

void PLMLineRefusalScope::note(std::string_view key, std::string_view argument) {
  if (!tInnermost || tInnermost->refusal_) return;
  tInnermost->refusal_ = PLMLineRefusal{std::string(key), std::string(argument)};
}

bool PLMLineRefusalScope::noted() {
  return tInnermost && tInnermost->refusal_.has_value();
}
