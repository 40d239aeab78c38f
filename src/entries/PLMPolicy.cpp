#include "entries/PLMPolicy.h"

#include <algorithm>

#include "entries/PLMEntryText.h"
#include "entries/PLMRegularExpression.h"

namespace {

const char* const kTypeWords[] = {nullptr,
                                  "proxy",
                                  "direct",
                                  "reject",
                                  "static",
                                  "available",
                                  "round-robin",
                                  "dest-hash",
                                  "least-conn",
                                  "ssid",
                                  "url-latency-benchmark"};

const std::vector<std::string_view>& optionKeys() {
  static const std::vector<std::string_view> keys = {"img-url",   "check-interval",     "alive-checking",
                                                     "tolerance", "resource-tag-regex", "server-tag-regex"};
  return keys;
}

bool isAutomatic(PLMPolicyType type) {
  return (type >= kPLMPolicyTypeAvailable && type <= kPLMPolicyTypeLeastConnected) ||
         type == kPLMPolicyTypeURLLatencyBenchmark;
}

std::string builder(const char* word, const std::string& name, const PLMPolicy::Candidates& candidates) {
  std::string line = std::string(word) + "=" + name;
  for (const auto& c : candidates) line += ", " + c;
  return line;
}

bool nonEmpty(const PLMPolicy::Text& text) {
  return text && !text->empty();
}

}  // namespace

std::optional<std::string> PLMPolicy::stringFromType(PLMPolicyType type) {
  if (type < 1 || type > 10) return std::nullopt;
  return kTypeWords[type];
}

PLMPolicyType PLMPolicy::typeFromString(std::string_view text) {
  for (uint64_t i = 1; i <= 10; i++)
    if (text == kTypeWords[i]) return i;
  return 0;
}

std::shared_ptr<PLMPolicy> PLMPolicy::initWithType(PLMPolicyType type, const Text& policyName,
                                                   const Candidates& candidates,
                                                   const std::optional<NetworkCandidates>& networkCandidates,
                                                   const Text& imagePath, int64_t checkInterval, bool aliveChecking,
                                                   int64_t tolerance) {
  auto policy = std::make_shared<PLMPolicy>();
  policy->type_ = type;
  policy->policyName_ = policyName;
  policy->policyImagePath_ = imagePath;
  policy->checkInterval_ = checkInterval;
  policy->aliveChecking_ = aliveChecking;
  policy->tolerance_ = tolerance;
  bool builtInName = policyName && plm_isBuiltInPolicyName(*policyName);
  if (type == kPLMPolicyTypeStatic) {
    if (builtInName || candidates.empty()) return nullptr;
    policy->candidates_ = candidates;
  } else if (isAutomatic(type)) {
    if (builtInName || candidates.size() < 2) return nullptr;
    policy->candidates_ = candidates;
  } else if (type == kPLMPolicyTypeSSID) {
    if (builtInName || candidates.size() != 2) return nullptr;
    policy->candidates_ = candidates;
    policy->networkCandidates_ = networkCandidates;
  }
  return policy;
}

std::shared_ptr<PLMPolicy> PLMPolicy::proxyPolicy() {
  return initWithType(kPLMPolicyTypeProxy, "proxy", {}, std::nullopt);
}
std::shared_ptr<PLMPolicy> PLMPolicy::directPolicy() {
  return initWithType(kPLMPolicyTypeDirect, "direct", {}, std::nullopt);
}
std::shared_ptr<PLMPolicy> PLMPolicy::rejectPolicy() {
  return initWithType(kPLMPolicyTypeReject, "reject", {}, std::nullopt);
}

namespace {

// The options every policy kind takes; nullopt for a malformed one.
struct PolicyOptions {
  PLMPolicy::Text imagePath;
  int64_t checkInterval = 600, tolerance = 0;
  bool aliveChecking = false;
  PLMPolicy::Text resourceRegex, serverRegex;
};

std::optional<PolicyOptions> readPolicyOptions(const PLMOptionScan& scan) {
  PolicyOptions o;
  if (auto v = scan.value("img-url")) {
    if (v->empty()) return std::nullopt;
    o.imagePath = *v;
  }
  if (auto v = scan.value("check-interval")) {
    o.checkInterval = plm_leadingInteger(*v);
    if (o.checkInterval < 1) return std::nullopt;
  }
  if (auto v = scan.value("tolerance")) {
    o.tolerance = plm_leadingInteger(*v);
    if (o.tolerance < 0) return std::nullopt;
  }
  if (auto v = scan.value("alive-checking")) {
    std::string lower = plm_lowercase(*v);
    if (lower != "true" && lower != "false") return std::nullopt;
    o.aliveChecking = lower == "true";
  }
  for (auto [key, slot] :
       {std::pair{"resource-tag-regex", &o.resourceRegex}, std::pair{"server-tag-regex", &o.serverRegex}}) {
    if (auto v = scan.value(key)) {
      if (v->empty() || !PLMRegularExpression::isValidPattern(*v)) return std::nullopt;
      *slot = *v;
    }
  }
  return o;
}

// An SSID policy: the default and cellular candidates, then "network:candidate" pairs
// (the first mapping of a network stays).
bool readSSIDCandidates(const std::vector<std::string>& pieces, PLMPolicy::Candidates& candidates,
                        std::optional<PLMPolicy::NetworkCandidates>& networks) {
  if (pieces.size() < 3 || pieces[1].empty() || pieces[2].empty()) return false;
  candidates = {plm_normalizedPolicyName(pieces[1]), plm_normalizedPolicyName(pieces[2])};
  for (size_t i = 3; i < pieces.size(); i++) {
    auto parts = plm_split(pieces[i], ":");
    if (parts.size() != 2) return false;
    std::string network = plm_trimBlanks(parts[0]), candidate = plm_trimBlanks(parts[1]);
    if (network.empty() || candidate.empty()) return false;
    if (!networks) networks.emplace();
    networks->emplace(network, plm_normalizedPolicyName(candidate));
  }
  return true;
}

}  // namespace

std::shared_ptr<PLMPolicy> PLMPolicy::policyWithConfigurationString(std::string_view line) {
  if (!plm_isAcceptableLine(line)) return nullptr;
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return nullptr;
  PLMPolicyType type = typeFromString(plm_lowercase(plm_trimBlanks(line.substr(0, equals))));
  if (type < kPLMPolicyTypeStatic) return nullptr;

  auto scan = PLMOptionScan::scan(line, optionKeys());
  if (!scan) return nullptr;
  size_t headEnd = std::min(scan->firstPlace(), line.size());
  if (headEnd < equals) return nullptr;
  std::vector<std::string> pieces = plm_split(line.substr(equals + 1, headEnd - equals - 1), ",");
  for (auto& piece : pieces) piece = plm_trimBlanks(piece);
  const std::string& name = pieces.front();
  if (name.empty() || plm_isBuiltInPolicyName(name)) return nullptr;

  auto options = readPolicyOptions(*scan);
  if (!options) return nullptr;
  const auto& [imagePath, checkInterval, tolerance, aliveChecking, resourceRegex, serverRegex] = *options;

  if (resourceRegex || serverRegex) {
    if (type == kPLMPolicyTypeSSID) return nullptr;
    Candidates listed;
    for (size_t i = 1; i < pieces.size(); i++) {
      if (pieces[i].empty()) continue;
      if (type != kPLMPolicyTypeStatic) return nullptr;
      std::string candidate = plm_normalizedPolicyName(pieces[i]);
      if (std::find(listed.begin(), listed.end(), candidate) != listed.end()) return nullptr;
      listed.push_back(candidate);
    }
    // No minimum of candidates: the configuration manager adds the servers the
    // expressions select. Type 0 makes the initialiser skip its checks.
    auto policy =
        initWithType(kPLMPolicyTypeNone, name, {}, std::nullopt, imagePath, checkInterval, aliveChecking, tolerance);
    policy->type_ = type;
    policy->candidates_ = listed;
    policy->specificCandidates_ = listed;
    policy->resourceTagRegxString_ = resourceRegex;
    policy->serverTagRegxString_ = serverRegex;
    policy->policyFromRemoteServer_ = true;
    return policy;
  }

  if (pieces.size() < 2) return nullptr;
  Candidates candidates;
  std::optional<NetworkCandidates> networks;
  if (type == kPLMPolicyTypeSSID) {
    if (!readSSIDCandidates(pieces, candidates, networks)) return nullptr;
  } else {
    for (size_t i = 1; i < pieces.size(); i++) {
      if (pieces[i].empty()) continue;
      if (type == kPLMPolicyTypeStatic)
        candidates.push_back(plm_normalizedPolicyName(pieces[i]));
      else if (!plm_isBuiltInPolicyName(pieces[i]))
        candidates.push_back(pieces[i]);
    }
  }
  return initWithType(type, name, candidates, networks, imagePath, checkInterval, aliveChecking, tolerance);
}

std::optional<std::string> PLMPolicy::policyConfigurationString() const {
  auto word = stringFromType(type_);
  if (!word) return std::nullopt;
  std::string name = policyName_.value_or("");
  std::string line;
  auto normalized = [](const Candidates& list) {
    Candidates out;
    for (const auto& c : list) out.push_back(plm_normalizedPolicyName(c));
    return out;
  };

  if (nonEmpty(serverTagRegxString_) || nonEmpty(resourceTagRegxString_)) {
    if (type_ < kPLMPolicyTypeStatic || type_ == kPLMPolicyTypeSSID) return std::nullopt;
    line = builder(word->c_str(), name, normalized(specificCandidates_));
    if (nonEmpty(resourceTagRegxString_)) line += ", resource-tag-regex=" + *resourceTagRegxString_;
    if (nonEmpty(serverTagRegxString_)) line += ", server-tag-regex=" + *serverTagRegxString_;
    if (type_ == kPLMPolicyTypeURLLatencyBenchmark)
      line += ", check-interval=" + std::to_string(checkInterval_) + ", tolerance=" + std::to_string(tolerance_) +
              ", alive-checking=" + (aliveChecking_ ? "true" : "false");
    if (nonEmpty(policyImagePath_)) line += ", img-url=" + *policyImagePath_;
  } else if (type_ <= kPLMPolicyTypeReject) {
    line = *word;
  } else {
    if (candidates_.empty()) return std::nullopt;
    if (type_ == kPLMPolicyTypeSSID && candidates_.size() != 2) return std::nullopt;
    line = *word + "=" + name + ", ";
    for (const auto& c : normalized(candidates_)) line += c + ", ";
    if (type_ == kPLMPolicyTypeURLLatencyBenchmark)
      line += "check-interval=" + std::to_string(checkInterval_) + ", tolerance=" + std::to_string(tolerance_) +
              ", alive-checking=" + (aliveChecking_ ? "true" : "false") + ", ";
    if (type_ == kPLMPolicyTypeSSID && networkCandidates_)
      for (const auto& [network, candidate] : *networkCandidates_)
        line += network + ":" + plm_normalizedPolicyName(candidate) + ", ";
    if (nonEmpty(policyImagePath_))
      line += "img-url=" + *policyImagePath_;
    else
      line.resize(line.size() - 2);
  }
  if (plm_containsLineBreak(line)) return std::nullopt;
  return line;
}

std::string PLMPolicy::staticPolicy(const std::string& name, const Candidates& c) {
  return builder("static", name, c);
}
std::string PLMPolicy::availablePolicy(const std::string& name, const Candidates& c) {
  return builder("available", name, c);
}
std::string PLMPolicy::roundRobinPolicy(const std::string& name, const Candidates& c) {
  return builder("round-robin", name, c);
}
std::string PLMPolicy::destinationHashPolicy(const std::string& name, const Candidates& c) {
  return builder("dest-hash", name, c);
}
std::string PLMPolicy::leastConnectedPolicy(const std::string& name, const Candidates& c) {
  return builder("least-conn", name, c);
}
std::string PLMPolicy::urlLatencyBenchmarkPolicy(const std::string& name, const Candidates& c) {
  return builder("url-latency-benchmark", name, c);
}
std::string PLMPolicy::staticPolicySampleFromCandidates(const Candidates& c) {
  return ";" + builder("static", "Policy Name", c);
}
std::optional<std::string> PLMPolicy::staticSimplePolicyWithName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return "static=" + name + ", direct, proxy, reject";
}
