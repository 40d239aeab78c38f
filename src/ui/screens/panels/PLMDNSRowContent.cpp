#include "ui/screens/panels/PLMDNSRowContent.h"

#include <cstdint>

#include "foundation/PLMDateFormatter.h"
#include "platform/PLMIPHelper.h"

PLMDNSRowContent PLMDNSRowContent::make(const PLMDNSCacheRow& entry, PLMDate now, bool narrow) {
  static const PLMDateFormatter shortFormat("HH:mm:ss"), longFormat("MM/dd HH:mm:ss");
  PLMDNSRowContent row;
  row.time = (narrow ? shortFormat : longFormat).stringFromDate(PLMDate{entry.stored});
  const auto ms = static_cast<int32_t>(entry.queryDuration * 1000);
  if (ms >= 0) row.time += "    #" + std::to_string(ms) + "ms";
  row.domain = entry.domain;
  row.server = entry.server;
  for (char c : entry.answer) {
    if (c == ' ')
      row.answer += ", ";
    else
      row.answer += c;
  }
  // An answer exactly its time to live old is still good.
  row.expired = entry.ttl < 0 || now.secondsSinceReferenceDate - entry.stored > double(entry.ttl);
  const std::string first = entry.answer.substr(0, entry.answer.find(' '));
  if (!PLMIPHelper::isIPv4Address(first) && PLMIPHelper::isIPv6Address(first)) row.type = Type::AAAA;
  return row;
}
