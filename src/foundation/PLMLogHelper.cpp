#include "foundation/PLMLogHelper.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {
int64_t storedLevel(const char* key) {
  auto v = PLMUserDefaults::group()->objectForKey(key);
  if (v.isNull()) return 3;
  int64_t level = v.integerValue();
  return level == 1 ? 3 : level;
}

std::string timeStamp(double unixTime) {
  time_t secs = static_cast<time_t>(unixTime);
  int ms = static_cast<int>((unixTime - double(secs)) * 1000);
  if (ms < 0) ms = 0;
  if (ms > 999) ms = 999;
  struct tm tm;
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

double nowUnix() {
  return PLMDate::now().unixSeconds();
}
}  // namespace

PLMLogHelper& PLMLogHelper::defaultHelper() {
  static PLMLogHelper* helper = new PLMLogHelper();
  return *helper;
}

PLMLogHelper::PLMLogHelper() {
  app_ = storedLevel(kPLMContainerAppLogLevel);
  tunnel_ = storedLevel(kPLMNetworkExtensionAppLogLevel);
  switch (PLMProcessInfo::kind()) {
    case PLMProcessKind::App:
      current_ = static_cast<int>(app_);
      break;
    case PLMProcessKind::Tunnel:
      current_ = static_cast<int>(tunnel_);
      break;
    default:
      current_ = 0;
      break;
  }
  // A developer's run can raise one process's level without changing the stored one.
  if (const char* e = std::getenv("PELLUMO_LOG_LEVEL"); e && *e) {
    for (int64_t level : {0, 3, 7, 31, 63, -1})
      if (levelName(level) == e) current_ = static_cast<int>(level);
  }
  plm::log::setLevel(current_);
  if (PLMProcessInfo::kind() == PLMProcessKind::Tunnel) installFileLogger();
  // On a terminal the other programs can show their messages too.
  if (const char* e = std::getenv("PELLUMO_LOG_STDERR"); e && std::string(e) == "1") {
    plm::log::addSink([](int flag, std::string_view message) {
      std::string line = formatLine(flag, std::string(message), nowUnix());
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
  }
}

std::string PLMLogHelper::formatLine(int flag, const std::string& message, double unixTime) {
  std::string line = timeStamp(unixTime) + "  " + std::string(plm::log::tagForFlag(flag)) + " " + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void PLMLogHelper::installFileLogger() {
  std::string dir = PLMFileManager::logDirectoryURL();
  // Never reuse a file: every start writes a new one.
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d--%H-%M-%S", &tm);
  std::string base = dir + "/" + kPLMBundleIdentifierTunnel + " " + stamp;
  std::string path = base + ".log";
  for (int i = 1; PLMFiles::exists(path); i++) path = base + "-" + std::to_string(i) + ".log";

  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  sink->set_pattern("%v");
  PLMFiles::setCreationDate(path, PLMDate::now());
  plm::log::addSink([sink](int flag, std::string_view message) {
    std::string line = formatLine(flag, std::string(message), nowUnix());
    line.pop_back();  // the sink adds the newline
    sink->log(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::info, line));
    sink->flush();
  });

  // Keep at most 8 files: the oldest go.
  if (auto files = URLsOfAllLogFiles()) {
    size_t excess = files->size() > static_cast<size_t>(kMaximumLogFiles) ? files->size() - kMaximumLogFiles : 0;
    for (size_t i = 0; i < excess; i++) {
      if ((*files)[i] != path) PLMFiles::removeItem((*files)[i]);
    }
  }
}

bool PLMLogHelper::updateContainerAppLogLevel(int64_t level) {
  app_ = level;
  PLMUserDefaults::group()->setInteger(kPLMContainerAppLogLevel, level);
  return true;
}

bool PLMLogHelper::updateNetworkExtensionAppLogLevel(int64_t level) {
  tunnel_ = level;
  PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, level);
  return true;
}

void PLMLogHelper::removeAllLoggers() {
  plm::log::removeAllSinks();
}

std::optional<std::vector<std::string>> PLMLogHelper::URLsOfAllLogFiles() const {
  std::string dir = PLMFileManager::logDirectoryURL();
  PLMError error;
  auto names = PLMFiles::listDirectory(dir, &error);
  if (!names) {
    PLMLogError("[PLMLogHelper] Get log file with error {}", error.message);
    return std::nullopt;
  }
  std::vector<std::pair<double, std::string>> dated;
  for (auto& n : *names) {
    if (n.empty() || n[0] == '.') continue;
    std::string p = dir + "/" + n;
    if (PLMFiles::isDirectory(p)) continue;
    auto created = PLMFiles::creationDate(p);
    dated.emplace_back(created ? created->secondsSinceReferenceDate : 0, p);
  }
  std::sort(dated.begin(), dated.end());
  std::vector<std::string> out;
  for (auto& [d, p] : dated) out.push_back(p);
  return out;
}

std::optional<std::string> PLMLogHelper::latestLogFile() const {
  auto files = URLsOfAllLogFiles();
  if (!files || files->empty()) return std::nullopt;
  return files->back();
}

std::optional<std::string> PLMLogHelper::latestLogContent() const {
  auto file = latestLogFile();
  if (!file) return std::nullopt;
  PLMError error;
  auto text = PLMFiles::readText(*file, &error);
  if (!text) PLMLogError("[PLMLogHelper] Get log file with error {}", error.message);
  return text;
}

std::string PLMLogHelper::levelName(int64_t level) {
  switch (level) {
    case 0:
      return "off";
    case 3:
      return "error";
    case 7:
      return "warning";
    case 31:
      return "debug";
    case 63:
      return "verbose";
    case -1:
      return "all";
    default:
      return "";
  }
}
