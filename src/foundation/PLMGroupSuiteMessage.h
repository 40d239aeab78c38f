#pragma once
// The message envelope between the application and the tunnel: a type number and a
// dictionary. A reply carries the request's type plus 1.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/PLMArchiver.h"

class PLMGroupSuiteMessage : public PLMArchivable {
 public:
  PLMGroupSuiteMessage() = default;
  PLMGroupSuiteMessage(uint64_t type, std::optional<PLMDictionary> message)
      : type_(type), message_(std::move(message)) {}

  uint64_t type() const { return type_; }
  void setType(uint64_t type) { type_ = type; }
  const std::optional<PLMDictionary>& message() const { return message_; }
  void setMessage(std::optional<PLMDictionary> message) { message_ = std::move(message); }

  std::string archiveClassName() const override { return "PLMGroupSuiteMessage"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMGroupSuiteMessage> initWithCoder(const PLMCoder& coder);

 private:
  uint64_t type_ = 0;
  std::optional<PLMDictionary> message_;
};

// Every archive that crosses the process boundary is made and read here.
class PLMFoundation {
 public:
  static PLMData archivedDataWithRootObject(const PLMValue& root) {
    return PLMArchiver::archivedDataWithRootObject(root);
  }
  // nullopt for absent, malformed or unknown input.
  static std::optional<PLMValue> unarchiveObjectWithData(const PLMData& data);
  // The envelope of a message archive, or nullptr.
  static std::shared_ptr<const PLMGroupSuiteMessage> unarchiveMessage(const PLMData& data);
};
