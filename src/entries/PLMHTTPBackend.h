#pragma once
// One [http_backend] line: a local scripted endpoint that answers requests whose path
// matches a pattern (and, optionally, whose host is a given name).
//
//   SCRIPT-LOCATION, tag=T, host=H, path=REGEX, img-url=I, require-devices=D1, D2, enabled=B
//
// Keys after the script location in any order, each at most once; a value runs to the
// next key, so it may hold "," and "=".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PLMHTTPBackend {
 public:
  using Text = std::optional<std::string>;
  using Devices = std::optional<std::vector<std::string>>;

  PLMHTTPBackend() = default;
  ~PLMHTTPBackend();

  // ---- parser and initialisers (nullptr when refused) ----
  static std::shared_ptr<PLMHTTPBackend> backendWithConfigurationString(std::string_view line, int32_t row);
  static std::shared_ptr<PLMHTTPBackend> initWithConfigurationString(std::string_view line, int32_t row) {
    return backendWithConfigurationString(line, row);
  }
  // The path must compile; the script location must be an http(s) URL or a local name
  // (its text before "#"). Empty tag, host and image are not stored.
  static std::shared_ptr<PLMHTTPBackend> initWithTag(const Text& tag, const Text& host, const Text& path,
                                                     const Text& scriptLocation, const Text& imageLocation,
                                                     bool enabled);
  static std::shared_ptr<PLMHTTPBackend> initWithTag(const Text& tag, const Text& path, const Text& scriptLocation,
                                                     const Text& imageLocation, bool enabled) {
    return initWithTag(tag, std::nullopt, path, scriptLocation, imageLocation, enabled);
  }

  // ---- writer and comparisons ----
  // "" when a value holds a line break.
  std::string backendConfigurationString() const;
  std::string description() const { return backendConfigurationString(); }
  // Tag, host, path, script and image (absent equals empty); not enabled or devices.
  bool isEqualToBackend(const PLMHTTPBackend* other) const;
  // What the endpoint serves: host (absent equals empty), path and script location.
  bool isContentEqualToBackend(const PLMHTTPBackend* other) const;

  // ---- cached script ----
  std::optional<std::string> javascript() const { return javascriptFromScriptLocation(scriptLocation_); }
  std::optional<std::string> javascriptCacheURL() const;
  std::optional<std::string> MD5URLString() const { return MD5FromString(scriptLocation_); }
  static std::optional<std::string> javascriptFromScriptLocation(const Text& location);
  static std::optional<std::string> javascriptFromCachedDirectoryWithMD5String(const Text& name);
  static std::optional<std::string> MD5FromString(const Text& text);

  // ---- fields ----
  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }
  const Text& tag() const { return tag_; }
  void setTag(Text v) { tag_ = std::move(v); }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v) { enabled_ = v; }
  const Devices& requireDevices() const { return requireDevices_; }
  void setRequireDevices(Devices v) { requireDevices_ = std::move(v); }
  const Text& pathRegexString() const { return pathRegexString_; }
  void setPathRegexString(Text v) { pathRegexString_ = std::move(v); }
  const Text& host() const { return host_; }
  void setHost(Text v) { host_ = std::move(v); }
  const Text& scriptLocation() const { return scriptLocation_; }
  void setScriptLocation(Text v) { scriptLocation_ = std::move(v); }
  const Text& imageLocation() const { return imageLocation_; }
  void setImageLocation(Text v) { imageLocation_ = std::move(v); }

 private:
  int32_t rowInConfiguration_ = 0;
  Text tag_;
  bool enabled_ = true;
  Devices requireDevices_;
  Text pathRegexString_, host_, scriptLocation_, imageLocation_;
};
