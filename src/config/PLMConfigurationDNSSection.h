#pragma once
// The [dns] section: its entries, three switches, the answers to circumvent and the
// section's fingerprint, read together and stored together in the manager's snapshot.
#include <string>
#include <vector>

#include "config/PLMEntryList.h"
#include "platform/PLMError.h"

class PLMConfigurationManager;
class PLMDNSServer;

class PLMConfigurationDNSSection {
 public:
  explicit PLMConfigurationDNSSection(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationDNSSection(const PLMConfigurationDNSSection&) = delete;
  PLMConfigurationDNSSection& operator=(const PLMConfigurationDNSSection&) = delete;

  bool reloadDNSServersWithError(PLMError* error);

  // DNSServers() runs the reader when the section was not read yet; the others answer
  // what the last read stored (or the values of a new process).
  PLMEntryList<PLMDNSServer> DNSServers();
  std::string hashOfDNSSection();
  std::vector<std::string> circumventIPv4AnswerList();
  std::vector<std::string> circumventIPv6AnswerList();
  bool systemDNSEnabled();
  bool IPv6Enabled();
  bool DoH3Enabled();

  // ---- in-memory settings (until the next read) ----
  void setSystemDNSEnabled(bool value);
  void setIPv6Enabled(bool value);
  void setDoH3Enabled(bool value);

 private:
  PLMConfigurationManager& manager_;
};
