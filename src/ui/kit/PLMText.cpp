#include "ui/kit/PLMText.h"

#include "foundation/PLMLanguageManager.h"

PLMText PLMText::key(std::string key) {
  PLMText t;
  t.value_ = std::move(key);
  t.isKey_ = true;
  return t;
}

PLMText PLMText::verbatim(std::string text) {
  PLMText t;
  t.value_ = std::move(text);
  return t;
}

std::string PLMText::resolved() const {
  if (!isKey_ || value_.empty()) return value_;
  return PLMLanguageManager::text(value_);
}
