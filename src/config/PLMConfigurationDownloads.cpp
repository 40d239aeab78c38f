#include "config/PLMConfigurationDownloads.h"

#include <strings.h>

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationSections.h"
#include "config/PLMResourceFetcher.h"
#include "config/PLMResourceParseHelper.h"
#include "config/PLMServerTrafficReport.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

PLMResourceFetcher& fetcher() {
  return PLMResourceFetcher::sharedFetcher();
}

std::string loggable(const std::string& url) {
  return PLMResourceFetcher::loggableURLString(url);
}

PLMError failure(int64_t code, std::string description) {
  return PLMConfigurationError::described(code, std::move(description));
}

std::optional<std::string> textOfBody(const PLMData& body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (!plm_isValidUTF8(text)) return std::nullopt;
  return std::string(text);
}

// Spaces and tabs at both ends, as the resource grammar trims.
std::string_view trimmed(std::string_view s) {
  return PLMConfigurationText::trim(s);
}

// Calls `line` with every line of the text that is neither blank nor a comment:
// (untrimmed, trimmed); `line` answers false to stop.
void eachContentLine(std::string_view text, const std::function<bool(std::string_view, std::string_view)>& line) {
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& l) {
    auto t = trimmed(l.content);
    if (t.empty() || PLMConfigurationSections::isCommentLine(t)) return true;
    return line(l.content, t);
  });
}

// Subscriptions put their traffic and expiry into entries that look like servers.
bool isInformationalServerTag(std::string_view tag) {
  static const char* const kExact[] = {"剩余流量", "过期时间", "更新",     "官网",   "产品",
                                       "到期时间", "过期",     "可用流量", "有效期", "客服"};
  for (const char* word : kExact)
    if (tag.find(word) != std::string_view::npos) return true;
  return plm_containsIgnoringASCIICase(tag, "bandwidth") || plm_containsIgnoringASCIICase(tag, "https://");
}

bool isServerLine(std::string_view line, bool* shareLink) {
  *shareLink = line.starts_with("ss://") || line.starts_with("ssr://");
  if (*shareLink) return true;
  for (const char* kind : {"shadowsocks", "vmess", "vless", "http", "socks5", "trojan", "anytls"})
    if (line.starts_with(kind)) return true;
  return false;
}

// One resource kind's codes and log words.
struct Kind {
  const char* typeName;       // passed to the parser
  int64_t code;               // its own failures
  int64_t parserFailureCode;  // the parser's own failure message
  const char* infoNoun;       // "Download <infoNoun> from ..."
  const char* statusNoun;     // "Download <statusNoun> from ... with empty response" for a bad status
  const char* parserInvalid;  // the parser variant of "Response invalid"
};
constexpr Kind kServerKind{
    "server", PLMConfigurationErrorServerResource, PLMConfigurationErrorServerResource, "server info",
    "server", "Resource parser result is invalid."};
constexpr Kind kFilterKind{
    "filter",      PLMConfigurationErrorFilterResource, PLMConfigurationErrorFilterResource, "filter info",
    "filter info", "Resource parser result is invalid."};
constexpr Kind kRewriteKind{
    "rewrite", PLMConfigurationErrorRewriteResource, PLMConfigurationErrorFilterResource, "rewrite info",
    "rewrite", "Resource parser result is invalid"};

// What the common part of a resource download hands to its kind: the text to parse
// (the body, or the parser's content), or an error.
struct ResourceText {
  std::string text;
  bool fromParser = false;
};
using TextHandler = std::function<void(std::optional<PLMError> error, ResourceText text)>;

// The fetch failures logged in the kind's words.
void logFetchFailure(const Kind& kind, const PLMFetchResult& result, const std::string& url) {
  const std::string u = loggable(url);
  switch (result.failure) {
    case PLMFetchFailure::Transport:
    case PLMFetchFailure::File:
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with error {}", kind.infoNoun, u,
                    result.error->message);
      break;
    case PLMFetchFailure::Status:
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with empty response", kind.statusNoun, u);
      break;
    case PLMFetchFailure::EmptyBody:
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with empty response", kind.infoNoun, u);
      break;
    case PLMFetchFailure::None:
      break;
  }
}

struct ResourceRequest {
  Kind kind;
  std::string url, originLink, tag;
  bool parser = false;
  std::optional<std::string> userAgent;
  bool limited = false;
};

// Retries a network download with the parser's user agent; the caller starts it.
using Retry = std::function<void(std::string userAgent)>;

void runParser(PLMConfigurationManager& manager, const ResourceRequest& request, std::string text,
               std::optional<std::string> header, bool fromFile, const Retry& retry, const TextHandler& done) {
  PLMResourceParseRequest parse;
  parse.resource = std::move(text);
  parse.userAgent = request.userAgent;
  parse.tag = request.tag;
  parse.typeName = request.kind.typeName;
  parse.additionalInfo = header;
  parse.fromLocation = request.originLink;
  parse.parserLocation = manager.general().resourceParserURLString();
  bool sentWithoutAgent = !request.userAgent || request.userAgent->empty();
  PLMResourceParseHelper::parseResource(
      std::move(parse), [request, header, fromFile, sentWithoutAgent, retry, done](PLMResourceParseResult result) {
        if (!fromFile && sentWithoutAgent && result.retryUserAgent && !result.retryUserAgent->empty()) {
          retry(*result.retryUserAgent);
          return;
        }
        if (!result.success) {
          done(failure(request.kind.parserFailureCode, result.text), {});
          return;
        }
        if (request.kind.code == kServerKind.code && result.bytesUsed && result.bytesRemaining && (fromFile || !header))
          PLMServerTrafficReport::reportParserFigures(*result.bytesUsed, *result.bytesRemaining,
                                                      result.expiryDate.value_or(""), request.originLink);
        done(std::nullopt, ResourceText{std::move(result.text), true});
      });
}

// The common part of the three resource downloads: the parser gate, the fetch, the
// checks, the subscription report of server downloads and the optional parser.
void fetchResource(PLMConfigurationManager& manager, ResourceRequest request, const Retry& retry, TextHandler done) {
  if (request.parser && !PLMResourceParseHelper::parserExisted(manager.general().resourceParserURLString())) {
    done(PLMConfigurationError::make(PLMConfigurationErrorFilterResource, "PELLUMO_0442"), {});
    return;
  }
  bool fromFile = PLMResourceFetcher::filePathOfURL(request.url).has_value();
  bool isServer = std::string_view(request.kind.typeName) == "server";
  PLMFetchRequest fetch;
  fetch.URLString = request.url;
  fetch.errorCode = request.kind.code;
  fetch.preferredUserAgent = request.userAgent;
  fetch.queue = request.limited ? PLMFetchRequest::Queue::Limited : PLMFetchRequest::Queue::Normal;
  auto handle = [&manager, request, fromFile, isServer, retry, done](PLMFetchResult result) {
    if (!result.succeeded()) {
      logFetchFailure(request.kind, result, request.url);
      done(result.error, {});
      return;
    }
    std::optional<std::string> header;
    if (isServer && result.response) {
      header = PLMServerTrafficReport::headerValue(*result.response);
      if (header)
        PLMServerTrafficReport::reportHeaderValue(*header, request.originLink, request.tag, request.url,
                                                  request.parser);
    }
    auto text = textOfBody(result.body);
    if (!text) {
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with empty response string", request.kind.infoNoun,
                    loggable(request.url));
      done(failure(request.kind.code, "Empty response string"), {});
      return;
    }
    if (isServer)
      // Subscription lists carry credentials: only their size goes to the log.
      PLMLogVerbose("[PLMConfigurationManager] Download server info from {} with response of length {}",
                    loggable(request.url), text->size());
    else
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with response {}", request.kind.infoNoun,
                    loggable(request.url), *text);
    if (request.parser) {
      runParser(manager, request, std::move(*text), header, fromFile, retry, done);
      return;
    }
    done(std::nullopt, ResourceText{std::move(*text), false});
  };
  if (fromFile && std::string_view(request.kind.typeName) == "filter") {
    // The two built-in filter snippets are made when a download asks for them first.
    std::string name = PLMFiles::lastPathComponent(*PLMResourceFetcher::filePathOfURL(request.url));
    PLMDispatchQueue::global()->async([name, fetch = std::move(fetch), handle = std::move(handle)]() mutable {
      if (name == "FILTER_LAN" || name == "FILTER_REGION") PLMFileManager::createSampleSnippet();
      fetcher().fetch(std::move(fetch), std::move(handle));
    });
    return;
  }
  fetcher().fetch(std::move(fetch), std::move(handle));
}

// The fetch failures of the configuration, script and data downloads, in their words.
void logPlainFetchFailure(const char* noun, const PLMFetchResult& result, const std::string& url) {
  if (result.failure == PLMFetchFailure::Transport || result.failure == PLMFetchFailure::File)
    PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with error {}", noun, loggable(url),
                  result.error->message);
  else
    PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with empty response", noun, loggable(url));
}

// The configuration and script downloads: the fetch, then the body as UTF-8 text.
void fetchText(PLMFetchRequest request, const char* noun,
               std::function<void(std::optional<PLMError> error, std::string text)> done) {
  int64_t code = request.errorCode;
  std::string url = request.URLString;
  fetcher().fetch(std::move(request), [noun, code, url, done = std::move(done)](PLMFetchResult result) {
    if (!result.succeeded()) {
      logPlainFetchFailure(noun, result, url);
      done(result.error, {});
      return;
    }
    auto text = textOfBody(result.body);
    if (!text) {
      PLMLogVerbose("[PLMConfigurationManager] Download {} from {} with empty response string", noun, loggable(url));
      done(failure(code, "Empty response string"), {});
      return;
    }
    done(std::nullopt, std::move(*text));
  });
}

PLMError invalidText(const Kind& kind, const std::string& url, bool fromParser) {
  if (fromParser) {
    PLMLogVerbose("[PLMConfigurationManager] Response from resource parser {} is invalid.", loggable(url));
    return failure(kind.code, kind.parserInvalid);
  }
  PLMLogVerbose("[PLMConfigurationManager] Response from {} is invalid.", loggable(url));
  return failure(kind.code, "Response invalid");
}

PLMError invalidLine(const Kind& kind, std::string_view line, bool fromParser) {
  if (fromParser) {
    PLMLogVerbose("[PLMConfigurationManager] Invalid Line resource parser {}.", line);
    return failure(kind.code, "Resource parser result with invalid Line " + std::string(line));
  }
  PLMLogVerbose("[PLMConfigurationManager] Invalid Line {}.", line);
  return failure(kind.code, "Invalid Line " + std::string(line));
}

// Blanks and line breaks off both ends.
std::string trimmedWithLineBreaks(std::string_view text) {
  for (;;) {
    auto before = text.size();
    text = PLMConfigurationText::trim(text);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() == before) return std::string(text);
  }
}

// A server list: plain lines when the text holds a comma, else Base64 of the lines.
struct ServerList {
  std::optional<PLMError> error;
  std::vector<std::shared_ptr<PLMServer>> servers;
  uint32_t rejected = 0;
};

ServerList parseServers(const std::string& body, const std::string& url, bool fromParser) {
  ServerList out;
  std::string text = body;
  bool decoded = false;
  if (body.find(',') == std::string::npos) {
    std::string compact = trimmedWithLineBreaks(body);
    while (compact.size() % 4 != 0) compact += "=";
    if (auto bytes = plm_base64Decode(compact)) {
      std::string_view decodedText(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      text = plm_isValidUTF8(decodedText) ? std::string(decodedText) : std::string();
      decoded = true;
    }
  }
  if (text.empty()) {
    out.error = invalidText(kServerKind, url, fromParser);
    return out;
  }
  eachContentLine(text, [&](std::string_view line, std::string_view) {
    bool shareLink = false;
    std::shared_ptr<PLMServer> server;
    if (isServerLine(line, &shareLink))
      server = shareLink ? PLMServer::serverWithGeneralURL(line) : PLMServer::serverWithConfigurationString(line, 0);
    if (!server) {
      out.rejected++;
    } else if (!isInformationalServerTag(server->tag().value_or(""))) {
      out.servers.push_back(std::move(server));
    }
    return true;
  });
  if (out.rejected > 0 && !decoded) {
    PLMLogVerbose("[PLMConfigurationManager] Download server info from {}{} with invalid response string",
                  fromParser ? "resource parser " : "", loggable(url));
    out.error = failure(kServerKind.code, fromParser ? kServerKind.parserInvalid : "Response invalid");
    out.servers.clear();
  }
  return out;
}

}  // namespace

// ---- configuration ----

void PLMConfigurationDownloads::downloadConfigurationFromURL(const std::string& url,
                                                             ConfigurationCompletion completion) {
  PLMFetchRequest request;
  request.URLString = url;
  request.errorCode = PLMConfigurationErrorConfigurationDownload;
  request.queue = PLMFetchRequest::Queue::Immediate;
  fetchText(std::move(request), "configuration",
            [url, completion = std::move(completion)](std::optional<PLMError> error, std::string text) {
              if (error) {
                completion(std::move(error), std::nullopt);
                return;
              }
              const std::string u = loggable(url);
              PLMLogVerbose("[PLMConfigurationManager] Download configuration from {} with response len {}", u,
                            text.size());
              if (text.empty()) {
                PLMLogVerbose("[PLMConfigurationManager] Response from {} is invalid.", u);
                completion(failure(PLMConfigurationErrorConfigurationDownload, "Response invalid"), std::nullopt);
                return;
              }
              completion(std::nullopt, std::move(text));
            });
}

// ---- server, filter and rewrite resources ----

void PLMConfigurationDownloads::downloadServerFromURL(const std::string& url, const std::string& originLink,
                                                      bool enableOptionalParser, const std::string& remoteResourceTag,
                                                      ServerCompletion completion,
                                                      std::optional<std::string> preferredUserAgent) {
  ResourceRequest request{kServerKind, url, originLink, remoteResourceTag, enableOptionalParser, preferredUserAgent};
  auto retry = [this, url, originLink, enableOptionalParser, remoteResourceTag, completion](std::string agent) {
    downloadServerFromURL(url, originLink, enableOptionalParser, remoteResourceTag, completion, std::move(agent));
  };
  fetchResource(manager_, request, retry, [url, completion](std::optional<PLMError> error, ResourceText text) {
    if (error) {
      completion(std::move(error), {}, 0);
      return;
    }
    auto list = parseServers(text.text, url, text.fromParser);
    completion(std::move(list.error), std::move(list.servers), list.error ? 0 : list.rejected);
  });
}

void PLMConfigurationDownloads::downloadFilterFromURL(const std::string& url, const std::string& originLink,
                                                      bool enableOptionalParser, const std::string& remoteResourceTag,
                                                      FilterCompletion completion,
                                                      std::optional<std::string> preferredUserAgent) {
  ResourceRequest request{kFilterKind, url, originLink, remoteResourceTag, enableOptionalParser, preferredUserAgent};
  auto retry = [this, url, originLink, enableOptionalParser, remoteResourceTag, completion](std::string agent) {
    downloadFilterFromURL(url, originLink, enableOptionalParser, remoteResourceTag, completion, std::move(agent));
  };
  fetchResource(manager_, request, retry, [url, completion](std::optional<PLMError> error, ResourceText text) {
    if (error) {
      completion(std::move(error), {});
      return;
    }
    if (text.text.empty()) {
      completion(invalidText(kFilterKind, url, text.fromParser), {});
      return;
    }
    std::vector<std::shared_ptr<PLMFilter>> filters;
    std::optional<PLMError> lineError;
    eachContentLine(text.text, [&](std::string_view line, std::string_view trimmedLine) {
      auto filter = PLMFilter::filterWithConfigurationString(line, 0);
      if (!filter) {
        lineError = invalidLine(kFilterKind, trimmedLine, text.fromParser);
        return false;
      }
      filters.push_back(std::move(filter));
      return true;
    });
    if (lineError) filters.clear();
    completion(std::move(lineError), std::move(filters));
  });
}

void PLMConfigurationDownloads::downloadRewriteAndFiltersFromURL(const std::string& url, const std::string& originLink,
                                                                 bool enableOptionalParser,
                                                                 const std::string& remoteResourceTag,
                                                                 RewriteCompletion completion,
                                                                 std::optional<std::string> preferredUserAgent) {
  ResourceRequest request{kRewriteKind, url, originLink, remoteResourceTag, enableOptionalParser, preferredUserAgent};
  auto retry = [this, url, originLink, enableOptionalParser, remoteResourceTag, completion](std::string agent) {
    downloadRewriteAndFiltersFromURL(url, originLink, enableOptionalParser, remoteResourceTag, completion,
                                     std::move(agent));
  };
  fetchResource(manager_, request, retry, [url, completion](std::optional<PLMError> error, ResourceText text) {
    if (error) {
      completion(std::move(error), {}, {}, std::nullopt);
      return;
    }
    if (text.text.empty()) {
      completion(invalidText(kRewriteKind, url, text.fromParser), {}, {}, std::nullopt);
      return;
    }
    std::vector<std::shared_ptr<PLMFilter>> filters;
    std::vector<std::shared_ptr<PLMRewrite>> rewrites;
    std::optional<std::string> hostNames;
    std::optional<PLMError> lineError;
    eachContentLine(text.text, [&](std::string_view line, std::string_view trimmedLine) {
      if (line.starts_with("hostname") && trimmedLine.find('=') != std::string_view::npos) {
        auto kv = PLMConfigurationText::keyValue(trimmedLine);
        if (kv && kv->key == "hostname") {
          hostNames = std::string(kv->value);
          return true;
        }
      }
      if (auto filter = PLMFilter::filterWithConfigurationString(line, 0)) {
        filters.push_back(std::move(filter));
        return true;
      }
      if (auto rewrite = PLMRewrite::rewriteWithConfigurationString(line, 0)) {
        rewrites.push_back(std::move(rewrite));
        return true;
      }
      lineError = invalidLine(kRewriteKind, trimmedLine, text.fromParser);
      return false;
    });
    if (lineError) {
      completion(std::move(lineError), {}, {}, std::nullopt);
      return;
    }
    completion(std::nullopt, std::move(filters), std::move(rewrites), std::move(hostNames));
  });
}

// ---- scripts and data ----

void PLMConfigurationDownloads::downloadJSFromURL(const std::string& url, ScriptCompletion completion) {
  PLMFetchRequest request;
  request.URLString = url;
  request.errorCode = PLMConfigurationErrorScriptDownload;
  request.requestedWith = true;
  fetchText(std::move(request), "javascript",
            [url, completion = std::move(completion)](std::optional<PLMError> error, std::string text) {
              if (error) {
                completion(std::move(error), std::nullopt);
                return;
              }
              const std::string u = loggable(url);
              PLMLogVerbose("[PLMConfigurationManager] Downloaded javascript from {} with response of length {}", u,
                            text.size());
              std::string script(trimmed(text));
              if (script.empty()) {
                PLMLogVerbose("[PLMConfigurationManager] Response from {} is invalid.", u);
                completion(failure(PLMConfigurationErrorScriptDownload, "Response invalid"), std::nullopt);
                return;
              }
              completion(std::nullopt, std::move(script));
            });
}

void PLMConfigurationDownloads::downloadDataFromURL(const std::string& url, DataCompletion completion) {
  PLMFetchRequest request;
  request.URLString = url;
  request.errorCode = PLMConfigurationErrorDataDownload;
  request.requestedWith = true;
  fetcher().fetch(std::move(request), [url, completion = std::move(completion)](PLMFetchResult result) {
    if (!result.succeeded()) {
      logPlainFetchFailure("data", result, url);
      completion(result.error, std::nullopt);
      return;
    }
    PLMLogVerbose("[PLMConfigurationManager] Downloaded data from {} with response of length {}", loggable(url),
                  result.body.size());
    completion(std::nullopt, std::move(result.body));
  });
}
