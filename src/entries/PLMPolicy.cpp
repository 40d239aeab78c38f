#include "entries/PLMPolicy.h"

#include <algorithm>

#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMRegularExpression.h"

namespace {

using Kind = PLMPolicyKindInfo;

const std::vector<std::string_view>& optionKeys() {
  static const std::vector<std::string_view> keys = {"img-url",   "check-interval",     "alive-checking",
                                                     "tolerance", "resource-tag-regex", "server-tag-regex"};
  return keys;
}

std::string builder(std::string_view word, const std::string& name, const PLMPolicy::Candidates& candidates) {
  std::string line = std::string(word) + "=" + name;
  for (const auto& c : candidates) line += ", " + c;
  return line;
}

bool nonEmpty(const PLMPolicy::Text& text) {
  return text && !text->empty();
}

}  // namespace

std::optional<std::string> PLMPolicy::stringFromType(PLMPolicyType type) {
  const Kind* kind = Kind::of(type);
  if (!kind) return std::nullopt;
  return std::string(kind->name);
}

PLMPolicyType PLMPolicy::typeFromString(std::string_view text) {
  return Kind::typeNamed(text);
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
  // Built-in and unknown kinds take the values as given and no candidates.
  const Kind* kind = Kind::of(type);
  if (!kind || !kind->choosesMember()) return policy;
  bool builtInName = policyName && plm_isBuiltInPolicyName(*policyName);
  if (builtInName) return plm_refused(kPLMRefusalReservedName, *policyName);
  if (!kind->admitsCandidateCount(candidates.size())) {
    using C = PLMPolicyKindInfo::Candidates;
    if (kind->candidates == C::kExactlyTwo) return plm_refused(kPLMRefusalPolicyShape);
    return plm_refused(kPLMRefusalPolicyMembers, kind->candidates == C::kTwoOrMore ? "2" : "1");
  }
  policy->candidates_ = candidates;
  if (kind->member == Kind::Member::kNetwork) policy->networkCandidates_ = networkCandidates;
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
  auto bad = [](const char* key) -> std::optional<PolicyOptions> {
    PLMLineRefusalScope::note(kPLMRefusalOptionValue, key);
    return std::nullopt;
  };
  if (auto v = scan.value("img-url")) {
    if (v->empty()) return bad("img-url");
    o.imagePath = *v;
  }
  if (auto v = scan.value("check-interval")) {
    o.checkInterval = plm_leadingInteger(*v);
    if (o.checkInterval < 1) return bad("check-interval");
  }
  if (auto v = scan.value("tolerance")) {
    o.tolerance = plm_leadingInteger(*v);
    if (o.tolerance < 0) return bad("tolerance");
  }
  if (auto v = scan.value("alive-checking")) {
    std::string lower = plm_lowercase(*v);
    if (lower != "true" && lower != "false") return bad("alive-checking");
    o.aliveChecking = lower == "true";
  }
  for (auto [key, slot] :
       {std::pair{"resource-tag-regex", &o.resourceRegex}, std::pair{"server-tag-regex", &o.serverRegex}}) {
    if (auto v = scan.value(key)) {
      if (v->empty() || !PLMRegularExpression::isValidPattern(*v)) return bad(key);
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
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return plm_refused(kPLMRefusalPolicyShape);
  std::string word = plm_lowercase(plm_trimBlanks(line.substr(0, equals)));
  PLMPolicyType type = typeFromString(word);
  const Kind* kind = Kind::of(type);
  // The built-ins are never lines.
  if (!kind || !kind->choosesMember()) return plm_refused(kPLMRefusalPolicyType, word);

  auto scan = PLMOptionScan::scan(line, optionKeys());
  if (!scan) return plm_refused(kPLMRefusalRepeatedOption);
  size_t headEnd = std::min(scan->firstPlace(), line.size());
  if (headEnd < equals) return plm_refused(kPLMRefusalPolicyShape);
  std::vector<std::string> pieces = plm_split(line.substr(equals + 1, headEnd - equals - 1), ",");
  for (auto& piece : pieces) piece = plm_trimBlanks(piece);
  const std::string& name = pieces.front();
  if (name.empty()) return plm_refused(kPLMRefusalPolicyShape);
  if (plm_isBuiltInPolicyName(name)) return plm_refused(kPLMRefusalReservedName, name);

  auto options = readPolicyOptions(*scan);
  if (!options) return nullptr;
  const auto& [imagePath, checkInterval, tolerance, aliveChecking, resourceRegex, serverRegex] = *options;

  if (resourceRegex || serverRegex) {
    if (!kind->group)
      return plm_refused(kPLMRefusalOptionNotAllowed, resourceRegex ? "resource-tag-regex" : "server-tag-regex");
    Candidates listed;
    for (size_t i = 1; i < pieces.size(); i++) {
      if (pieces[i].empty()) continue;
      if (type != kPLMPolicyTypeStatic) return plm_refused(kPLMRefusalPolicyShape);
      std::string candidate = plm_normalizedPolicyName(pieces[i]);
      if (std::find(listed.begin(), listed.end(), candidate) != listed.end())
        return plm_refused(kPLMRefusalRepeatedMember, candidate);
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

  if (pieces.size() < 2) return plm_refused(kPLMRefusalPolicyShape);
  Candidates candidates;
  std::optional<NetworkCandidates> networks;
  if (kind->member == Kind::Member::kNetwork) {
    if (!readSSIDCandidates(pieces, candidates, networks)) return plm_refused(kPLMRefusalPolicyShape);
  } else {
    for (size_t i = 1; i < pieces.size(); i++) {
      if (pieces[i].empty()) continue;
      if (!kind->balancing())
        candidates.push_back(plm_normalizedPolicyName(pieces[i]));
      else if (!plm_isBuiltInPolicyName(pieces[i]))
        candidates.push_back(pieces[i]);
    }
  }
  return initWithType(type, name, candidates, networks, imagePath, checkInterval, aliveChecking, tolerance);
}

std::optional<std::string> PLMPolicy::policyConfigurationString() const {
  const Kind* kind = Kind::of(type_);
  if (!kind) return std::nullopt;
  const std::string word(kind->name);
  std::string name = policyName_.value_or("");
  std::string line;
  auto normalized = [](const Candidates& list) {
    Candidates out;
    for (const auto& c : list) out.push_back(plm_normalizedPolicyName(c));
    return out;
  };

  auto checkOptions = [&] {
    return "check-interval=" + std::to_string(checkInterval_) + ", tolerance=" + std::to_string(tolerance_) +
           ", alive-checking=" + (aliveChecking_ ? "true" : "false");
  };

  if (nonEmpty(serverTagRegxString_) || nonEmpty(resourceTagRegxString_)) {
    if (!kind->group) return std::nullopt;
    line = builder(word, name, normalized(specificCandidates_));
    if (nonEmpty(resourceTagRegxString_)) line += ", resource-tag-regex=" + *resourceTagRegxString_;
    if (nonEmpty(serverTagRegxString_)) line += ", server-tag-regex=" + *serverTagRegxString_;
    if (kind->timedChecks) line += ", " + checkOptions();
    if (nonEmpty(policyImagePath_)) line += ", img-url=" + *policyImagePath_;
  } else if (!kind->choosesMember()) {
    line = word;
  } else {
    if (candidates_.empty()) return std::nullopt;
    if (kind->candidates == Kind::Candidates::kExactlyTwo && candidates_.size() != 2) return std::nullopt;
    line = word + "=" + name + ", ";
    for (const auto& c : normalized(candidates_)) line += c + ", ";
    if (kind->timedChecks) line += checkOptions() + ", ";
    if (kind->member == Kind::Member::kNetwork && networkCandidates_)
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
  return *groupPolicyWithType(kPLMPolicyTypeStatic, name, c);
}
std::string PLMPolicy::availablePolicy(const std::string& name, const Candidates& c) {
  return *groupPolicyWithType(kPLMPolicyTypeAvailable, name, c);
}
std::string PLMPolicy::roundRobinPolicy(const std::string& name, const Candidates& c) {
  return *groupPolicyWithType(kPLMPolicyTypeRoundRobin, name, c);
}
std::string PLMPolicy::destinationHashPolicy(const std::string& name, const Candidates& c) {
  return *groupPolicyWithType(kPLMPolicyTypeDestinationHash, name, c);
}
std::string PLMPolicy::leastConnectedPolicy(const std::string& name, const Candidates& c) {
  return *groupPolicyWithType(kPLMPolicyTypeLeastConnected, name, c);
}
std::string PLMPolicy::urlLatencyBenchmarkPolicy(const std::string& name, const Candidates& c) {
  return *groupPolicyWithType(kPLMPolicyTypeURLLatencyBenchmark, name, c);
}
std::optional<std::string> PLMPolicy::groupPolicyWithType(PLMPolicyType type, const std::string& name,
                                                          const Candidates& c) {
  const Kind* kind = Kind::of(type);
  if (!kind || !kind->group) return std::nullopt;
  return builder(kind->name, name, c);
}
std::string PLMPolicy::staticPolicySampleFromCandidates(const Candidates& c) {
  return ";" + builder("static", "Policy Name", c);
}
std::optional<std::string> PLMPolicy::staticSimplePolicyWithName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return "static=" + name + ", direct, proxy, reject";
}
