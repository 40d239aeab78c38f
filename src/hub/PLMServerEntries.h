#pragma once
// The servers and server resources of the configuration as the server list's menus
// need them, by tag or by resource hash, as plain values: what can be shared of them
// and whether they may be deleted; their deletion (the line goes, the configuration is
// saved and loaded again and the change announced), a resource's new tag and its
// download started again.
//
// Contract: main queue only. The hub owns one (hub->servers()). A saved edit is loaded
// again and announced to the hub (to the engine only when it concerns it; an icon alone is
// only loaded again); the store then emits
// `changed`. A refused edit changes nothing and emits nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMResourceInput.h"
#include "hub/PLMServerListing.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMResourceUpdater;
class PLMServer;
class PLMRemoteResource;
class PLMIPLocationScriptChecker;

class PLMServerEntries {
 public:
  // `resources`: the downloads of server resources; `locations`: who asks where a server
  // leaves for the internet.
  PLMServerEntries(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources,
                   std::shared_ptr<PLMExitLocations> locations);

  // What the server panel lists (PLMServerListing::of).
  PLMServerListing listing(bool showNonInteractivePolicies) const;

  struct Server {
    std::string tag;
    bool local = false;      // a line of its own, not one of a resource's servers
    bool hasQRCode = false;  // Shadowsocks without UDP over TCP: its link is a QR code
    std::string line;        // its configuration line
    std::string link;        // its URI
  };
  struct Resource {
    std::string hash, tag, URLString;
    std::string imagePath;  // empty: none
    bool enabled = false;
    // The link that adds the resource to another configuration (none: not expressible).
    std::optional<std::string> shareLink;
  };

  // The last server of that tag (tags may repeat across resources).
  std::optional<Server> server(const std::string& tag) const;
  std::optional<Resource> resource(const std::string& hash) const;
  // The resource form's record of the resource of that hash.
  std::optional<PLMResourceInput::Resource> resourceRecord(const std::string& hash) const;

  // The quick editor's fields of a new Shadowsocks server, as typed (trimmed).
  struct NewServer {
    std::string address, port, method, password, tag;
  };
  // What adding it came to: the refusal's text key, or the line written (first in
  // [server_local]) with the configuration loaded again and the change announced.
  struct Added {
    std::optional<std::string> refusal;
    std::string line;
  };
  // Checks in this order: the tag (taken, built in, or holding "," or "#"; an empty tag
  // becomes the time now, "yyyy-MM-dd HH:mm:ss"), the address, the port (the leading
  // digits, 1-65535), the method, the password. A "," in the address or the password,
  // which would end the value in the line, is refused with the field's own key.
  // `now`: the time for an empty tag (none: the clock's).
  Added addShadowsocksServer(NewServer fields, std::optional<PLMDate> now = std::nullopt);
  // The methods the editor offers, in their order.
  static const std::vector<std::string>& shadowsocksMethods();

  // Deletes the local server of that tag; false, changing nothing, for a server of a
  // resource, an unknown tag or a refused save.
  bool deleteServer(const std::string& tag);
  // Deletes the resource of that hash; false when unknown or refused. An enabled one's
  // last download error goes, and the downloads' count is announced again.
  bool deleteResource(const std::string& hash);
  // Whether the resource's download runs now.
  bool isUpdating(const std::string& hash) const;
  // Starts the resource's download again; false when it is unknown or its download
  // already runs.
  bool updateResource(const std::string& hash);
  // Gives the resource the text, trimmed of blanks and tabs, as its tag. An empty text,
  // the same tag or a "," (which would end the value in the line) changes nothing. The
  // change reaches the engine only when the resource also makes a policy.
  bool renameResource(const std::string& hash, const std::string& text);
  // Gives the resource the icon at `path` (saved and loaded again; the engine need not
  // hear of it). False for an unknown resource, an empty or the same path, or a refused save.
  bool setResourceImagePath(const std::string& hash, const std::string& path);

  // Whether the menus offer a server's location: the configuration's first location
  // checker is on and its script is at hand (a lookup never downloads it).
  bool canCheckLocation() const;
  // Asks the location service, through the last server of that tag, where that server
  // leaves for the internet, read by the first checker's script; answers once on the
  // main queue, a failure for an unknown tag or without a usable checker.
  void checkLocation(const std::string& tag, PLMExitLocations::Completion completion);

  // A server or a server resource was added, deleted, renamed or given an icon through
  // this store.
  PLMSignal<> changed;

 private:
  // The edit saved, loaded, announced and emitted.
  void announce(bool concernsEngine = true);
  std::shared_ptr<const PLMServer> findServer(const std::string& tag) const;
  std::shared_ptr<const PLMRemoteResource> findServerResource(const std::string& hash) const;
  std::optional<PLMIPLocationScriptChecker> usableLocationChecker() const;

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMExitLocations> locations_;
};
