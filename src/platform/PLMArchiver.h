#pragma once
// Keyed archives of records as binary property lists.
//
// A record archives to a dictionary tagged with its class name under "$class"; its
// fields are the other keys. Unarchiving builds only classes registered with
// PLMArchiver::registerClass, so data read from a socket or a file can never make us
// construct something unexpected: unknown classes and malformed input give nothing.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

// The coder a record writes its fields into and reads them back from.
class PLMCoder {
 public:
  PLMCoder() = default;
  explicit PLMCoder(PLMDictionary fields) : fields_(std::move(fields)) {}

  void encodeObject(const std::string& key, PLMValue value) {
    if (!value.isNull()) fields_[key] = std::move(value);
  }
  void encodeInteger(const std::string& key, int64_t v) { fields_[key] = v; }
  void encodeUnsigned(const std::string& key, uint64_t v) { fields_[key] = static_cast<int64_t>(v); }
  void encodeBool(const std::string& key, bool v) { fields_[key] = v; }
  void encodeDouble(const std::string& key, double v) { fields_[key] = v; }

  bool containsValueForKey(const std::string& key) const { return fields_.count(key) != 0; }
  const PLMValue& decodeObject(const std::string& key) const { return value(key); }
  int64_t decodeInteger(const std::string& key) const { return value(key).integerValue(); }
  uint64_t decodeUnsigned(const std::string& key) const { return value(key).unsignedValue(); }
  bool decodeBool(const std::string& key) const { return value(key).boolValue(); }
  double decodeDouble(const std::string& key) const { return value(key).doubleValue(); }
  std::optional<std::string> decodeString(const std::string& key) const {
    auto& v = value(key);
    return v.string() ? std::optional<std::string>(*v.string()) : std::nullopt;
  }

  const PLMDictionary& fields() const { return fields_; }

 private:
  const PLMValue& value(const std::string& key) const {
    static const PLMValue kNull;
    auto it = fields_.find(key);
    return it == fields_.end() ? kNull : it->second;
  }
  PLMDictionary fields_;
};

// A record that can cross processes or be kept on disk.
class PLMArchivable {
 public:
  virtual ~PLMArchivable() = default;
  virtual std::string archiveClassName() const = 0;
  virtual void encodeWithCoder(PLMCoder& coder) const = 0;
};

class PLMArchiver {
 public:
  using Factory = std::function<std::shared_ptr<PLMArchivable>(const PLMCoder&)>;

  // Registers a record class for unarchiving. Safe to call more than once.
  static void registerClass(const std::string& className, Factory factory);
  static bool isRegistered(const std::string& className);

  // The value (records included) as a binary property list; empty on failure.
  static PLMData archivedDataWithRootObject(const PLMValue& root);
  // The root value of an archive; nullopt for malformed input or unknown classes.
  static std::optional<PLMValue> unarchiveObjectWithData(const PLMData& data);

  // Records to and from tagged dictionaries, without the binary step.
  static PLMValue encodeTree(const PLMValue& value);
  static std::optional<PLMValue> decodeTree(const PLMValue& value);
};

// Registers T (which has static std::shared_ptr<T> initWithCoder(const PLMCoder&))
// under its class name at static-initialisation time of the translation unit.
#define PLM_REGISTER_ARCHIVABLE(T)                                                                    \
  namespace {                                                                                         \
  const bool plm_registered_##T = [] {                                                                \
    PLMArchiver::registerClass(                                                                       \
        #T, [](const PLMCoder& c) -> std::shared_ptr<PLMArchivable> { return T::initWithCoder(c); }); \
    return true;                                                                                      \
  }();                                                                                                \
  }

// Binary and XML property lists of plain values (no records).
namespace PLMPropertyList {
PLMData binaryData(const PLMValue& value);
std::optional<PLMValue> fromData(const PLMData& data);  // binary or XML
std::string xmlString(const PLMValue& value);
}  // namespace PLMPropertyList
