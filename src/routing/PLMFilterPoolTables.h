#pragma once
// Names shared by the writer and the reader of the filter database. The file is read
// by another process than the one that wrote it, so these texts are a file format.
#include <array>
#include <cstdint>

inline constexpr const char* PLMFilterPoolDataBaseHostTableName = "filter_pool_host_table";
inline constexpr const char* PLMFilterPoolDataBaseHostSuffixTableName = "filter_pool_host_suffix_table";
inline constexpr const char* PLMFilterPoolDataBaseHostWildcardTableName = "filter_pool_host_wildcard_table";
inline constexpr const char* PLMFilterPoolDataBaseHostKeywordTableName = "filter_pool_host_keyword_table";
inline constexpr const char* PLMFilterPoolDataBaseUserAgentTableName = "filter_pool_user_agent_table";
inline constexpr const char* PLMFilterPoolDataBaseIPv4CIDRTableName = "filter_pool_ipv4_cidr_table";
inline constexpr const char* PLMFilterPoolDataBaseIPv6CIDRTableName = "filter_pool_ipv6_cidr_table";
inline constexpr const char* PLMFilterPoolDataBaseIPCountryTableName = "filter_pool_ip_country_table";
inline constexpr const char* PLMFilterPoolDataBaseIPASNTableName = "filter_pool_ip_asn_table";

inline constexpr const char* PLMFilterPoolDataBaseColumnType = "type";
inline constexpr const char* PLMFilterPoolDataBaseColumnParam = "param";
inline constexpr const char* PLMFilterPoolDataBaseColumnMinIPv4 = "min_ip";
inline constexpr const char* PLMFilterPoolDataBaseColumnMaxIPv4 = "max_ip";
inline constexpr const char* PLMFilterPoolDataBaseColumnMinIPv6 = "min_ip";
inline constexpr const char* PLMFilterPoolDataBaseColumnMaxIPv6 = "max_ip";
inline constexpr const char* PLMFilterPoolDataBaseColumnPolicy = "policy";
inline constexpr const char* PLMFilterPoolDataBaseColumnFilterDescription = "description";
inline constexpr const char* PLMFilterPoolDataBaseColumnResourceTag = "resource_tag";
inline constexpr const char* PLMFilterPoolDataBaseColumnOrderID = "order_id";

// The format tag that starts every database file name ("v3-2-<UUID>.db").
inline constexpr const char* PLMFilterPoolDataBaseFormatTag = "v3-2";

// The nine tables in the order they are created, filled and counted.
enum class PLMFilterPoolTable : int {
  Host = 0,
  HostSuffix,
  HostWildcard,
  HostKeyword,
  UserAgent,
  IPv4CIDR,
  IPv6CIDR,
  IPCountry,
  IPASN,
};
inline constexpr int kPLMFilterPoolTableCount = 9;

// Column layouts: A text param with integer range, B text param with 16-byte range,
// C integer param.
enum class PLMFilterPoolLayout { A, B, C };

struct PLMFilterPoolTableInfo {
  PLMFilterPoolTable table;
  const char* name;
  const char* indexName;
  PLMFilterPoolLayout layout;
  uint64_t filterType;  // the PLMFilter type code stored in it
  bool rangeIndex;      // indexed (min_ip DESC, order_id ASC) instead of (param, order_id)
};

inline constexpr std::array<PLMFilterPoolTableInfo, kPLMFilterPoolTableCount> kPLMFilterPoolTables = {{
    {PLMFilterPoolTable::Host, PLMFilterPoolDataBaseHostTableName, "search_host_index", PLMFilterPoolLayout::A, 1,
     false},
    {PLMFilterPoolTable::HostSuffix, PLMFilterPoolDataBaseHostSuffixTableName, "search_host_suffix_index",
     PLMFilterPoolLayout::A, 2, false},
    {PLMFilterPoolTable::HostWildcard, PLMFilterPoolDataBaseHostWildcardTableName, "search_host_wildcard_index",
     PLMFilterPoolLayout::A, 3, false},
    {PLMFilterPoolTable::HostKeyword, PLMFilterPoolDataBaseHostKeywordTableName, "search_host_keyword_index",
     PLMFilterPoolLayout::A, 4, false},
    {PLMFilterPoolTable::UserAgent, PLMFilterPoolDataBaseUserAgentTableName, "search_user_agent_index",
     PLMFilterPoolLayout::A, 5, false},
    {PLMFilterPoolTable::IPv4CIDR, PLMFilterPoolDataBaseIPv4CIDRTableName, "search_ipv4_cidr_index",
     PLMFilterPoolLayout::A, 6, true},
    {PLMFilterPoolTable::IPv6CIDR, PLMFilterPoolDataBaseIPv6CIDRTableName, "search_ipv6_cidr_index",
     PLMFilterPoolLayout::B, 7, true},
    {PLMFilterPoolTable::IPCountry, PLMFilterPoolDataBaseIPCountryTableName, "search_ip_country_index",
     PLMFilterPoolLayout::A, 8, false},
    {PLMFilterPoolTable::IPASN, PLMFilterPoolDataBaseIPASNTableName, "search_ip_asn_index", PLMFilterPoolLayout::C, 9,
     false},
}};

inline const PLMFilterPoolTableInfo& plm_filterPoolTableInfo(PLMFilterPoolTable table) {
  return kPLMFilterPoolTables[static_cast<size_t>(table)];
}
