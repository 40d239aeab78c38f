#pragma once
// Downloads of the configuration text, of server, filter and rewrite resources, of
// scripts and data. Every fetch goes through the fetch layer (PLMResourceFetcher);
// resources may pass the user's resource parser, whose location the manager's
// [general] section holds.
//
// Completions run exactly once on a background queue (the download queue, the global
// queue for file URLs, or the resource parser's queue); only the resource downloads'
// parser-missing failure runs at once on the caller's thread. URLs are texts: http(s)
// or file URLs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMServer;
class PLMFilter;
class PLMRewrite;

class PLMConfigurationDownloads {
 public:
  explicit PLMConfigurationDownloads(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationDownloads(const PLMConfigurationDownloads&) = delete;
  PLMConfigurationDownloads& operator=(const PLMConfigurationDownloads&) = delete;

  using ConfigurationCompletion = std::function<void(std::optional<PLMError> error, std::optional<std::string> text)>;
  using ServerCompletion = std::function<void(std::optional<PLMError> error,
                                              std::vector<std::shared_ptr<PLMServer>> servers, uint32_t rejectedCount)>;
  using FilterCompletion =
      std::function<void(std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters)>;
  using RewriteCompletion =
      std::function<void(std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters,
                         std::vector<std::shared_ptr<PLMRewrite>> rewrites, std::optional<std::string> hostNames)>;
  using ScriptCompletion = std::function<void(std::optional<PLMError> error, std::optional<std::string> text)>;
  using DataCompletion = std::function<void(std::optional<PLMError> error, std::optional<PLMData> data)>;

  void downloadConfigurationFromURL(const std::string& url, ConfigurationCompletion completion);
  // The resource downloads; `preferredUserAgent` replaces the fetch layer's own.
  void downloadServerFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, ServerCompletion completion,
                             std::optional<std::string> preferredUserAgent = std::nullopt);
  void downloadFilterFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, FilterCompletion completion,
                             std::optional<std::string> preferredUserAgent = std::nullopt);
  void downloadRewriteAndFiltersFromURL(const std::string& url, const std::string& originLink,
                                        bool enableOptionalParser, const std::string& remoteResourceTag,
                                        RewriteCompletion completion,
                                        std::optional<std::string> preferredUserAgent = std::nullopt);
  void downloadJSFromURL(const std::string& url, ScriptCompletion completion);
  void downloadDataFromURL(const std::string& url, DataCompletion completion);

 private:
  PLMConfigurationManager& manager_;
};
