#pragma once
// A named list of the server tags of one server source (the local servers or one
// remote server resource), archived into the tunnel's servers-and-policies reply
// under "server-info".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMArchiver.h"

class PLMServerPackage : public PLMArchivable {
 public:
  PLMServerPackage() = default;
  // nullptr when the name or the items are absent; the identifier may be absent.
  // (The historical selector spells its third part "itmes".)
  static std::shared_ptr<PLMServerPackage> initWithPackageName(const std::optional<std::string>& packageName,
                                                               const std::optional<std::string>& packageIdentifier,
                                                               const std::optional<std::vector<std::string>>& itmes);

  const std::optional<std::string>& packageName() const { return packageName_; }
  void setPackageName(std::optional<std::string> v) { packageName_ = std::move(v); }
  const std::optional<std::string>& packageIdentifier() const { return packageIdentifier_; }
  void setPackageIdentifier(std::optional<std::string> v) { packageIdentifier_ = std::move(v); }
  const std::optional<std::vector<std::string>>& items() const { return items_; }
  void setItems(std::optional<std::vector<std::string>> v) { items_ = std::move(v); }

  std::shared_ptr<PLMServerPackage> copy() const;

  std::string archiveClassName() const override { return "PLMServerPackage"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMServerPackage> initWithCoder(const PLMCoder& coder);

 private:
  std::optional<std::string> packageName_, packageIdentifier_;
  std::optional<std::vector<std::string>> items_;
};
