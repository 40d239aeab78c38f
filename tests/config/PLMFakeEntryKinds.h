#pragma once
// Small stand-in parsers for the line kinds whose classes live elsewhere (tasks,
// rewrites, HTTP backends, remote resources), with just enough grammar for the
// manager's tests:
//   resource: URL[, tag=T][, enabled=false][, force-policy=P][, as-policy=static]
//             [, inserted=true][, require-devices=A|B][, img-url=U]   ("BAD" anywhere refuses)
//   rewrite:  [-]PATTERN ACTION [HEADER]   ACTION one of request-header, response-header,
//             script-request-body, script-response-body ("-" disables)
//   task, backend: TAG[, require-devices=A|B]   ("BAD" refuses)
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"

namespace plm::test {

inline std::map<std::string, std::string> fakeOptions(std::string_view line, std::string* head) {
  std::map<std::string, std::string> options;
  std::string text(line);
  size_t comma = text.find(',');
  *head = PLMConfigurationText::trimmed(text.substr(0, comma));
  while (comma != std::string::npos) {
    size_t next = text.find(',', comma + 1);
    std::string item = text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      options[PLMConfigurationText::trimmed(item.substr(0, eq))] = PLMConfigurationText::trimmed(item.substr(eq + 1));
    }
    comma = next;
  }
  return options;
}

inline std::vector<std::string> fakeDevices(const std::map<std::string, std::string>& options) {
  std::vector<std::string> devices;
  auto it = options.find("require-devices");
  if (it == options.end()) return devices;
  std::stringstream ss(it->second);
  for (std::string d; std::getline(ss, d, '|');) devices.push_back(d);
  return devices;
}

class FakeResource : public PLMRemoteResourceEntry {
 public:
  std::string line, url;
  std::map<std::string, std::string> options;
  int32_t row = 0;
  int32_t rowInConfiguration() const override { return row; }
  std::vector<std::string> requireDevices() const override { return fakeDevices(options); }
  std::string configurationString() const override { return line; }
  std::string URLString() const override { return url; }
  std::string tag() const override { return value("tag").value_or(""); }
  bool enabled() const override { return value("enabled") != "false"; }
  bool isInsertedResource() const override { return value("inserted") == "true"; }
  std::optional<std::string> policyName() const override { return value("force-policy"); }
  uint64_t policyType() const override {
    auto type = value("as-policy");
    return type ? PLMPolicy::typeFromString(*type) : 0;
  }
  std::optional<std::string> policyImagePath() const override { return value("img-url"); }
  std::optional<std::string> value(const std::string& key) const {
    auto it = options.find(key);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

class FakeRewrite : public PLMRewriteEntry {
 public:
  std::string line, pattern, header;
  uint64_t code = 0;
  bool on = true;
  int32_t row = 0;
  std::optional<std::string> url, tag;
  int32_t rowInConfiguration() const override { return row; }
  std::vector<std::string> requireDevices() const override { return {}; }
  std::string configurationString() const override { return line; }
  bool enabled() const override { return on; }
  uint64_t action() const override { return code; }
  bool isForwardRewrite() const override { return code == 1 || code == 16; }
  std::string referenceURLRegx() const override { return pattern; }
  std::string referenceHeaderRegx() const override { return header; }
  void setRemoteResourceURL(std::optional<std::string> v) override { url = std::move(v); }
  void setRemoteResourceTag(std::optional<std::string> v) override { tag = std::move(v); }
};

template <class Base>
class FakeTagged : public Base {
 public:
  std::string line, name;
  std::map<std::string, std::string> options;
  int32_t row = 0;
  int32_t rowInConfiguration() const override { return row; }
  std::vector<std::string> requireDevices() const override { return fakeDevices(options); }
  std::string configurationString() const override { return line; }
};

template <class Base>
std::shared_ptr<Base> parseFakeTagged(std::string_view line, int32_t row) {
  if (line.find("BAD") != std::string_view::npos) return nullptr;
  auto entry = std::make_shared<FakeTagged<Base>>();
  entry->line = std::string(line);
  entry->options = fakeOptions(line, &entry->name);
  entry->row = row;
  if (entry->name.empty()) return nullptr;
  return entry;
}

inline PLMConfigurationEntryParsers fakeEntryParsers() {
  PLMConfigurationEntryParsers parsers;
  parsers.remoteResource = [](std::string_view line, int32_t row) -> std::shared_ptr<PLMRemoteResourceEntry> {
    if (line.find("BAD") != std::string_view::npos) return nullptr;
    auto r = std::make_shared<FakeResource>();
    r->line = std::string(line);
    r->options = fakeOptions(line, &r->url);
    r->row = row;
    if (r->url.empty()) return nullptr;
    return r;
  };
  parsers.rewrite = [](std::string_view line, int32_t row) -> std::shared_ptr<PLMRewriteEntry> {
    static const std::map<std::string, uint64_t> kActions = {
        {"request-header", 1}, {"response-header", 2}, {"script-request-body", 16}, {"script-response-body", 18}};
    auto r = std::make_shared<FakeRewrite>();
    r->line = std::string(line);
    r->row = row;
    std::stringstream ss{std::string(line)};
    std::string action;
    ss >> r->pattern >> action >> r->header;
    if (r->pattern.starts_with("-")) {
      r->on = false;
      r->pattern.erase(0, 1);
    }
    auto it = kActions.find(action);
    if (r->pattern.empty() || it == kActions.end()) return nullptr;
    r->code = it->second;
    return r;
  };
  parsers.task = parseFakeTagged<PLMTaskEntry>;
  parsers.backend = parseFakeTagged<PLMHTTPBackendEntry>;
  return parsers;
}

}  // namespace plm::test
