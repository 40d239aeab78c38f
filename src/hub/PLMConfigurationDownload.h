#pragma once
// The download of a configuration from a URL the user gives: the URL checked (http or
// https), kept first in the history of configuration URLs before the request goes out,
// fetched with one GET and the text validated. The history and the log never hold a
// URL's user and password: the history keeps the URL without them, and they are kept in
// the keychain store under that URL, so picking it from the history sends them again.
//
// Contract: main queue only; the completion runs on the main queue. The hub owns one
// (hub->configurationDownload()).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMConfigurationManager;
class PLMHistories;

class PLMConfigurationDownload {
 public:
  static constexpr size_t kHistoryLimit = 10;
  // `configuration`: what a downloaded text is checked against.
  PLMConfigurationDownload(PLMConfigurationManager& configuration, std::shared_ptr<PLMHistories> histories);

  // Newest first.
  std::vector<std::string> history() const;
  void clearHistory();

  // The text trimmed of spaces and tabs, when it is an http or https URL.
  static std::optional<std::string> downloadableURL(const std::string& text);
  // The URL without "user:password@" (or "user@").
  static std::string withoutUserInfo(const std::string& url);

  struct Result {
    std::optional<std::string> text;  // the valid configuration
    std::string title, message;       // the alert otherwise
  };
  // `url` must be downloadable. The history is written at once; the completion runs
  // once, on the main queue.
  void download(const std::string& url, std::function<void(Result)> completion);

 private:
  void remember(const std::string& url);
  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMHistories> histories_;
};
