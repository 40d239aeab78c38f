#pragma once
// Generic-password items, kept in a 0600 property-list file in the app group's private
// folder (group/Library/Keychain), shared by all three programs.
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMKeychain {
 public:
  static std::optional<PLMData> select(const std::string& identifier, const std::string& service);
  // Adds the item, or replaces the value of an existing one.
  static bool insert(const PLMData& value, const std::string& identifier, const std::string& service);
  // Replaces the value of an existing item only.
  static bool update(const PLMData& value, const std::string& identifier, const std::string& service);
  // True when an item was deleted.
  static bool remove(const std::string& identifier, const std::string& service);

  static std::string storePath();
};
