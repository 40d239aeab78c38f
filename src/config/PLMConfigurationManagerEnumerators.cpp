// Entries of one section of any text, handed out one by one; nothing is stored.
#include "config/PLMConfigurationReaderSupport.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMSystemInfo.h"

namespace plm::config {

// Walks section `section` of a text: parse(row, line) answers the entry or nullptr.
// An empty text reports code 1 once; the first line that does not parse reports
// code 2 and ends the walk.
template <class T, class Parse>
void enumerateSection(std::optional<std::string_view> text, uint64_t section, Parse parse,
                      const PLMConfigurationManager::EnumerationBlock<T>& block) {
  if (!text || text->empty()) {
    PLMError error =
        PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration);
    block(nullptr, &error);
    return;
  }
  walkSection(*text, section, [&](int64_t row, std::string_view line) {
    std::shared_ptr<T> entry = parse(row, line);
    if (!entry) {
      PLMError error =
          PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
      block(nullptr, &error);
      return false;
    }
    block(std::move(entry), nullptr);
    return true;
  });
}

// An entry class's parser of a line and its row as the parse step of a walk.
template <class T>
auto byRow(std::shared_ptr<T> (*parse)(std::string_view line, int32_t row)) {
  return [parse](int64_t row, std::string_view line) { return parse(line, static_cast<int32_t>(row)); };
}

}  // namespace plm::config

namespace {

void fetchMitMKey(std::optional<std::string_view> text, std::string_view key,
                  const PLMConfigurationManager::FetchHandler& handler) {
  if (!text || text->empty()) {
    PLMError error =
        PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration);
    handler(std::nullopt, &error);
    return;
  }
  auto search = plm::config::findKeyLine(*text, PLMConfigurationSectionMitM, key);
  if (search.error) {
    handler(std::nullopt, &*search.error);
  } else {
    handler(search.keyLine ? std::optional<std::string>(search.keyLine->value) : std::nullopt, nullptr);
  }
}

}  // namespace

void PLMConfigurationManager::enumerateServersFromString(std::optional<std::string_view> text,
                                                         const EnumerationBlock<PLMServer>& block) {
  plm::config::enumerateSection<PLMServer>(text, PLMConfigurationSectionServerLocal,
                                           plm::config::byRow(&PLMServer::serverWithConfigurationString), block);
}

void PLMConfigurationManager::enumerateFiltersFromString(std::optional<std::string_view> text,
                                                         const EnumerationBlock<PLMFilter>& block) {
  // The final filter is never reported; the tunnel hears only of the enabled filters
  // its filter database does not hold.
  bool tunnel = PLMSystemInfo::isPacketTunnelExtensionApp();
  plm::config::enumerateSection<PLMFilter>(
      text, PLMConfigurationSectionFilterLocal, plm::config::byRow(&PLMFilter::filterWithConfigurationString),
      [&](std::shared_ptr<PLMFilter> filter, const PLMError* error) {
        if (filter) {
          if (filter->type() == kPLMFilterTypeFinal) return;
          if (tunnel &&
              ((filter->type() >= kPLMFilterTypeHost && filter->type() <= kPLMFilterTypeIPASN) || filter->disabled()))
            return;
        }
        block(std::move(filter), error);
      });
}

void PLMConfigurationManager::enumeratePolicessFromString(std::optional<std::string_view> text,
                                                          const EnumerationBlock<PLMPolicy>& block) {
  plm::config::enumerateSection<PLMPolicy>(
      text, PLMConfigurationSectionPolicy,
      [](int64_t, std::string_view line) { return PLMPolicy::policyWithConfigurationString(line); }, block);
}

void PLMConfigurationManager::enumerateRewritesFromString(std::optional<std::string_view> text,
                                                          const EnumerationBlock<PLMRewrite>& block) {
  plm::config::enumerateSection<PLMRewrite>(text, PLMConfigurationSectionRewriteLocal,
                                            plm::config::byRow(&PLMRewrite::rewriteWithConfigurationString), block);
}

void PLMConfigurationManager::enumerateTasksFromString(std::optional<std::string_view> text,
                                                       const EnumerationBlock<PLMTaskEntry>& block) {
  auto parser = taskParser();
  plm::config::enumerateSection<PLMTaskEntry>(
      text, PLMConfigurationSectionTaskLocal,
      [&](int64_t row, std::string_view line) -> std::shared_ptr<PLMTaskEntry> {
        return parser ? parser(line, static_cast<int32_t>(row)) : nullptr;
      },
      block);
}

void PLMConfigurationManager::enumerateBackendsFromString(std::optional<std::string_view> text,
                                                          const EnumerationBlock<PLMHTTPBackend>& block) {
  plm::config::enumerateSection<PLMHTTPBackend>(text, PLMConfigurationSectionHTTPBackend,
                                                plm::config::byRow(&PLMHTTPBackend::backendWithConfigurationString),
                                                block);
}

void PLMConfigurationManager::fetchMitMDomainsFromString(std::optional<std::string_view> text,
                                                         const FetchHandler& handler) {
  fetchMitMKey(text, "hostname", handler);
}

void PLMConfigurationManager::fetchSimpleCertificateMitMDomainsFromString(std::optional<std::string_view> text,
                                                                          const FetchHandler& handler) {
  fetchMitMKey(text, "simple_cert_hostname", handler);
}
