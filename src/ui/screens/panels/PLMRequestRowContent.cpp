#include "ui/screens/panels/PLMRequestRowContent.h"

#include <cstdio>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMRewriteActionName.h"
#include "platform/PLMByteText.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMStrings.h"

namespace {

constexpr const char* kPending = "\u2022\u2022\u2022";
constexpr const char* kPortDrop = "port_drop";
constexpr const char* kPortBlock = "port_block";

bool isAddress(std::string_view text) {
  return PLMIPHelper::isIPv4Address(text) || PLMIPHelper::isIPv6Address(text);
}

std::string figureMilliseconds(double seconds) {
  return std::to_string(static_cast<int32_t>(seconds * 1000)) + "ms";
}

PLMTrafficDestination destinationOfRoute(const std::string& last) {
  if (plm_equalsIgnoringCase(last, "direct")) return PLMTrafficDestination::Direct;
  if (plm_equalsIgnoringCase(last, "reject")) return PLMTrafficDestination::Reject;
  return PLMTrafficDestination::Proxy;
}

std::string policyText(const std::string& last, const PLMRequestInfo& r) {
  std::string text = plm_uppercase(last);
  if (r.relayAddress && !r.relayAddress->empty()) text += " (" + *r.relayAddress + ")";
  return text;
}

bool nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

void fillBytes(PLMRequestRowContent& row, const PLMRequestInfo& r) {
  row.download = PLMRequestRowContent::byteCountText(r.receivedBytes);
  row.upload = PLMRequestRowContent::byteCountText(r.sentBytes);
}

void fillClosedState(PLMRequestRowContent& row, const PLMRequestInfo& r) {
  row.closed = r.destroyDate.has_value();
  row.forceCellular = r.boundInterface && r.boundInterface->starts_with("pdp_ip");
}

// A connection closed for want of an address marks the policy when a rule (or the
// backend) chose it, else the filter.
bool markDNSError(PLMRequestRowContent& row, const PLMRequestInfo& r) {
  if (!nonEmpty(r.closeReason) || !PLMRequestInfo::isDNSErrorCloseReason(r.closeReason)) return false;
  if (r.filter || r.applicationType == 2)
    row.policyDNSError = true;
  else
    row.filterDNSError = true;
  return true;
}

void composeTCP(PLMRequestRowContent& row, const PLMRequestInfo& r) {
  row.mitm = r.mitmEnabled;
  row.mitmError = r.mitmErrorCode;
  row.httpClient = r.neHTTPClient();
  const bool dnsError = markDNSError(row, r);
  row.checker = r.checkerClient();
  row.checkerFailed = r.destroyDate && r.checkerClient() && !(r.httpHandshake > 0);
  row.birthDate = r.birthDate().value_or("");
  const bool continued = r.originalIndex != r.index;
  if (r.handshake != 0 && !continued) {
    row.handshakeFigures = "    #" + figureMilliseconds(r.handshake);
    if (r.httpHandshake > 0) row.handshakeFigures += " \u2022 " + figureMilliseconds(r.httpHandshake);
    row.fastOpenMark = r.isFastOpenSuccess();
  }
  row.index = continued ? std::to_string(r.originalIndex) + " \u21AC " + std::to_string(r.index)
                        : "\u21AA\uFE0E " + std::to_string(r.index);
  const std::string& address = *r.targetAddress;
  row.target = r.host && !isAddress(*r.host) && isAddress(address) ? *r.host : address;
  if (!r.absoluteURLs.empty()) {
    if (!r.requestMethods.empty() && !r.requestMethods.front().empty())
      row.method = PLMRequestInfo::markStringFromHTTPMethod(r.requestMethods.front()).value_or("");
    row.url = r.absoluteURLs.front();
  }
  row.backend = r.applicationType == 2;
  std::optional<std::string> action;
  if (!r.rewriteExpressions.empty() && !r.rewriteExpressions.front().empty()) {
    row.rewrite = true;
    action = plm_rewriteActionName(r.rewriteExpressions.front());
  }
  if (r.filter) {
    row.filter = plm_uppercase(*r.filter);
  } else if (r.applicationType == 2) {
    row.filter = "HTTP BACKEND";
    row.filterThemed = true;
  } else if (action && !dnsError) {
    row.filter = plm_uppercase(PLMLanguageManager::text("PELLUMO_0634"));
  } else {
    row.filter = row.closed ? "N/A" : kPending;
    row.filterThemed = true;
  }
  if (r.policyRoute && !r.policyRoute->empty()) {
    const std::string& last = r.policyRoute->back();
    row.destination = nonEmpty(r.policyError) ? PLMTrafficDestination::PolicyError : destinationOfRoute(last);
    row.policy = policyText(last, r);
  } else if (r.applicationType == 2) {
    row.destination = PLMTrafficDestination::Direct;
    row.policy = "DIRECT";
  } else if (action) {
    row.policy = *action;
  } else {
    row.policy = " ";
  }
  fillBytes(row, r);
}

void composeUDP(PLMRequestRowContent& row, const PLMRequestInfo& r) {
  markDNSError(row, r);
  row.birthDate = r.birthDate().value_or("");
  row.index = "\u21AA\uFE0E " + std::to_string(r.index);
  row.target = *r.targetAddress;
  const bool portRule = r.closeReason == kPortDrop || r.closeReason == kPortBlock;
  if (r.filter) {
    row.filter = plm_uppercase(*r.filter);
  } else {
    row.filterThemed = true;
    if (r.closeReason == kPortDrop)
      row.filter = "PORT DROP";
    else if (r.closeReason == kPortBlock)
      row.filter = "PORT BLOCK";
    else
      row.filter = row.closed ? "N/A" : kPending;
  }
  if (r.policyRoute && !r.policyRoute->empty()) {
    row.destination = destinationOfRoute(r.policyRoute->back());
    row.policy = policyText(r.policyRoute->back(), r);
  } else {
    row.policy = " ";
  }
  if (portRule) {
    row.destination = PLMTrafficDestination::Reject;
    row.policy = "REJECT";
    return;
  }
  if (r.relayAddress == PLMRequestInfoRemoteUDPOverTCP) {
    row.udpOverTCPMark = true;
    return;
  }
  fillBytes(row, r);
}

}  // namespace

std::string PLMRequestRowContent::byteCountText(int64_t count) {
  return count < 0 ? kPending : plm_byteText(uint64_t(count), PLMByteTextStyle::Compact);
}

PLMRequestRowContent PLMRequestRowContent::make(const PLMRequestInfo* record, bool tcp) {
  PLMRequestRowContent row;
  if (record && tcp) {
    // These three come from the record even when it cannot be shown.
    row.mitm = record->mitmEnabled;
    row.mitmError = record->mitmErrorCode;
    row.httpClient = record->neHTTPClient();
    row.forceCellular = record->boundInterface && record->boundInterface->starts_with("pdp_ip");
  }
  if (!record || !record->targetAddress) {
    row.missing = true;
    return row;
  }
  fillClosedState(row, *record);
  if (tcp)
    composeTCP(row, *record);
  else
    composeUDP(row, *record);
  if (record->targetPort != 0) row.targetPort = ":" + std::to_string(record->targetPort);
  return row;
}
