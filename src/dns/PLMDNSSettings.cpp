#include "dns/PLMDNSSettings.h"

#include "config/PLMConfigurationManager.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMValue.h"

PLMDNSSettings PLMDNSSettings::fromConfiguration() {
  auto& manager = PLMConfigurationManager::sharedManager();
  PLMDNSSettings out;
  if (auto list = manager.dns().DNSServers()) out.entries.assign(list->begin(), list->end());
  out.hash = manager.dns().hashOfDNSSection();
  out.userAgent = manager.general().DoHUserAgent();
  out.IPv6Enabled = manager.dns().IPv6Enabled();
  out.DoH3Enabled = manager.dns().DoH3Enabled();
  out.systemDNSEnabled = manager.dns().systemDNSEnabled();
  out.circumventIPv4AnswerList = manager.dns().circumventIPv4AnswerList();
  out.circumventIPv6AnswerList = manager.dns().circumventIPv6AnswerList();
  return out;
}

PLMDomainResolverEnvironment PLMDomainResolverEnvironment::system() {
  PLMDomainResolverEnvironment env;
  env.settings = [] { return PLMDNSSettings::fromConfiguration(); };
  env.networkEnvironment = [] { return PLMInterfaceManager::sharedManager().currentNetworkEnvironment(); };
  env.updateNetworkEnvironment = [] { return PLMInterfaceManager::sharedManager().updateNetworkEnvironment(); };
  env.systemIPv4DNSServers = [] { return PLMInterfaceManager::currentNetworkIPv4DNSSettings(); };
  env.systemIPv6DNSServers = [] { return PLMInterfaceManager::currentNetworkIPv6DNSSettings(); };
  env.currentSSID = [] { return PLMInterfaceManager::sharedManager().currentSSID(); };
  env.now = [] { return PLMDate::now().secondsSinceReferenceDate; };
  env.cacheDirectory = [] { return PLMFileManager::dnsCacheDatabaseURL(); };
  env.cacheInDatabase = !PLMSystemInfo::isRunningOnMac();
  env.ignoreFastestIPResult = PLMSystemInfo::isConcurrentConnectForDNSResults();
  env.logLevel = PLMLogHelper::defaultHelper().currentLogLevel();
  return env;
}
