#include "platform/PLMArchiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/PLMPropertyListShape.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr const char* kClassKey = "$class";
// A plain dictionary that itself holds "$class" is wrapped so it cannot pass for a record.
constexpr const char* kEscapedDictionaryClass = "$dictionary";
constexpr const char* kEscapedEntriesKey = "$entries";
constexpr const char* kNullClass = "$null";
// Archives larger than this are refused outright.
constexpr size_t kMaxArchiveSize = 64u << 20;
constexpr int kMaxDepth = 64;

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, PLMArchiver::Factory> factories;
};
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// libplist writes a text that is not UTF-8 cut short, or as a string it then cannot
// read (the whole list lost): broken sequences go as U+FFFD instead.
std::string writableText(const std::string& text) {
  return plm_isValidUTF8(text) ? text : plm_replacingBrokenUTF8(text);
}

plist_t toPlist(const PLMValue& v) {
  using T = PLMValue::Type;
  switch (v.type()) {
    case T::Null:
      return nullptr;
    case T::Bool:
      return plist_new_bool(v.boolValue() ? 1 : 0);
    case T::Integer:
      return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
    case T::Real:
      return plist_new_real(v.doubleValue());
    case T::String:
      return plist_new_string(writableText(*v.string()).c_str());
    case T::Data: {
      auto* d = v.data();
      return plist_new_data(reinterpret_cast<const char*>(d->data()), d->size());
    }
    case T::Date: {
      // libplist keeps whole seconds in 32 bits: a date beyond them (the far future
      // some records use) is written as the nearest one it can hold. The fraction
      // lies beyond the whole seconds, so the last second of either end is whole.
      constexpr double kLastFraction = 0.999999;
      double s = v.date()->secondsSinceReferenceDate;
      if (std::isnan(s)) s = 0;
      s = std::clamp(s, double(std::numeric_limits<int32_t>::min()) - kLastFraction,
                     double(std::numeric_limits<int32_t>::max()) + kLastFraction);
      const int32_t sec = static_cast<int32_t>(s);
      const int32_t usec = static_cast<int32_t>(std::lround((s - sec) * 1e6));
      return plist_new_date(sec, usec);
    }
    case T::Array: {
      plist_t a = plist_new_array();
      for (auto& e : *v.array()) {
        plist_t item = toPlist(e);
        if (!item) {
          // Arrays keep their length: a null entry becomes a tagged marker.
          item = plist_new_dict();
          plist_dict_set_item(item, kClassKey, plist_new_string(kNullClass));
        }
        plist_array_append_item(a, item);
      }
      return a;
    }
    case T::Dictionary: {
      plist_t d = plist_new_dict();
      for (auto& [k, e] : *v.dictionary()) {
        plist_t item = toPlist(e);
        if (item) plist_dict_set_item(d, writableText(k).c_str(), item);
      }
      return d;
    }
    case T::Object:
      return nullptr;  // records are turned into dictionaries first
  }
  return nullptr;
}

std::optional<PLMValue> fromPlist(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PLMValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return PLMValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PLMValue(d);
    }
    case PLIST_STRING: {
      // By its length: libplist's own copy asserts the text has no U+0000, which could
      // not be written back either (it ends a libplist string): refused here. An XML
      // list can bring one this far; in a binary list libplist's reader would assert on
      // it before, so only the shape check (PLMPropertyListShape) keeps those out.
      // Broken UTF-8 (an old list, or bytes in an ASCII string) is read as it will be
      // written.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      std::string str = s ? std::string(s, length) : std::string();
      if (str.find('\0') != std::string::npos) return std::nullopt;
      return PLMValue(writableText(str));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &bytes, &len);
      PLMData d(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + len);
      free(bytes);
      return PLMValue(std::move(d));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist gives the fraction's size only: before the reference date it counts
      // back from the whole seconds.
      return PLMValue(PLMDate{sec < 0 ? sec - usec / 1e6 : sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      PLMArray out;
      uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (uint32_t i = 0; i < n; i++) {
        auto e = fromPlist(plist_array_get_item(node, i), depth + 1);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
      }
      return PLMValue(std::move(out));
    }
    case PLIST_DICT: {
      PLMDictionary out;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!key) break;
        std::string k = key;
        free(key);
        // A key that is not UTF-8 could not be read back once archived again.
        auto e = plm_isValidUTF8(k) ? fromPlist(item, depth + 1) : std::nullopt;
        if (!e) {
          free(it);
          return std::nullopt;
        }
        out.emplace(std::move(k), std::move(*e));
      }
      free(it);
      return PLMValue(std::move(out));
    }
    default:
      return std::nullopt;
  }
}

// A dictionary holds no null (the writer leaves such keys out): a "$null" entry of one
// is dropped, so that what is read is what would be written.
std::optional<PLMValue> decodeTreeAt(const PLMValue& v, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if (auto* a = v.array()) {
    PLMArray out;
    out.reserve(a->size());
    for (auto& e : *a) {
      auto d = decodeTreeAt(e, depth + 1);
      if (!d) return std::nullopt;
      out.push_back(std::move(*d));
    }
    return PLMValue(std::move(out));
  }
  if (auto* d = v.dictionary()) {
    auto cls = d->find(kClassKey);
    if (cls == d->end()) {
      PLMDictionary out;
      for (auto& [k, e] : *d) {
        auto x = decodeTreeAt(e, depth + 1);
        if (!x) return std::nullopt;
        if (!x->isNull()) out.emplace(k, std::move(*x));
      }
      return PLMValue(std::move(out));
    }
    if (!cls->second.string()) return std::nullopt;
    const std::string& name = *cls->second.string();
    if (name == kNullClass) return PLMValue();
    if (name == kEscapedDictionaryClass) {
      auto& entries = v[kEscapedEntriesKey];
      if (!entries.dictionary()) return std::nullopt;
      PLMDictionary out;
      for (auto& [k, e] : *entries.dictionary()) {
        auto x = decodeTreeAt(e, depth + 1);
        if (!x) return std::nullopt;
        if (!x->isNull()) out.emplace(k, std::move(*x));
      }
      return PLMValue(std::move(out));
    }
    PLMArchiver::Factory factory;
    {
      auto& r = registry();
      std::lock_guard<std::mutex> lock(r.mutex);
      auto it = r.factories.find(name);
      if (it == r.factories.end()) return std::nullopt;
      factory = it->second;
    }
    PLMDictionary fields;
    for (auto& [k, e] : *d) {
      if (k == kClassKey) continue;
      auto x = decodeTreeAt(e, depth + 1);
      if (!x) return std::nullopt;
      if (!x->isNull()) fields.emplace(k, std::move(*x));
    }
    auto object = factory(PLMCoder(std::move(fields)));
    if (!object) return std::nullopt;
    return PLMValue(PLMValue::Object(std::move(object)));
  }
  return v;
}

PLMValue encodeTreeAt(const PLMValue& v) {
  if (auto* a = v.array()) {
    PLMArray out;
    out.reserve(a->size());
    for (auto& e : *a) out.push_back(encodeTreeAt(e));
    return PLMValue(std::move(out));
  }
  if (auto* d = v.dictionary()) {
    PLMDictionary out;
    for (auto& [k, e] : *d) out.emplace(k, encodeTreeAt(e));
    if (d->count(kClassKey)) {
      PLMDictionary wrapped;
      wrapped.emplace(kClassKey, PLMValue(kEscapedDictionaryClass));
      wrapped.emplace(kEscapedEntriesKey, PLMValue(std::move(out)));
      return PLMValue(std::move(wrapped));
    }
    return PLMValue(std::move(out));
  }
  if (auto* o = v.object()) {
    if (!*o) return PLMValue();
    PLMCoder coder;
    (*o)->encodeWithCoder(coder);
    PLMDictionary out;
    for (auto& [k, e] : coder.fields()) out.emplace(k, encodeTreeAt(e));
    out[kClassKey] = PLMValue((*o)->archiveClassName());
    return PLMValue(std::move(out));
  }
  return v;
}

}  // namespace

void PLMArchiver::registerClass(const std::string& className, Factory factory) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.factories[className] = std::move(factory);
}

bool PLMArchiver::isRegistered(const std::string& className) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.factories.count(className) != 0;
}

PLMValue PLMArchiver::encodeTree(const PLMValue& value) {
  return encodeTreeAt(value);
}

std::optional<PLMValue> PLMArchiver::decodeTree(const PLMValue& value) {
  return decodeTreeAt(value, 0);
}

PLMData PLMArchiver::archivedDataWithRootObject(const PLMValue& root) {
  // The root is always wrapped so that a null root and scalars archive too.
  PLMDictionary top;
  top["$archiver"] = PLMValue("PLMKeyedArchiver");
  top["$version"] = PLMValue(1);
  PLMValue encoded = encodeTreeAt(root);
  if (!encoded.isNull()) top["$top"] = std::move(encoded);
  return PLMPropertyList::binaryData(PLMValue(std::move(top)));
}

std::optional<PLMValue> PLMArchiver::unarchiveObjectWithData(const PLMData& data) {
  if (data.empty() || data.size() > kMaxArchiveSize) return std::nullopt;
  auto top = PLMPropertyList::fromData(data);
  if (!top || !top->dictionary()) return std::nullopt;
  auto& archiver = (*top)["$archiver"];
  if (!archiver.string() || *archiver.string() != "PLMKeyedArchiver") return std::nullopt;
  auto& root = (*top)["$top"];
  if (root.isNull()) return PLMValue();
  return decodeTreeAt(root, 0);
}

namespace PLMPropertyList {

PLMData binaryData(const PLMValue& value) {
  plist_t node = toPlist(value);
  if (!node) return {};
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(node, &bin, &len);
  plist_free(node);
  PLMData out;
  if (bin) {
    out.assign(reinterpret_cast<uint8_t*>(bin), reinterpret_cast<uint8_t*>(bin) + len);
    plist_to_bin_free(bin);
  }
  return out;
}

std::optional<PLMValue> fromData(const PLMData& data) {
  if (data.empty() || data.size() > kMaxArchiveSize) return std::nullopt;
  if (!PLMPropertyListShape::isAcceptable(data, kMaxDepth + 1)) return std::nullopt;
  plist_t node = nullptr;
  const char* bytes = reinterpret_cast<const char*>(data.data());
  if (data.size() >= 8 && std::string_view(bytes, 6) == "bplist") {
    plist_from_bin(bytes, static_cast<uint32_t>(data.size()), &node);
  } else {
    plist_from_xml(bytes, static_cast<uint32_t>(data.size()), &node);
  }
  if (!node) return std::nullopt;
  auto v = fromPlist(node, 0);
  plist_free(node);
  return v;
}

std::string xmlString(const PLMValue& value) {
  plist_t node = toPlist(value);
  if (!node) return {};
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(node, &xml, &len);
  plist_free(node);
  std::string out = xml ? std::string(xml, len) : std::string();
  plist_to_xml_free(xml);
  return out;
}

}  // namespace PLMPropertyList
