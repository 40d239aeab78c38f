#pragma once
// Decides each program's log level from the shared defaults and, in the tunnel only,
// installs the file logger: a new file in the group's Documents/logs at every start,
// at most 8 kept. A line is "yyyy/MM/dd HH:mm:ss:SSS", two blanks, a 12-character
// tag, a blank and the message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class PLMLogHelper {
 public:
  static PLMLogHelper& defaultHelper();

  int currentLogLevel() const { return current_; }
  int64_t containerAppLogLevel() const { return app_; }
  int64_t networkExtensionAppLogLevel() const { return tunnel_; }
  bool updateContainerAppLogLevel(int64_t level);
  bool updateNetworkExtensionAppLogLevel(int64_t level);
  void removeAllLoggers();

  // Log files, oldest first by creation date; nullopt when the folder is unreadable.
  std::optional<std::vector<std::string>> URLsOfAllLogFiles() const;
  std::optional<std::string> latestLogFile() const;
  std::optional<std::string> latestLogContent() const;

  // The name of a level for the start-up line ("off", "error", ..., "" for 15).
  static std::string levelName(int64_t level);
  // Formats one file line (exposed for tests).
  static std::string formatLine(int flag, const std::string& message, double unixTime);

  static constexpr int kMaximumLogFiles = 8;

 private:
  PLMLogHelper();
  void installFileLogger();
  int64_t app_ = 3, tunnel_ = 3;
  int current_ = 0;
};
