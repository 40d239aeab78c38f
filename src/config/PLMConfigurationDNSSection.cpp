// The [dns] section: DNS entries, three switches, the answers to circumvent and the
// section's fingerprint, all stored together.
#include "config/PLMConfigurationDNSSection.h"

#include <unordered_set>

#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "entries/PLMDNSServer.h"
#include "entries/PLMEntryText.h"
#include "foundation/PLMSystemInfo.h"

using State = PLMConfigurationSnapshot;

namespace {

struct DNSRead {
  std::vector<std::shared_ptr<const PLMDNSServer>> entries;
  std::string sectionText;  // the lines taken, trimmed, joined without separators
  std::vector<std::string> circumvent[2];
  std::unordered_set<std::string> circumventSeen[2];
  bool circumventLine[2] = {false, false};
  bool systemDNS = true;
  bool IPv6 = true;
  bool DoH3 = false;
  plm::config::DNSListsSeen lists;
  std::optional<PLMError> failure;

  bool step(int64_t row, std::string_view line) {
    if (line == "no-system" || line == "no-ipv6" || line == "prefer-doh3") {
      sectionText += line;
      if (line == "no-system") systemDNS = false;
      if (line == "no-ipv6") IPv6 = false;
      if (line == "prefer-doh3") DoH3 = true;
      return true;
    }
    for (int family = 0; family < 2; family++) {
      std::string_view word = family == 0 ? "circumvent-ipv4-answer" : "circumvent-ipv6-answer";
      if (!line.starts_with(word)) continue;
      sectionText += line;
      failure = plm::config::circumventLineError(row, line, word, circumventLine[family]);
      if (failure) return false;
      for (const auto& item : plm_split(PLMConfigurationText::keyValue(line)->value, ",")) {
        std::string answer = PLMConfigurationText::trimmed(item);
        if (!answer.empty() && circumventSeen[family].insert(answer).second) circumvent[family].push_back(answer);
      }
      return true;
    }
    auto outcome = plm::config::dnsEntryLine(row, line, lists);
    if (outcome.error) {
      failure = std::move(outcome.error);
      return false;
    }
    sectionText += line;
    entries.push_back(std::move(outcome.entry));
    return true;
  }
};

}  // namespace

bool PLMConfigurationDNSSection::reloadDNSServersWithError(PLMError* error) {
  DNSRead read;
  auto text = plm::config::readerText(manager_, error);
  if (text) {
    plm::config::walkSection(*text, PLMConfigurationSectionDNS,
                             [&](int64_t row, std::string_view line) { return read.step(row, line); });
  }
  bool ok = text && !read.failure;
  auto entries = ok ? plm::config::freeze(std::move(read.entries)) : plm::config::emptyList<PLMDNSServer>();
  std::string fingerprint = ok ? PLMSystemInfo::sha256HexUppercaseForString(read.sectionText) : "";
  manager_.snapshot().store([&](State& s) {
    s.DNSServers = entries;
    s.hashOfDNSSection = fingerprint;
    s.circumventIPv4AnswerList = ok ? read.circumvent[0] : std::vector<std::string>();
    s.circumventIPv6AnswerList = ok ? read.circumvent[1] : std::vector<std::string>();
    s.systemDNSEnabled = ok ? read.systemDNS : true;
    s.IPv6Enabled = ok ? read.IPv6 : true;
    s.DoH3Enabled = ok ? read.DoH3 : false;
  });
  if (read.failure) PLMConfigurationError::fill(error, std::move(*read.failure));
  return ok;
}

PLMEntryList<PLMDNSServer> PLMConfigurationDNSSection::DNSServers() {
  return plm::config::loadValue<PLMEntryList<PLMDNSServer>>(
      manager_, &State::DNSServers, *this, &PLMConfigurationDNSSection::reloadDNSServersWithError,
      plm::config::emptyList<PLMDNSServer>(), "reload DNS servers with error");
}
std::string PLMConfigurationDNSSection::hashOfDNSSection() {
  return manager_.snapshot().read(&State::hashOfDNSSection).value_or("");
}
std::vector<std::string> PLMConfigurationDNSSection::circumventIPv4AnswerList() {
  return manager_.snapshot().read(&State::circumventIPv4AnswerList).value_or(std::vector<std::string>());
}
std::vector<std::string> PLMConfigurationDNSSection::circumventIPv6AnswerList() {
  return manager_.snapshot().read(&State::circumventIPv6AnswerList).value_or(std::vector<std::string>());
}
bool PLMConfigurationDNSSection::systemDNSEnabled() {
  return manager_.snapshot().read(&State::systemDNSEnabled);
}
bool PLMConfigurationDNSSection::IPv6Enabled() {
  return manager_.snapshot().read(&State::IPv6Enabled);
}
bool PLMConfigurationDNSSection::DoH3Enabled() {
  return manager_.snapshot().read(&State::DoH3Enabled);
}

void PLMConfigurationDNSSection::setSystemDNSEnabled(bool v) {
  manager_.snapshot().store([v](State& s) { s.systemDNSEnabled = v; });
}
void PLMConfigurationDNSSection::setIPv6Enabled(bool v) {
  manager_.snapshot().store([v](State& s) { s.IPv6Enabled = v; });
}
void PLMConfigurationDNSSection::setDoH3Enabled(bool v) {
  manager_.snapshot().store([v](State& s) { s.DoH3Enabled = v; });
}
