#include "hub/PLMTunnelStatistics.h"

#include "foundation/PLMGroupSuiteMessageKeys.h"

namespace {

std::optional<PLMArray> arrayOf(const PLMDictionary& d, const char* key) {
  const auto* a = plm_value(d, key).array();
  return a ? std::optional(*a) : std::nullopt;
}

std::optional<PLMDictionary> dictionaryOf(const PLMDictionary& d, const char* key) {
  const auto* v = plm_value(d, key).dictionary();
  return v ? std::optional(*v) : std::nullopt;
}

}  // namespace

PLMTunnelStatistics PLMTunnelStatistics::fromReply(const std::optional<PLMDictionary>& reply) {
  PLMTunnelStatistics s;
  const PLMDictionary empty;
  const PLMDictionary& d = reply ? *reply : empty;
  s.trafficInfoArray = arrayOf(d, kPLMGroupSuiteMessageKeyTrafficInfo);
  // An absent status counts as 0: the path is then unsatisfied.
  const int64_t path = plm_value(d, kPLMGroupSuiteMessageKeyPathStatusInfo).integerValue();
  s.pathStatusUnsatisfied = path == 0 || path == 2;
  s.policyRoutes = dictionaryOf(d, kPLMGroupSuiteMessageKeyPolicyStatusInfo);
  s.UDPRequestInfos = dictionaryOf(d, kPLMGroupSuiteMessageKeyUDPActiveSessionInfo);
  s.TCPRequestInfos = dictionaryOf(d, kPLMGroupSuiteMessageKeyTCPActiveConnectionInfo);
  s.DNS4Cache = arrayOf(d, kPLMGroupSuiteMessageKeyDNS4Cache);
  s.DNS6Cache = arrayOf(d, kPLMGroupSuiteMessageKeyDNS6Cache);
  if (const auto* name = plm_value(d, kPLMGroupSuiteMessageKeyDNSCacheName).string()) s.DNSCacheName = *name;
  s.activeEngineInfos = arrayOf(d, kPLMGroupSuiteMessageKeyActiveJSEngineInfo).value_or(PLMArray{});
  s.numberOfActiveEngineIdentifiers = s.activeEngineInfos.size();
  s.configurationReloadEvents = arrayOf(d, kPLMGroupSuiteMessageKeyConfigurationReloadEvents);
  s.clearPolicyBenchmark = plm_value(d, kPLMGroupSuiteMessageKeyClearPolicyBenchmarkResults).boolValue();
  return s;
}
