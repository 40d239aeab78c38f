#include "entries/PLMServerPackage.h"

PLM_REGISTER_ARCHIVABLE(PLMServerPackage)

std::shared_ptr<PLMServerPackage> PLMServerPackage::initWithPackageName(
    const std::optional<std::string>& packageName, const std::optional<std::string>& packageIdentifier,
    const std::optional<std::vector<std::string>>& itmes) {
  if (!packageName || !itmes) return nullptr;
  auto package = std::make_shared<PLMServerPackage>();
  package->packageName_ = packageName;
  package->packageIdentifier_ = packageIdentifier;
  package->items_ = itmes;
  return package;
}

std::shared_ptr<PLMServerPackage> PLMServerPackage::copy() const {
  auto package = std::make_shared<PLMServerPackage>();
  package->setPackageName(packageName_);
  package->setPackageIdentifier(packageIdentifier_);
  package->setItems(items_);
  return package;
}

void PLMServerPackage::encodeWithCoder(PLMCoder& coder) const {
  if (packageName_) coder.encodeObject("packageName", *packageName_);
  if (packageIdentifier_) coder.encodeObject("packageIdentifier", *packageIdentifier_);
  if (items_) {
    PLMValue::Array array;
    for (const std::string& item : *items_) array.emplace_back(item);
    coder.encodeObject("items", std::move(array));
  }
}

std::shared_ptr<PLMServerPackage> PLMServerPackage::initWithCoder(const PLMCoder& coder) {
  auto package = std::make_shared<PLMServerPackage>();
  package->packageName_ = coder.decodeString("packageName");
  package->packageIdentifier_ = coder.decodeString("packageIdentifier");
  const PLMValue& items = coder.decodeObject("items");
  if (const auto* array = items.array()) {
    std::vector<std::string> tags;
    for (const PLMValue& v : *array)
      if (const std::string* s = v.string()) tags.push_back(*s);
    package->items_ = std::move(tags);
  }
  return package;
}
