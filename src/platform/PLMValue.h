#pragma once
// One property-list value: null, bool, integer, real, string, data, date, array,
// dictionary, or an archivable record. Values cross processes (archives), go to the
// shared defaults and carry message payloads.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class PLMArchivable;

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of property lists.
struct PLMDate {
  double secondsSinceReferenceDate = 0;

  static constexpr double kReferenceDateUnix = 978307200.0;
  static PLMDate now();
  static PLMDate fromUnix(double seconds) { return PLMDate{seconds - kReferenceDateUnix}; }
  double unixSeconds() const { return secondsSinceReferenceDate + kReferenceDateUnix; }
  bool operator==(const PLMDate&) const = default;
  auto operator<=>(const PLMDate&) const = default;
};

using PLMData = std::vector<uint8_t>;

class PLMValue {
 public:
  using Array = std::vector<PLMValue>;
  using Dictionary = std::map<std::string, PLMValue, std::less<>>;
  using Object = std::shared_ptr<const PLMArchivable>;

  enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Object };

  PLMValue() = default;
  PLMValue(std::nullptr_t) {}
  PLMValue(bool b) : v_(b) {}
  PLMValue(int i) : v_(int64_t(i)) {}
  PLMValue(unsigned i) : v_(int64_t(i)) {}
  PLMValue(long i) : v_(int64_t(i)) {}
  PLMValue(long long i) : v_(int64_t(i)) {}
  PLMValue(unsigned long i) : v_(int64_t(i)) {}
  PLMValue(unsigned long long i) : v_(int64_t(i)) {}
  PLMValue(double d) : v_(d) {}
  PLMValue(const char* s) : v_(std::string(s)) {}
  PLMValue(std::string s) : v_(std::move(s)) {}
  PLMValue(std::string_view s) : v_(std::string(s)) {}
  PLMValue(PLMData d) : v_(std::move(d)) {}
  PLMValue(PLMDate d) : v_(d) {}
  PLMValue(Array a) : v_(std::move(a)) {}
  PLMValue(Dictionary d) : v_(std::move(d)) {}
  PLMValue(Object o) : v_(std::move(o)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<PLMArchivable, T>>>
  PLMValue(std::shared_ptr<T> o) : v_(Object(std::move(o))) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const { return isBool() || isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isObject() const { return type() == Type::Object; }

  // Lenient readers in the manner of the defaults: numbers convert between each
  // other, strings holding numbers convert to numbers; anything else reads as 0/false.
  bool boolValue() const;
  int64_t integerValue() const;
  uint64_t unsignedValue() const { return static_cast<uint64_t>(integerValue()); }
  double doubleValue() const;

  // Strict accessors: nullptr when the value has another type.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const PLMData* data() const { return std::get_if<PLMData>(&v_); }
  const PLMDate* date() const { return std::get_if<PLMDate>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
  const Object* object() const { return std::get_if<Object>(&v_); }

  template <class T>
  std::shared_ptr<const T> objectAs() const {
    auto* o = object();
    return o ? std::dynamic_pointer_cast<const T>(*o) : nullptr;
  }

  std::string stringValue() const { return string() ? *string() : std::string(); }

  // Dictionary member, or a null value when absent or not a dictionary.
  const PLMValue& operator[](std::string_view key) const;

  // Deep equality; records compare by identity.
  bool operator==(const PLMValue& other) const;

  // A compact description for logs and tests (never used for storage).
  std::string description() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, PLMData, PLMDate, Array, Dictionary, Object> v_;
};

using PLMDictionary = PLMValue::Dictionary;
using PLMArray = PLMValue::Array;

// A dictionary member, or a null value when absent.
const PLMValue& plm_value(const PLMDictionary& dictionary, std::string_view key);

inline PLMData plm_data(std::string_view s) {
  return PLMData(s.begin(), s.end());
}
inline std::string plm_string(const PLMData& d) {
  return std::string(d.begin(), d.end());
}
