#include "hub/PLMConfigurationDownload.h"

#include <cctype>

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "config/PLMResourceFetcher.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMHistories.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMKeychain.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// The keychain item of a URL's user information, named by the URL without it.
std::string credentialItem(const std::string& url) {
  return "configuration-download:" + url;
}

// Where "user:password" stands in the URL text: after "://", up to the "@" before the
// authority's end; none without it.
std::optional<std::pair<size_t, size_t>> userInfoRange(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return std::nullopt;
  const size_t from = start + 3;
  const size_t end = url.find_first_of("/?#", from);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < from) return std::nullopt;
  return std::make_pair(from, at + 1 - from);
}

bool isValidUTF8(const PLMData& data) {
  return plm_isValidUTF8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace

PLMConfigurationDownload::PLMConfigurationDownload(PLMConfigurationManager& configuration,
                                                   std::shared_ptr<PLMHistories> histories)
    : configuration_(configuration), histories_(std::move(histories)) {}

std::vector<std::string> PLMConfigurationDownload::history() const {
  std::vector<std::string> out;
  for (const auto& entry : histories_->configurationURLHistory())
    if (entry.isString()) out.push_back(withoutUserInfo(entry.stringValue()));
  return out;
}

void PLMConfigurationDownload::clearHistory() {
  histories_->updateConfigurationURLHistory(PLMArray{});
}

std::optional<std::string> PLMConfigurationDownload::downloadableURL(const std::string& text) {
  const std::string url(plm_trimSpacesAndTabs(text));
  if (url.empty()) return std::nullopt;
  auto parsed = PLMURL::URLWithString(url);
  if (!parsed || !(parsed->hasScheme("http") || parsed->hasScheme("https"))) return std::nullopt;
  return url;
}

std::string PLMConfigurationDownload::withoutUserInfo(const std::string& url) {
  auto range = userInfoRange(url);
  if (!range) return url;
  return url.substr(0, range->first) + url.substr(range->first + range->second);
}

void PLMConfigurationDownload::remember(const std::string& url) {
  const std::string shown = withoutUserInfo(url);
  PLMArray history{PLMValue(shown)};
  for (const auto& entry : this->history())
    if (entry != shown && history.size() < kHistoryLimit) history.push_back(PLMValue(entry));
  histories_->updateConfigurationURLHistory(history);
}

void PLMConfigurationDownload::download(const std::string& url, std::function<void(Result)> completion) {
  remember(url);
  std::string fetched = url;
  const std::string item = credentialItem(withoutUserInfo(url));
  if (auto range = userInfoRange(url)) {
    const std::string info = url.substr(range->first, range->second - 1);
    PLMKeychain::insert(PLMData(info.begin(), info.end()), item, kPLMKeychainService);
  } else if (auto kept = PLMKeychain::select(item, kPLMKeychainService); kept && !kept->empty()) {
    // A URL picked from the history gets its user and password back.
    const size_t from = url.find("://") + 3;
    fetched = url.substr(0, from) + std::string(kept->begin(), kept->end()) + "@" + url.substr(from);
  }
  PLMFetchRequest request;
  request.URLString = fetched;
  request.queue = PLMFetchRequest::Queue::Immediate;
  const std::string logged = PLMResourceFetcher::loggableURLString(fetched);
  PLMResourceFetcher::sharedFetcher().fetch(
      request, [configuration = &configuration_, logged, completion = std::move(completion)](PLMFetchResult result) {
        Result out{.title = "TITLE_ERROR"};
        switch (result.failure) {
          case PLMFetchFailure::Transport:
          case PLMFetchFailure::File:
            out.message = result.error ? result.error->localizedDescription() : "";
            PLMLogDebug("[PLMConfigurationDownloadViewController] Download configuration from {} with error {}", logged,
                        out.message);
            break;
          case PLMFetchFailure::Status: {
            const int64_t status = result.response ? result.response->statusCode : 0;
            out.message = "HTTP response with status code " + std::to_string(status) + ".";
            PLMLogDebug(
                "[PLMConfigurationDownloadViewController] Download configuration from {} with error HTTP status "
                "code {}",
                logged, status);
            break;
          }
          case PLMFetchFailure::EmptyBody:
            out.message = "Empty response";
            PLMLogDebug("[PLMConfigurationDownloadViewController] Download configuration from {} with empty response",
                        logged);
            break;
          case PLMFetchFailure::None:
            if (!isValidUTF8(result.body)) {
              out.message = "Empty response string";
              break;
            }
            PLMLogDebug(
                "[PLMConfigurationDownloadViewController] Download configuration from {} with response of {} "
                "bytes",
                logged, result.body.size());
            out.title.clear();
            out.text = std::string(result.body.begin(), result.body.end());
            break;
        }
        // The check reads the configuration manager's state: on the main queue.
        plm_async_main([configuration, completion, out = std::move(out)]() mutable {
          PLMError error;
          if (out.text && !configuration->validation().validateConfiguration(std::string_view(*out.text), &error)) {
            out.text.reset();
            out.title = "PELLUMO_0479";
            out.message = error.localizedDescription();
          }
          completion(out);
        });
      });
}
