#include "hub/PLMServerListing.h"

#include <cstdio>
#include <map>

#include "config/PLMConfigurationManager.h"
#include "config/PLMServerTrafficReport.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMSnippetFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

std::optional<PLMServerListing::Usage> PLMServerListing::usageIn(const PLMDictionary& all, const std::string& hash) {
  auto it = all.find(hash);
  const auto* entry = it == all.end() ? nullptr : it->second.dictionary();
  if (!entry) return std::nullopt;
  Usage usage;
  if (entry->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed) &&
      entry->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal))
    if (auto used = PLMServerListing::usageOf(
            plm_value(*entry, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed).integerValue(),
            plm_value(*entry, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal).integerValue()))
      usage = *used;
  // A provider may tell the date alone, or nothing used yet: the date still shows.
  const auto& date = plm_value(*entry, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate);
  if (date.string()) usage.expiry = *date.string();
  if (usage.used.empty() && usage.expiry.empty()) return std::nullopt;
  return usage;
}

std::string PLMServerListing::Usage::text() const {
  if (used.empty() || expiry.empty()) return used + expiry;
  return used + " \u00B7 " + expiry;
}

namespace {

// A local resource names a file of the Profiles folder: its address (before any "#")
// has no scheme, and the whole address is one bare file name.
bool namesSnippet(const std::string& address) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(address));
  if (url && url->scheme()) return false;
  return PLMSnippetFiles::nameOf(address) == address;
}

bool hasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

PLMServerListing::Features featuresOf(const PLMServer& server) {
  const bool verification = server.isTLSVerificationEnabled();
  return {.protocol = server.protocol(),
          .headerAead = server.isHeaderAead(),
          .ssr = server.needSSRPlugin(),
          .udpRelay = server.isUDPRelayEnabled(),
          .udpOverTCP = server.isUDPOverTCPEnabled(),
          .uotVersion = server.UOTVersion(),
          .fastOpen = server.isFastOpenEnabled(),
          .webSocket = server.plugin() == kPLMServerPluginWS || server.plugin() == kPLMServerPluginWSS,
          .overTLS = server.isOverTLS(),
          .vision = server.vlessFlow() == kPLMVLESSFlowVision,
          .reality = hasText(server.realityTLSPublicKeyBase64String()),
          .verification = verification,
          .fingerprint = hasText(server.TLSSHA256CertificateFingerprintHexString()) ||
                         hasText(server.TLSSHA256PubKeyFingerprintHexString()),
          .alpn = hasText(server.TLSALPNHexString())};
}

}  // namespace

std::optional<PLMServerListing::Usage> PLMServerListing::usageOf(int64_t used, int64_t total) {
  if (used <= 0) return std::nullopt;
  Usage usage{.fraction = used > total ? 1.0 : double(used) / double(total)};
  char number[32];
  const char* unit;
  if (used < 1024) {
    std::snprintf(number, sizeof number, "%lld ", static_cast<long long>(used));
    unit = "Bytes";
  } else if (used < 1048576) {
    std::snprintf(number, sizeof number, "%lld ", static_cast<long long>(used >> 10));
    unit = "KB";
  } else if (used <= 1073741823) {
    std::snprintf(number, sizeof number, "%lld ", static_cast<long long>(used >> 20));
    unit = "MB";
  } else if (used <= 1099511626752) {
    std::snprintf(number, sizeof number, "%.2f ", double(float(used >> 20) / 1024.0f));
    unit = "GB";
  } else {
    std::snprintf(number, sizeof number, "%.2f ", double(float(used >> 30) / 1024.0f));
    unit = "TB";
  }
  usage.used = std::string(number) + unit;
  return usage;
}

PLMServerListing PLMServerListing::of(PLMConfigurationManager& configuration, bool showNonInteractivePolicies) {
  auto& entries = configuration.entries();
  PLMServerListing listing;
  listing.groups.push_back({.key = kLocalKey});
  std::map<std::string, size_t> groupOfHash;
  if (auto resources = entries.remoteServers()) {
    for (const auto& resource : *resources) {
      const auto hash = resource->resourceHash();
      if (!resource->enabled() || !hash || groupOfHash.contains(*hash)) continue;
      const std::string tag = resource->tag().value_or("");
      groupOfHash[*hash] = listing.groups.size();
      const std::string address = resource->URLString().value_or("");
      listing.groups.push_back({.key = *hash,
                                .title = tag.empty() ? hash->substr(0, 16) : tag,
                                .address = address,
                                .snippet = namesSnippet(address),
                                .imagePath = resource->policyImagePath().value_or("")});
    }
  }
  if (auto servers = entries.servers()) {
    listing.servers = servers->size();
    for (const auto& server : *servers) {
      const std::string md5 = server->remoteSourceMD5().value_or("");
      const std::string tag = server->tag().value_or("");
      Group* group = nullptr;
      if (md5.empty()) {
        group = &listing.groups.front();
      } else if (auto found = groupOfHash.find(md5); found != groupOfHash.end()) {
        group = &listing.groups[found->second];
      }
      if (!group) continue;
      group->tags.push_back(tag);
      group->features.push_back(featuresOf(*server));
    }
  }
  if (auto policies = entries.policies()) {
    for (const auto& policy : *policies) {
      if (policy->type() != kStaticType) listing.automaticPolicies = true;
      if (!showNonInteractivePolicies && policy->type() != kStaticType) continue;
      const auto* kind = PLMPolicyKindInfo::of(policy->type());
      listing.policies.push_back({.name = policy->policyName().value_or(""),
                                  .type = policy->type(),
                                  .candidates = policy->candidates(),
                                  .imagePath = policy->policyImagePath().value_or(""),
                                  // No interface of this machine is cellular.
                                  .typeImage = std::string(PLMPolicyKindInfo::symbolOf(policy->type(), false)),
                                  .perConnection = kind && kind->memberPerConnection(),
                                  .network = kind && kind->member == PLMPolicyKindInfo::Member::kNetwork});
    }
  }
  return listing;
}

std::string PLMServerListing::protocolName(uint64_t protocol) {
  if (protocol < kPLMServerProtocolShadowsocks || protocol > kPLMServerProtocolVLESS) return "";
  return PLMServer::shortStringFromProtocol(PLMServerProtocol(protocol)).value_or("");
}

std::string PLMServerListing::typeKeyword(uint64_t type) {
  const auto* kind = PLMPolicyKindInfo::of(PLMPolicyType(type));
  return kind ? plm_uppercase(kind->name) : std::string();
}
