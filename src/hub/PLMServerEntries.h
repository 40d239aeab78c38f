#pragma once
// The servers and server resources of the configuration as the server list's menus
// need them, by tag or by resource hash, as plain values: what can be shared of them
// and whether they may be deleted; and their deletion (the line goes, the configuration
// is saved and loaded again and the change announced).
//
// Contract: main queue only.
#include <optional>
#include <string>

class PLMServerEntries {
 public:
  struct Server {
    std::string tag;
    bool local = false;      // a line of its own, not one of a resource's servers
    bool hasQRCode = false;  // Shadowsocks without UDP over TCP: its link is a QR code
    std::string line;        // its configuration line
    std::string link;        // its URI
  };
  struct Resource {
    std::string hash, tag, URLString;
    bool enabled = false;
    // The link that adds the resource to another configuration (none: not expressible).
    std::optional<std::string> shareLink;
  };

  // The last server of that tag (tags may repeat across resources).
  static std::optional<Server> server(const std::string& tag);
  static std::optional<Resource> resource(const std::string& hash);

  // Deletes the local server of that tag; false, changing nothing, for a server of a
  // resource, an unknown tag or a refused save.
  static bool deleteServer(const std::string& tag);
  // Deletes the resource of that hash; false when unknown or refused.
  static bool deleteResource(const std::string& hash);
};
