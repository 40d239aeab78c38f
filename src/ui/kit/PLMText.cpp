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

std::string plm_fillObjects(std::string format, const std::vector<std::string>& objects) {
  size_t from = 0;
  for (const auto& object : objects) {
    const size_t at = format.find("%@", from);
    if (at == std::string::npos) break;
    format.replace(at, 2, object);
    from = at + object.size();
  }
  return format;
}
