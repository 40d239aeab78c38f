#pragma once
// User defaults: the app group's suite shared by every process, and each process's
// own standard defaults. Values live in a property-list file (PLMPlistFileStore);
// a value registered with registerDefaults answers when nothing is stored.
//
// Observers learn of changes to a key made by this or by another process.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMPlistFileStore;

class PLMUserDefaults {
 public:
  // The suite named `suiteName`: the app group's suite for kPLMAppGroupIdentifier.
  static std::shared_ptr<PLMUserDefaults> suite(const std::string& suiteName);
  // The calling program's own defaults, in its private container.
  static std::shared_ptr<PLMUserDefaults> standard();
  // Shorthand for suite(kPLMAppGroupIdentifier).
  static std::shared_ptr<PLMUserDefaults> group();
  // Suites are kept for the life of the process. A process that moves to another home
  // (a test program, once per test) lets go of the suites stored under the old one, so
  // their file watches close: a user has only 128 of them.
  static void releaseSuitesUnder(const std::string& folder);

  explicit PLMUserDefaults(const std::string& filePath);
  ~PLMUserDefaults();

  PLMValue objectForKey(const std::string& key) const;
  bool hasValueForKey(const std::string& key) const;  // stored, not only registered
  bool boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
  int64_t integerForKey(const std::string& key) const { return objectForKey(key).integerValue(); }
  double doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<PLMData> dataForKey(const std::string& key) const;
  std::optional<PLMArray> arrayForKey(const std::string& key) const;
  std::optional<PLMDictionary> dictionaryForKey(const std::string& key) const;

  bool setObject(const std::string& key, PLMValue value);  // a null value removes the key
  bool setBool(const std::string& key, bool v) { return setObject(key, PLMValue(v)); }
  bool setInteger(const std::string& key, int64_t v) { return setObject(key, PLMValue(v)); }
  bool setDouble(const std::string& key, double v) { return setObject(key, PLMValue(v)); }
  bool removeObjectForKey(const std::string& key) { return setObject(key, PLMValue()); }
  // Several keys in one locked write.
  bool setValues(const PLMDictionary& values);

  void registerDefaults(const PLMDictionary& values);
  PLMDictionary dictionaryRepresentation() const;

  // The handler runs on `queue` with the key's new value (null when removed) after a
  // change by any process. Answers a token for removeObserver.
  using Observer = std::function<void(const std::string& key, const PLMValue& value)>;
  uint64_t addObserver(const std::string& key, PLMDispatchQueuePtr queue, Observer observer);
  void removeObserver(uint64_t token);

  const std::string& filePath() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
