#include "ui/screens/details/PLMDomainTrafficRows.h"

#include <algorithm>
#include <set>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMByteText.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/panels/PLMTrafficContentView.h"

namespace {

const PLMTrafficInfo* totalsOf(const PLMDomainTrafficRows::Totals& totals, const std::string& name) {
  auto it = totals.find(name);
  return it == totals.end() ? nullptr : it->second.get();
}

// A name's row for one protocol: its bytes.
PLMListCellKind trafficCell(const char* identifier) {
  return PLMListCellKind::of<PLMTrafficListViewCell>(
      identifier, [](PLMTrafficListViewCell& cell, const PLMListRow& row, const PLMListPlace&) {
        cell.downloadLabel->setText(row.text.resolved());
        cell.uploadLabel->setText(row.detail.resolved());
        return PLMListControls{};
      });
}
const PLMListCellKind kUDPCell = trafficCell(kPLMTrafficListViewCellUDPCellReuseIdentifier);
const PLMListCellKind kTCPCell = trafficCell(kPLMTrafficListViewCellTCPCellReuseIdentifier);

}  // namespace

std::string PLMDomainTrafficRows::bytes(uint64_t n) {
  return plm_byteText(n, PLMByteTextStyle::Compact);
}

void PLMDomainTrafficRows::merge(Totals& into, const Totals& more, bool tcp) {
  for (const auto& [name, info] : more) {
    auto& kept = into[name];
    if (!kept) {
      kept = info;
      continue;
    }
    kept->upload += info->upload;
    kept->download += info->download;
    if (tcp) kept->connectionCount += info->connectionCount;
  }
}

std::vector<std::string> PLMDomainTrafficRows::orderedNames(const std::vector<std::string>& names, const Totals& tcp,
                                                            const Totals& udp, const std::string& query,
                                                            uint64_t order) {
  std::vector<std::string> shown;
  const std::string needle = plm_lowercase(query);
  for (const auto& name : names)
    if (needle.empty() || plm_lowercase(name).find(needle) != std::string::npos) shown.push_back(name);
  auto total = [&](const std::string& name) {
    uint64_t sum = 0;
    for (const auto* info : {totalsOf(tcp, name), totalsOf(udp, name)})
      if (info) sum += info->upload + info->download;
    return sum;
  };
  auto connections = [&](const std::string& name) {
    const auto* info = totalsOf(tcp, name);
    return info ? info->connectionCount : 0;
  };
  if (order == kByTotal)
    std::stable_sort(shown.begin(), shown.end(),
                     [&](const std::string& a, const std::string& b) { return total(a) > total(b); });
  else if (order == kByConnections)
    std::stable_sort(shown.begin(), shown.end(),
                     [&](const std::string& a, const std::string& b) { return connections(a) > connections(b); });
  return shown;
}

std::vector<std::string> PLMDomainTrafficRows::namesOf(const Totals& tcp, const Totals& udp) {
  std::set<std::string> all;
  for (const auto* totals : {&tcp, &udp})
    for (const auto& [name, info] : *totals) all.insert(name);
  return {all.begin(), all.end()};
}

PLMDomainTrafficRows::Sum PLMDomainTrafficRows::sumOf(const std::vector<std::string>& names, const Totals& tcp,
                                                      const Totals& udp) {
  Sum sum;
  for (const auto& name : names)
    for (const auto* info : {totalsOf(tcp, name), totalsOf(udp, name)})
      if (info) {
        sum.upload += info->upload;
        sum.download += info->download;
      }
  return sum;
}

std::vector<PLMListSection> PLMDomainTrafficRows::of(const std::vector<std::string>& shown, const Totals& tcpTotals,
                                                     const Totals& udpTotals) {
  std::vector<PLMListSection> out;
  for (const auto& name : shown) {
    const PLMTrafficInfo* tcp = totalsOf(tcpTotals, name);
    const PLMTrafficInfo* udp = totalsOf(udpTotals, name);
    PLMListSection section{
        .id = name,
        .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = PLMText::verbatim(name), .clear = true},
        .rowHeight = PLMWireframePanel::cellHeightNormal()};
    section.rows.push_back({.id = "udp",
                            .kind = &kUDPCell,
                            .text = PLMText::verbatim(bytes(udp ? udp->download : 0)),
                            .detail = PLMText::verbatim(bytes(udp ? udp->upload : 0))});
    section.rows.push_back({.id = "tcp",
                            .kind = &kTCPCell,
                            .text = PLMText::verbatim(bytes(tcp ? tcp->download : 0)),
                            .detail = PLMText::verbatim(bytes(tcp ? tcp->upload : 0))});
    if (tcp) {
      const std::string footer = PLMLanguageManager::counted(uint64_t(tcp->connectionCount), "PELLUMO_0828");
      section.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = PLMText::verbatim(footer)};
    }
    out.push_back(std::move(section));
  }
  return out;
}
