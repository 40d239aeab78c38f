#pragma once
// Traffic per target name as data: the request logs' totals added up, the names a
// search and an order show, the totals of those names, and their sections (id: the
// name) of two rows, UDP then TCP (ids "udp", "tcp"): download and upload, zeros without
// an entry, with the TCP connections in the footer when it has any. Pure.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"

class PLMTrafficInfo;

struct PLMDomainTrafficRows {
  using Totals = std::map<std::string, std::shared_ptr<PLMTrafficInfo>>;
  enum Order : uint64_t { kByName = 0, kByTotal = 1, kByConnections = 2 };

  // The names shown for a text (none or empty: all; else a part ignoring case) in an
  // order; name order keeps `names`, the others sort descending (names without TCP
  // connections last by connections).
  static std::vector<std::string> orderedNames(const std::vector<std::string>& names, const Totals& tcp,
                                               const Totals& udp, const std::string& text, uint64_t order);
  // Adds a log's totals into `into`: a new name takes the entry, a known one adds its bytes
  // (and, for TCP, its connections).
  static void merge(Totals& into, const Totals& more, bool tcp);
  // Every name of either protocol, sorted.
  static std::vector<std::string> namesOf(const Totals& tcp, const Totals& udp);
  struct Sum {
    uint64_t upload = 0, download = 0;
  };
  static Sum sumOf(const std::vector<std::string>& names, const Totals& tcp, const Totals& udp);
  static std::vector<PLMListSection> of(const std::vector<std::string>& shown, const Totals& tcp, const Totals& udp);
  // A byte count as the list and its totals show it.
  static std::string bytes(uint64_t n);
};
