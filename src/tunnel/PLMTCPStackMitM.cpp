// The inspection side of the TCP stack: its settings, the decision on a flow's first
// payload, the flow's parser and its answers, and the queued inspected connections.
#include <algorithm>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMHTTPInfo.h"
#include "tunnel/PLMTCPStack.h"

namespace {

void logList(const char* listName, const char* countName, const std::vector<std::string>& list) {
  if (PLMLogHelper::defaultHelper().currentLogLevel() == 31)
    PLMLogInfo("[PLMTCPStack] Loaded {} {}", listName, "(" + plm_join(list, ", ") + ")");
  else
    PLMLogInfo("[PLMTCPStack] Loaded {} {}.", list.size(), countName);
}

}  // namespace

// ---- settings

void PLMTCPStack::readExtraHostnames() {
  extraDomains_.clear();
  auto text = PLMUserDefaults::group()->stringForKey(kPLMExtraMitMHostnames);
  if (!text) return;
  const std::string all = plm_trimBlanks(*text);
  if (all.empty()) return;
  for (const auto& piece : plm_split(all, ",")) {
    std::string item = plm_trimBlanks(piece);
    if (item.empty()) continue;
    if (std::find(extraDomains_.begin(), extraDomains_.end(), item) == extraDomains_.end())
      extraDomains_.push_back(std::move(item));
  }
}

PLMTCPStack::InspectionSettings PLMTCPStack::readInspectionSettings() {
  auto& configuration = PLMConfigurationManager::sharedManager();
  InspectionSettings settings;
  settings.skipValidatingCertificate = configuration.mitm().skipEvaluatingCertificate();
  settings.mitmDomains = configuration.mitm().mitmDomains();
  settings.skipSourceIPs = configuration.mitm().mitmSkipSourceIPList();
  settings.skipDestinationIPs = configuration.mitm().mitmSkipDestinationIPList();
  return settings;
}

void PLMTCPStack::takeInspectionSettings(const InspectionSettings& settings) {
  skipValidatingCertificate_ = settings.skipValidatingCertificate;
  mitmDomains_ = settings.mitmDomains;
  mitmSkipSourceIPList_ = settings.skipSourceIPs;
  mitmSkipDestinationIPList_ = settings.skipDestinationIPs;
  combinedDomains_ = extraDomains_;
  combinedDomains_.insert(combinedDomains_.end(), mitmDomains_.begin(), mitmDomains_.end());
}

void PLMTCPStack::readSettings() {
  dumpEnabled_ = PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;
  const InspectionSettings settings = readInspectionSettings();
  readExtraHostnames();
  logSettingsLists(settings, &extraDomains_);
  takeInspectionSettings(settings);
}

void PLMTCPStack::logSettingsLists(const InspectionSettings& settings, const std::vector<std::string>* extra) {
  logList("active MitM domains", "active MitM domains", settings.mitmDomains);
  if (extra) logList("extra MitM domains", "extra MitM domains", *extra);
  logList("active MitM skip_src_ip", "active MitM skip_src_ip", settings.skipSourceIPs);
  logList("active MitM skip_dst_ip", "active MitM skip_dst_ip", settings.skipDestinationIPs);
}

const PLMDispatchQueuePtr& PLMTCPStack::inspectionQueue() {
  static const PLMDispatchQueuePtr& queue = *new PLMDispatchQueuePtr(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.tcp-stack.inspection-queue", PLMQos::UserInitiated));
  return queue;
}

void PLMTCPStack::setMitMSettingsForTesting(std::vector<std::string> mitmDomains, std::vector<std::string> skipSource,
                                            std::vector<std::string> skipDestination, bool dumpEnabled) {
  dumpEnabled_ = dumpEnabled;
  takeInspectionSettings(
      {std::move(mitmDomains), std::move(skipSource), std::move(skipDestination), skipValidatingCertificate_});
}

// The root's state is checked off the loops (a signature and the system's certificate
// store), on the queue reloads read the root on, so a switch and a reload are taken in
// the order they came.
void PLMTCPStack::enableMitM(bool enabled, MitMCompletion completion, bool beforeTraffic) {
  auto apply = [weak = weakSelf(), enabled, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    bool trusted = false, installed = false;
    if (self->services_.inspection) self->services_.inspection->checkRootCertificateValidity(trusted, installed);
    const bool certValid = trusted && installed;
    auto take = [enabled, certValid](PLMTCPStack& stack) {
      stack.MitMEnabled_ = enabled;
      stack.certValid_ = certValid;
    };
    for (const auto& shard : self->shards_) shard->onQueue(take);
    self->onQueue([take, completion, installed, trusted](PLMTCPStack& stack) {
      take(stack);
      if (completion) completion(installed, trusted);
    });
  };
  if (beforeTraffic)
    apply();
  else
    inspectionQueue()->async(std::move(apply));
}

void PLMTCPStack::updateHTTPAnalyzerState(int64_t level) {
  PLMLogInfo("[PLMTCPStack] Update HTTP Analyzer state");
  for (const auto& shard : shards_) shard->onQueue([level](PLMTCPStack& self) { self.dumpEnabled_ = level != 0; });
  onQueue([level](PLMTCPStack& self) { self.dumpEnabled_ = level != 0; });
}

void PLMTCPStack::updateExtraHostnames() {
  for (const auto& shard : shards_) shard->updateExtraHostnames();
  onQueue([](PLMTCPStack& self) {
    self.readExtraHostnames();
    self.combinedDomains_ = self.extraDomains_;
    self.combinedDomains_.insert(self.combinedDomains_.end(), self.mitmDomains_.begin(), self.mitmDomains_.end());
  });
}

// A reload builds the new inspection settings beside the running ones, off the loops:
// the configuration's lists, the root read again (a PKCS#12's key derivation) and its
// state checked (a signature and the system's certificate store), which took a loop
// half a second. Every loop then takes the result whole, in one turn, and its flows
// never wait for it. The inspection engine is shared, so its root is read once for
// all shards.
void PLMTCPStack::reloadTCPStackWithCompletionHandler(ReloadCompletion completion) {
  PLMLogInfo("[PLMTCPStack] Reload");
  inspectionQueue()->async([weak = weakSelf(), completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    auto settings = std::make_shared<const InspectionSettings>(readInspectionSettings());
    logSettingsLists(*settings, nullptr);
    const bool reloaded = !self->services_.inspection || self->services_.inspection->reloadRootCA();
    const bool enabled = PLMUserDefaults::group()->boolForKey(kPLMSettingsMitMEnabled);
    bool trusted = false, installed = false;
    if (self->services_.inspection) self->services_.inspection->checkRootCertificateValidity(trusted, installed);
    const bool certValid = trusted && installed;
    auto take = [settings, enabled, certValid](PLMTCPStack& stack) {
      stack.takeInspectionSettings(*settings);
      stack.MitMEnabled_ = enabled;
      stack.certValid_ = certValid;
    };
    for (const auto& shard : self->shards_) {
      shard->onQueue([take](PLMTCPStack& stack) {
        take(stack);
        if (stack.outboundPath_) stack.outboundPath_->reloadWithCompletionHandler([](bool) {});
      });
    }
    self->onQueue([take, completion, installed, reloaded, trusted, enabled](PLMTCPStack& stack) {
      take(stack);
      auto finish = [completion, installed, reloaded, trusted, enabled](bool) {
        if (completion) completion(installed, reloaded, trusted, enabled);
      };
      if (!stack.outboundPath_) return finish(true);
      stack.outboundPath_->reloadWithCompletionHandler(finish);
    });
  });
}

// ---- the decision

PLMTCPStack::MitMDecision PLMTCPStack::decideMitM(const PLMTunnelMap& map, const PLMData& payload) {
  MitMDecision decision;
  if (!MitMEnabled_ || !certValid_) return decision;
  const auto& hosts = dumpEnabled_ ? combinedDomains_ : mitmDomains_;
  if (hosts.empty()) return decision;
  bool tlsCompatible = false;
  std::vector<std::string> alpn;
  const auto sni = PLMHTTPInfo::serverNameIndicationInClientHello(payload, &tlsCompatible, &alpn);
  if (!tlsCompatible) return decision;
  std::string host = map.destinationIP();
  if (PLMTunnelAddressPool::isTunnelAddress(host) && services_.domainForTunnelIP) {
    if (auto domain = services_.domainForTunnelIP(host); domain && !domain->empty()) host = *domain;
  }
  if (!alpn.empty()) PLMLogDebug("[PLMDataParser] ALPN ({})", plm_join(alpn, ", "));
  for (const auto& pattern : mitmSkipSourceIPList_) {
    if (plm_likeWildcard(map.sourceIP(), pattern)) {
      PLMLogDebug("[PLMDataParser] Matched MitM skip_src_ip template {} for source IP <{}>.", pattern, map.sourceIP());
      return decision;
    }
  }
  for (const auto& pattern : mitmSkipDestinationIPList_) {
    if (plm_likeWildcard(map.destinationIP(), pattern)) {
      PLMLogDebug("[PLMDataParser] Matched MitM skip_dst_ip template {} for destination IP <{}>.", pattern,
                  map.destinationIP());
      return decision;
    }
  }
  const std::string source = sni ? *sni : host;
  const std::string hostname = plm_lowercase(source);
  PLMLogDebug("[PLMDataParser] Predicate MitM hostname {}", hostname);
  for (const auto& entry : hosts) {
    const bool exclusion = !entry.empty() && entry[0] == '-';
    if (!plm_likeWildcard(hostname, exclusion ? std::string_view(entry).substr(1) : std::string_view(entry))) continue;
    PLMLogDebug("[PLMDataParser] Matched MitM hostname template {}.", entry);
    decision.pattern = entry;
    decision.inspect = !exclusion;
    break;
  }
  if (!decision.inspect) return decision;
  decision.serverName = (sni && !PLMIPHelper::isIPv4Address(*sni)) ? *sni : std::string();
  PLMLogDebug("[PLMDataParser] MitM enabled for {}(SNI:{}).", source, *decision.serverName);
  return decision;
}

void PLMTCPStack::createParser(PLMTunnelMap& map, const MitMDecision* decision) {
  PLMTCPFlowParserOptions options;
  options.targetAddress = map.destinationIP();
  if (PLMTunnelAddressPool::isTunnelAddress(options.targetAddress) && services_.domainForTunnelIP) {
    if (auto domain = services_.domainForTunnelIP(options.targetAddress)) options.targetHost = *domain;
  }
  options.targetPort = map.destinationPort();
  if (decision && decision->inspect) options.serverNameIndication = decision->serverName;
  options.identification = map.mapInfo();
  options.allowRecordHTTPContent = dumpEnabled_;
  options.skipValidatingCertificate = skipValidatingCertificate_;
  options.preferMitMLeftSideCertificate = decision != nullptr;
  if (!services_.inspection) return;
  auto parser = services_.inspection->makeParser(
      std::weak_ptr<PLMTCPFlowParserDelegate>(std::static_pointer_cast<PLMTCPStack>(shared_from_this())),
      tcpStackQueue_, std::move(options));
  if (!parser) return;
  parser->flow = map.weak_from_this();
  map.parser = parser;
  services_.inspection->markParserActive(parser, true);
}

PLMTunnelMapPtr PLMTCPStack::flowOfParser(const PLMTCPFlowParser& parser) const {
  auto map = parser.flow.lock();
  // A parser its flow let go of (its connection closed) speaks for no flow.
  return map && map->parser.get() == &parser ? map : nullptr;
}

// ---- the parser's answers

void PLMTCPStack::dataParserDidParsedRequest(PLMTCPFlowParser& parser, std::optional<PLMData> data) {
  auto map = flowOfParser(parser);
  if (!map) return;
  if (data && !data->empty()) {
    if (!outboundPath_) return;
    map->writesInFlight.push_back(data->size());
    outboundPath_->writeData(map->id(), std::move(*data));
    return;
  }
  if (map->pcb && !map->windowLengthArray.empty()) reopenWindow(*map, map->windowLengthArray.size());
}

void PLMTCPStack::dataParserDidParsedResponse(PLMTCPFlowParser& parser, std::optional<PLMData> data) {
  parser.setStillParsingResponse(false);
  auto map = flowOfParser(parser);
  if (!map) return;
  handleResponseData(map, std::move(data));
}

void PLMTCPStack::dataParserDidParseWithError(PLMTCPFlowParser& parser, uint64_t kind, int32_t sslCode) {
  auto map = flowOfParser(parser);
  if (!map) return;
  map->endServerSide(PLMFlowServerEnd::kClosed, "the parser ended the server side");
  if (kind == kPLMParserErrorRightSide && sslCode == kPLMSSLClosedGraceful) {
    // The server closed its TLS (close_notify), often right after an answer that ends
    // with the connection, and may wait for our side to close: as with its FIN, what is
    // still queued toward the device leaves first, then the flow closes.
    parser.setStillParsingResponse(false);
    if (!map->pcbPayloadArray.empty() || parser.hasCallbackHTTPResponsePendingData()) return;
    if (map->pcb) closePcbForTunnelMap(map->id());
    return;
  }
  if (sslCode != 0 && sslCode != kPLMSSLClosedGraceful) {
    const std::string name = parser.serverNameIndication().value_or("");
    const std::string shown = name.empty() ? "empty SNI" : name;
    if (kind == kPLMParserErrorLeftSide) {
      PLMLogWarning("[PLMDataParser] Left side MitM error for {} with optional ssl code {}.", shown, sslCode);
      if (sslCode == kPLMSSLBadCert && outboundPath_) outboundPath_->handleFailedMitM(kPLMSSLBadCert, map->id());
    } else if (kind == kPLMParserErrorRightSide) {
      if (sslCode == kPLMSSLXCertChainInvalid)
        PLMLogError(
            "[PLMDataParser] Right side MitM error for {} with optional ssl code {}, you may want to set "
            "skip_validating_cert=true for MitM module.",
            shown, sslCode);
      else
        PLMLogError("[PLMDataParser] Right side MitM error for {} with optional ssl code {}.", shown, sslCode);
    }
  }
  parser.setStillParsingResponse(false);
  parser.setDelegate({});
  if (map->pcb) closePcbForTunnelMap(map->id());
}

void PLMTCPStack::dataParserDidTerminateWithError(PLMTCPFlowParser& parser, uint64_t) {
  auto map = flowOfParser(parser);
  parser.setStillParsingResponse(false);
  parser.setDelegate({});
  if (map) closePcbForTunnelMap(map->id());
}

void PLMTCPStack::dataParserDidSendResponseForRequest(PLMTCPFlowParser& parser, const std::string&) {
  parser.setStillParsingResponse(false);
  parser.setDelegate({});
  auto map = flowOfParser(parser);
  if (!map) return;
  map->waitingForRewriteBackData = false;
  afterOnQueue(kDelayedCloseAfterLocalAnswer, [index = map->id()](PLMTCPStack& self) {
    auto map = self.flowForIndex(index);
    if (!map) return;
    map->endServerSide(PLMFlowServerEnd::kClosed, "local answer sent");
    if (map->pcbPayloadArray.empty() && map->pcb) self.closePcbForTunnelMap(index);
  });
}

void PLMTCPStack::dataParserDidFinishedMitMSSLHandshake(PLMTCPFlowParser& parser, bool leftSide) {
  const std::string name = parser.serverNameIndication().value_or("");
  const std::string shown = name.empty() ? "empty SNI" : name;
  if (leftSide)
    PLMLogDebug("[PLMDataParser] Left side MitM TLS handshake completed for {}.", shown);
  else
    PLMLogDebug("[PLMDataParser] Right side MitM TLS handshake completed for {}.", shown);
}

void PLMTCPStack::dataParserDidFinishedSingleHTTPSession(PLMTCPFlowParser& parser) {
  if (!services_.inspection || !services_.inspection->underMitMPressure() || !parser.isRunningMitM()) return;
  auto map = flowOfParser(parser);
  if (!map) return;
  map->endServerSide(PLMFlowServerEnd::kClosed, "inspected session done under pressure");
  if (outboundPath_) outboundPath_->close(map->id());
  if (!map->pcbPayloadArray.empty()) return;
  closePcbForTunnelMap(map->id());
  flushFirstQueuedSessionWithChecking(false);
}

void PLMTCPStack::dataParserDidParsedAbsoluteHTTPRequestURLString(
    PLMTCPFlowParser& parser, const std::string& URL, const std::string& path, const std::string& scheme,
    const std::string& method, const std::optional<std::string>& sessionDirectory,
    const std::shared_ptr<const PLMRewrite>& rewrite, const std::shared_ptr<const PLMRewrite>& backwardRewrite,
    const std::optional<std::string>& requestHeaders) {
  auto map = flowOfParser(parser);
  if (!map || URL.empty() || !outboundPath_) return;
  outboundPath_->handleRewrite(rewrite, backwardRewrite, URL, path, scheme, method, sessionDirectory, map->id(),
                               requestHeaders);
  const uint64_t action = rewrite ? rewrite->action() : 0;
  if (action == kPLMRewriteActionEchoResponse || action == kPLMRewriteActionScriptEchoResponse ||
      action == kPLMRewriteActionScriptAnalyzeEchoResponse)
    map->waitingForRewriteBackData = true;
}

void PLMTCPStack::dataParserDidFindBackwardRewrite(PLMTCPFlowParser& parser,
                                                   const std::shared_ptr<const PLMRewrite>& rewrite,
                                                   const std::string& URL, bool URLChanged) {
  auto map = flowOfParser(parser);
  if (!map || URL.empty() || !outboundPath_) return;
  outboundPath_->updateBackwardRewrite(rewrite, URL, URLChanged, map->id());
}

void PLMTCPStack::dataParserDidInitiatedEngine(PLMTCPFlowParser& parser, const std::string& engineIdentifier,
                                               const std::shared_ptr<const PLMRewrite>& rewrite) {
  auto map = flowOfParser(parser);
  if (!map || !rewrite || engineIdentifier.empty() || !outboundPath_) return;
  outboundPath_->handleRewriteActionEngineInitiation(rewrite->action(), engineIdentifier, map->id(), map->recordIndex);
}

// ---- queued inspected connections

void PLMTCPStack::clearThenFlushQueuedSessions() {
  if (!services_.inspection || services_.inspection->canHandleNewMitMConnections())
    flushQueuedSessions();
  else
    checkThenClearMaps();
}

void PLMTCPStack::flushQueuedSessions() {
  if (!services_.inspection || !services_.inspection->canHandleNewMitMConnections()) return;
  std::vector<PLMTunnelMapPtr> queued;
  for (const auto& map : flows()) {
    auto parser = parserOf(*map);
    if (parser && parser->serverNameIndication() && !parser->isRunningMitM()) queued.push_back(map);
  }
  for (const auto& map : queued) {
    if (!services_.inspection->canHandleNewMitMConnections()) return;
    auto parser = parserOf(*map);
    if (!parser) continue;
    map->recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
    parser->activateQueuedProcess();
  }
}

void PLMTCPStack::flushFirstQueuedSessionWithChecking(bool checking) {
  if (!services_.inspection || (checking && !services_.inspection->canHandleNewMitMConnections())) return;
  for (const auto& map : flows()) {
    auto parser = parserOf(*map);
    if (!parser || !parser->serverNameIndication() || parser->isRunningMitM()) continue;
    map->recentActiveDateInterval = PLMTunnelMap::currentTimestamp();
    parser->activateQueuedProcess();
    return;
  }
}
