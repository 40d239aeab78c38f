#pragma once
// Entries parsed from any configuration text: whole lists of a section, entries
// handed out one by one, the [mitm] key lines, and the completion that adds the
// policies a text's filter resources name but it does not define. Nothing is stored;
// any thread. The resource caches are read through the shared manager.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/PLMTaskEntry.h"
#include "platform/PLMError.h"

class PLMServer;
class PLMPolicy;
class PLMFilter;
class PLMRemoteResource;
class PLMRewrite;
class PLMHTTPBackend;

class PLMConfigurationTextEntries {
 public:
  // ---- whole lists: the entries, or none and the first error ----
  static std::vector<std::shared_ptr<PLMRemoteResource>> remoteServersInConfiguration(
      std::optional<std::string_view> text, PLMError* error);
  static std::vector<std::shared_ptr<PLMRemoteResource>> remoteFiltersInConfiguration(
      std::optional<std::string_view> text, PLMError* error);
  static std::vector<std::shared_ptr<PLMServer>> serversInConfiguration(std::optional<std::string_view> text,
                                                                        PLMError* error);
  static std::vector<std::shared_ptr<PLMPolicy>> policiesInConfiguration(std::optional<std::string_view> text,
                                                                         PLMError* error);
  static std::vector<std::shared_ptr<PLMFilter>> filtersInConfiguration(std::optional<std::string_view> text,
                                                                        PLMError* error);
  static std::string addMissingRemoteResourcePolicesForConfiguration(std::string_view text, bool* contentChanged);

  // ---- one by one: each entry, or the error that ends the walk ----
  template <class T>
  using EnumerationBlock = std::function<void(std::shared_ptr<T> entry, const PLMError* error)>;
  static void enumerateServersFromString(std::optional<std::string_view> text,
                                         const EnumerationBlock<PLMServer>& block);
  static void enumerateFiltersFromString(std::optional<std::string_view> text,
                                         const EnumerationBlock<PLMFilter>& block);
  static void enumeratePolicessFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMPolicy>& block);
  static void enumerateRewritesFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMRewrite>& block);
  static void enumerateTasksFromString(std::optional<std::string_view> text,
                                       const EnumerationBlock<PLMTaskEntry>& block);
  static void enumerateBackendsFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMHTTPBackend>& block);
  // The handler gets the value of the key line the walk stopped at (nullopt when the
  // text has none), or the error.
  using FetchHandler = std::function<void(std::optional<std::string> value, const PLMError* error)>;
  static void fetchMitMDomainsFromString(std::optional<std::string_view> text, const FetchHandler& handler);
  static void fetchSimpleCertificateMitMDomainsFromString(std::optional<std::string_view> text,
                                                          const FetchHandler& handler);
};
