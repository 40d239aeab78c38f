#pragma once
// One HTTPS-inspection host name with where it came from: the user's own list (no
// resource URL) or a remote rewrite resource. Made by the host-name screens for
// display; nothing is stored. A value: it holds its own copies of the texts.
#include <optional>
#include <string>

class PLMHost {
 public:
  using Text = std::optional<std::string>;

  PLMHost() = default;
  static PLMHost initWithHostname(Text hostname, Text urlString, Text resourceTag = std::nullopt) {
    PLMHost host;
    host.hostname_ = std::move(hostname);
    host.remoteResourceURLString_ = std::move(urlString);
    host.remoteResourceTag_ = std::move(resourceTag);
    return host;
  }

  bool isLocal() const { return !remoteResourceURLString_.has_value(); }

  const Text& hostname() const { return hostname_; }
  void setHostname(Text v) { hostname_ = std::move(v); }
  const Text& remoteResourceURLString() const { return remoteResourceURLString_; }
  void setRemoteResourceURLString(Text v) { remoteResourceURLString_ = std::move(v); }
  const Text& remoteResourceTag() const { return remoteResourceTag_; }
  void setRemoteResourceTag(Text v) { remoteResourceTag_ = std::move(v); }

  bool operator==(const PLMHost&) const = default;

 private:
  Text hostname_, remoteResourceURLString_, remoteResourceTag_;
};
