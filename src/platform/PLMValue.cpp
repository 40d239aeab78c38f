#include "platform/PLMValue.h"

#include <chrono>
#include <cstdlib>

#include "platform/PLMArchiver.h"

PLMDate PLMDate::now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return fromUnix(std::chrono::duration<double>(now).count());
}

bool PLMValue::boolValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<int64_t>(v_) != 0;
    case Type::Real:
      return std::get<double>(v_) != 0;
    case Type::String: {
      const auto& s = std::get<std::string>(v_);
      if (s == "YES" || s == "yes" || s == "true" || s == "TRUE") return true;
      return std::strtoll(s.c_str(), nullptr, 10) != 0;
    }
    default:
      return false;
  }
}

int64_t PLMValue::integerValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<int64_t>(v_);
    case Type::Real: {
      double d = std::get<double>(v_);
      if (!(d == d)) return 0;
      if (d >= 9.2e18) return INT64_MAX;
      if (d <= -9.2e18) return INT64_MIN;
      return static_cast<int64_t>(d);
    }
    case Type::String:
      return std::strtoll(std::get<std::string>(v_).c_str(), nullptr, 10);
    default:
      return 0;
  }
}

double PLMValue::doubleValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::Real:
      return std::get<double>(v_);
    case Type::String:
      return std::strtod(std::get<std::string>(v_).c_str(), nullptr);
    case Type::Date:
      return std::get<PLMDate>(v_).secondsSinceReferenceDate;
    default:
      return 0;
  }
}

const PLMValue& PLMValue::operator[](std::string_view key) const {
  static const PLMValue& kNull = *new PLMValue();
  if (auto* d = dictionary()) {
    auto it = d->find(key);
    if (it != d->end()) return it->second;
  }
  return kNull;
}

const PLMValue& plm_value(const PLMDictionary& dictionary, std::string_view key) {
  static const PLMValue& kNull = *new PLMValue();
  auto it = dictionary.find(key);
  return it == dictionary.end() ? kNull : it->second;
}

bool PLMValue::operator==(const PLMValue& other) const {
  if (v_.index() != other.v_.index()) return false;
  return v_ == other.v_;
}

namespace {
void describe(const PLMValue& v, std::string& out) {
  using T = PLMValue::Type;
  switch (v.type()) {
    case T::Null:
      out += "null";
      break;
    case T::Bool:
      out += v.boolValue() ? "true" : "false";
      break;
    case T::Integer:
      out += std::to_string(v.integerValue());
      break;
    case T::Real:
      out += std::to_string(v.doubleValue());
      break;
    case T::String:
      out += '"' + *v.string() + '"';
      break;
    case T::Data:
      out += "<" + std::to_string(v.data()->size()) + " bytes>";
      break;
    case T::Date:
      out += "@" + std::to_string(v.date()->secondsSinceReferenceDate);
      break;
    case T::Array: {
      out += '[';
      bool first = true;
      for (auto& e : *v.array()) {
        if (!first) out += ", ";
        first = false;
        describe(e, out);
      }
      out += ']';
      break;
    }
    case T::Dictionary: {
      out += '{';
      bool first = true;
      for (auto& [k, e] : *v.dictionary()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": ";
        describe(e, out);
      }
      out += '}';
      break;
    }
    case T::Object:
      out += "<" + (*v.object())->archiveClassName() + ">";
      break;
  }
}
}  // namespace

std::string PLMValue::description() const {
  std::string out;
  describe(*this, out);
  return out;
}
