#include "hub/PLMTunnelStatistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSmallRecords.h"

namespace {

const PLMArray* arrayOf(const PLMDictionary& d, const char* key) {
  return plm_value(d, key).array();
}

// The archived records of one kind in an array; other elements are dropped.
template <class T>
std::vector<std::shared_ptr<const T>> objectsOf(const PLMArray& array) {
  std::vector<std::shared_ptr<const T>> rows;
  rows.reserve(array.size());
  for (const auto& value : array)
    if (auto row = value.objectAs<T>()) rows.push_back(std::move(row));
  return rows;
}

std::optional<PLMTunnelStatistics::RequestRows> requestsOf(const PLMDictionary& d, const char* key) {
  const auto* requests = plm_value(d, key).dictionary();
  if (!requests) return std::nullopt;
  PLMTunnelStatistics::RequestRows rows;
  for (const auto& [number, value] : *requests) {
    int64_t index = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size()) continue;
    if (auto row = value.objectAs<PLMRequestInfo>()) rows.emplace(index, std::move(row));
  }
  return rows;
}

std::optional<PLMTunnelStatistics::DNSCacheRows> cacheOf(const PLMDictionary& d, const char* key) {
  const auto* entries = arrayOf(d, key);
  if (!entries) return std::nullopt;
  PLMTunnelStatistics::DNSCacheRows rows;
  rows.reserve(entries->size());
  for (const auto& entry : *entries)
    if (auto row = PLMDNSCacheRow::fromValue(entry)) rows.push_back(std::move(*row));
  return rows;
}

std::optional<PLMTunnelStatistics::PolicyRoutes> routesOf(const PLMDictionary& d, const char* key) {
  const auto* routes = plm_value(d, key).dictionary();
  if (!routes) return std::nullopt;
  PLMTunnelStatistics::PolicyRoutes out;
  for (const auto& [policy, value] : *routes) {
    const auto* names = value.array();
    if (!names) continue;
    std::vector<std::string>& route = out[policy];
    for (const auto& name : *names)
      if (const auto* text = name.string()) route.push_back(*text);
  }
  return out;
}

bool isNumber(const PLMValue& v) {
  return v.isInteger() || v.isReal();
}

}  // namespace

std::optional<PLMDNSCacheRow> PLMDNSCacheRow::fromValue(const PLMValue& entry) {
  const auto* values = entry.array();
  if (!values || values->size() < 6) return std::nullopt;
  const PLMArray& v = *values;
  if (!v[0].string() || !v[1].string() || !v[2].string() || !isNumber(v[3]) || !isNumber(v[4]) || !isNumber(v[5]))
    return std::nullopt;
  PLMDNSCacheRow row;
  row.domain = *v[0].string();
  row.answer = *v[1].string();
  row.server = *v[2].string();
  row.stored = v[3].doubleValue();
  row.ttl = v[4].integerValue();
  row.queryDuration = v[5].doubleValue();
  if (v.size() > 6 && v[6].string() && !v[6].string()->empty()) row.preferredAddress = *v[6].string();
  return row;
}

PLMTunnelStatistics PLMTunnelStatistics::fromReply(const std::optional<PLMDictionary>& reply) {
  PLMTunnelStatistics s;
  const PLMDictionary empty;
  const PLMDictionary& d = reply ? *reply : empty;
  if (const auto* traffic = arrayOf(d, kPLMGroupSuiteMessageKeyTrafficInfo))
    s.trafficInfoArray = objectsOf<PLMTrafficInfo>(*traffic);
  // An absent status counts as 0: the path is then unsatisfied.
  const int64_t path = plm_value(d, kPLMGroupSuiteMessageKeyPathStatusInfo).integerValue();
  s.pathStatusUnsatisfied = path == 0 || path == 2;
  s.policyRoutes = routesOf(d, kPLMGroupSuiteMessageKeyPolicyStatusInfo);
  s.UDPRequestInfos = requestsOf(d, kPLMGroupSuiteMessageKeyUDPActiveSessionInfo);
  s.TCPRequestInfos = requestsOf(d, kPLMGroupSuiteMessageKeyTCPActiveConnectionInfo);
  s.DNS4Cache = cacheOf(d, kPLMGroupSuiteMessageKeyDNS4Cache);
  s.DNS6Cache = cacheOf(d, kPLMGroupSuiteMessageKeyDNS6Cache);
  if (const auto* name = plm_value(d, kPLMGroupSuiteMessageKeyDNSCacheName).string()) s.DNSCacheName = *name;
  if (const auto* engines = arrayOf(d, kPLMGroupSuiteMessageKeyActiveJSEngineInfo))
    s.activeEngineInfos = objectsOf<PLMJSEngineInfo>(*engines);
  if (const auto* events = arrayOf(d, kPLMGroupSuiteMessageKeyConfigurationReloadEvents)) {
    s.configurationReloadEvents.emplace();
    for (const auto& event : *events)
      if (isNumber(event)) s.configurationReloadEvents->push_back(event.doubleValue());
  }
  s.clearPolicyBenchmark = plm_value(d, kPLMGroupSuiteMessageKeyClearPolicyBenchmarkResults).boolValue();
  return s;
}

PLMTunnelStatistics::DNSCacheRows PLMTunnelStatistics::answeredDNSCacheNewestFirst() const {
  DNSCacheRows rows;
  for (const auto* cache : {&DNS4Cache, &DNS6Cache}) {
    if (!*cache) continue;
    for (const auto& row : **cache)
      if (!row.answer.empty()) rows.push_back(row);
  }
  // A strict order for the sort: a time that is not a number counts as the oldest
  // (entries short of values never get here, they are dropped when the reply is read).
  auto key = [](const PLMDNSCacheRow& row) {
    return std::isnan(row.stored) ? -std::numeric_limits<double>::infinity() : row.stored;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const PLMDNSCacheRow& a, const PLMDNSCacheRow& b) { return key(a) > key(b); });
  return rows;
}
