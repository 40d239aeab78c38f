#include "entries/PLMFilter.h"

#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "platform/PLMIPHelper.h"

namespace {

const char* const kTypeNames[] = {nullptr,   "host",     "host-suffix", "host-wildcard", "host-keyword", "user-agent",
                                  "ip-cidr", "ip6-cidr", "geoip",       "ip-asn",        "final",        "all",
                                  "all",     "fetch",    "checker",     "udp-over-tcp"};

struct Word {
  const char* text;
  uint64_t type;
};
const Word kWords[] = {{"host", 1},          {"domain", 1},          {"host-suffix", 2},  {"domain-suffix", 2},
                       {"host-wildcard", 3}, {"domain-wildcard", 3}, {"host-keyword", 4}, {"domain-keyword", 4},
                       {"user-agent", 5},    {"ip-cidr", 6},         {"ip6-cidr", 7},     {"geoip", 8},
                       {"ip-asn", 9}};

bool isHostType(uint64_t type) {
  return type >= kPLMFilterTypeHost && type <= kPLMFilterTypeHostKeyword;
}

}  // namespace

bool plm_filterHostContainsUnsupportedString(std::string_view text) {
  return !text.empty() && text.find_first_of(",|#^@:/") != std::string_view::npos;
}

std::optional<std::string> PLMFilter::stringFromType(uint64_t type) {
  if (type < 1 || type > 15) return std::nullopt;
  return kTypeNames[type];
}

uint64_t PLMFilter::typeFromString(std::string_view word, bool* disabled) {
  std::string lower = plm_lowercase(word);
  bool minus = !lower.empty() && lower[0] == '-';
  if (disabled) *disabled = minus;
  std::string_view compared = minus ? std::string_view(lower).substr(1) : std::string_view(lower);
  for (const Word& w : kWords)
    if (compared == w.text) return w.type;
  if (!minus && compared == "final") return kPLMFilterTypeFinal;
  return 0;
}

const std::vector<std::string>& PLMFilter::supportedTypeStringArray() {
  static const std::vector<std::string>& list = *new std::vector<std::string>{
      "host", "host-suffix", "host-wildcard", "host-keyword", "user-agent", "ip-cidr", "ip6-cidr", "geoip", "ip-asn"};
  return list;
}

std::shared_ptr<PLMFilter> PLMFilter::filterWithType(uint64_t type, const Text& param, const Text& policy) {
  if (isHostType(type) && param && plm_filterHostContainsUnsupportedString(*param))
    return plm_refused(kPLMRefusalFilterValue, *param);
  if (type == 0 || type > kPLMFilterTypeFinal) return nullptr;
  bool hasParam = type != kPLMFilterTypeFinal;
  if (hasParam && !param) return plm_refused(kPLMRefusalFilterShape);
  std::string value;
  if (hasParam) {
    value = plm_trimBlanks(type == kPLMFilterTypeUserAgent ? *param : plm_lowercase(*param));
    if (value.empty()) return plm_refused(kPLMRefusalFilterShape);
    // Checked on the stored form too, so a rule built here always reads back from its line.
    if (type == kPLMFilterTypeHostSuffix && std::string_view(".*?").find(value[0]) != std::string_view::npos)
      return plm_refused(kPLMRefusalFilterValue, value);
  }
  std::string policyName = plm_trimBlanks(policy.value_or(""));
  if (policyName.empty()) return plm_refused(kPLMRefusalFilterShape);

  auto filter = std::make_shared<PLMFilter>();
  filter->type_ = type;
  if (hasParam) filter->param_ = value;
  filter->policy_ = plm_normalizedPolicyName(policyName);

  switch (type) {
    case kPLMFilterTypeIPCIDR: {
      auto parts = plm_split(value, "/");
      if (parts.size() != 2 || !PLMIPHelper::isIPv4Address(parts[0])) return plm_refused(kPLMRefusalCIDR, value);
      auto prefix = PLMIPHelper::prefixLength(parts[1], 32);
      if (!prefix) return plm_refused(kPLMRefusalCIDR, value);
      uint32_t address = PLMIPHelper::rawHostOrderIPFromIPv4Address(parts[0]);
      // Host bits in 64-bit arithmetic: /0 would be a 32-bit shift by 32.
      uint32_t hostBits = static_cast<uint32_t>((uint64_t(1) << (32 - *prefix)) - 1);
      filter->beginIP_ = address & ~hostBits;
      filter->endIP_ = filter->beginIP_ | hostBits;
      break;
    }
    case kPLMFilterTypeIP6CIDR: {
      auto parts = plm_split(value, "/");
      if (parts.size() != 2 || !PLMIPHelper::prefixLength(parts[1], 128)) return plm_refused(kPLMRefusalCIDR, value);
      // The filter database stores the range of the prefix: the address must convert.
      PLMRawIPv6 raw;
      if (!PLMIPHelper::isIPv6Address(parts[0]) || !PLMIPHelper::rawIP(raw, parts[0]))
        return plm_refused(kPLMRefusalCIDR, value);
      break;
    }
    case kPLMFilterTypeGeoIP:
      if (value.empty()) return nullptr;
      break;
    case kPLMFilterTypeIPASN: {
      auto asn = plm_decimalDigits(value, 10);
      if (!asn || *asn > 4294967295ULL) return plm_refused(kPLMRefusalFilterValue, value);
      break;
    }
    default:
      break;
  }
  return filter;
}

std::shared_ptr<PLMFilter> PLMFilter::filterWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty()) return nullptr;
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);
  size_t first = line.find(',');
  if (first == std::string_view::npos) return plm_refused(kPLMRefusalFilterShape);
  bool disabled = false;
  std::string word = plm_trimBlanks(line.substr(0, first));
  uint64_t type = typeFromString(word, &disabled);
  if (type == 0) return plm_refused(kPLMRefusalFilterType, word);

  std::optional<std::string> param, option;
  std::string policy;
  std::string_view rest = line.substr(first + 1);
  if (type != kPLMFilterTypeFinal) {
    size_t second = rest.find(',');
    if (second == std::string_view::npos) return plm_refused(kPLMRefusalFilterShape);
    param = plm_trimBlanks(rest.substr(0, second));
    if (param->empty()) return plm_refused(kPLMRefusalFilterShape);
    rest = rest.substr(second + 1);
  }
  size_t next = rest.find(',');
  policy = plm_trimBlanks(rest.substr(0, next));
  if (policy.empty()) return plm_refused(kPLMRefusalFilterShape);
  if (next != std::string_view::npos) option = plm_trimBlanks(rest.substr(next + 1));

  uint64_t bound = kPLMFilterBoundNone;
  std::optional<std::string> interfaceName;
  if (option) {
    if (*option == "force-cellular")
      bound = kPLMFilterBoundForceCellular;
    else if (*option == "multi-interface")
      bound = kPLMFilterBoundMultiInterface;
    else if (*option == "multi-interface-balance")
      bound = kPLMFilterBoundMultiInterfaceBalance;
    else if (option->rfind("via-interface", 0) == 0) {
      size_t equals = option->find('=');
      if (equals == std::string::npos) return plm_refused(kPLMRefusalFilterOption, *option);
      std::string name = plm_trimBlanks(std::string_view(*option).substr(equals + 1));
      if (name.empty() || name.rfind("utun", 0) == 0) return plm_refused(kPLMRefusalFilterOption, *option);
      bound = kPLMFilterBoundViaInterface;
      interfaceName = name;
    } else if (type != kPLMFilterTypeFinal &&
               (plm_equalsIgnoringCase(*option, "no-resolve") || plm_equalsIgnoringCase(*option, "resolve-on-proxy") ||
                plm_equalsIgnoringCase(*option, "force-remote-dns"))) {
      // Accepted for compatibility; nothing to keep.
    } else {
      return plm_refused(kPLMRefusalFilterOption, *option);
    }
  }

  auto filter = filterWithType(type, param, policy);
  if (!filter) return nullptr;
  filter->rowInConfiguration_ = row;
  filter->disabled_ = disabled;
  filter->boundInterface_ = bound;
  filter->interfaceName_ = interfaceName;
  return filter;
}

std::string PLMFilter::filterConfigurationString() const {
  auto name = stringFromType(type_);
  if (!name) return "";
  std::string line = (disabled_ ? "-" : "") + *name;
  if (type_ < kPLMFilterTypeFinal) line += ", " + param_.value_or("");
  line += ", " + policy_.value_or("");
  switch (boundInterface_) {
    case kPLMFilterBoundForceCellular:
      line += ", force-cellular";
      break;
    case kPLMFilterBoundMultiInterface:
      line += ", multi-interface";
      break;
    case kPLMFilterBoundMultiInterfaceBalance:
      line += ", multi-interface-balance";
      break;
    case kPLMFilterBoundViaInterface:
      line += ", via-interface=" + interfaceName_.value_or("");
      break;
    default:
      break;
  }
  if (plm_containsLineBreak(line)) return "";
  return line;
}
