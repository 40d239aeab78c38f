#pragma once
// The galleries: JSON lists of sample tasks (the profile gallery) and of icons, fetched
// from URLs the user keeps and cached in the temporary folder under the MD5 of the
// URL text, so the gallery screens can show them offline.
//
//   profile gallery: {"name": text, "description": text, "task": [line | {"config": line, "addons": resource line}]}
//   icon gallery:    {"name": text, "description": text, "icons": [{"name": text, "url": text}]}
//
// A missing or empty name becomes the localized PELLUMO_0186; entries that do not
// parse are dropped, and so is a task whose script, or an icon whose URL, an earlier
// entry already has.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMSmallRecords.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMTaskEntry;
class PLMRemoteResource;

struct PLMProfileGallery {
  std::string galleryName;
  std::optional<std::string> galleryDescription;
  struct Task {
    std::shared_ptr<PLMTaskEntry> task;
    std::shared_ptr<PLMRemoteResource> addOns;  // none without one
  };
  std::vector<Task> tasks;
};

struct PLMIconGallery {
  std::string galleryName;
  std::optional<std::string> galleryDescription;
  std::vector<PLMIconObject> iconObjects;
};

class PLMGalleries {
 public:
  using TaskScriptReader = PLMResourceUpdater::TaskScriptReader;

  // Fetched through the configuration's downloads; the completions run on the
  // configuration manager's fetch queue: (none, none) for an
  // empty URL; the fetch's error, or PLMConfigurationErrorDomain 14 "Empty response"
  // or "Invalid response"; else the gallery, whose bytes are cached.
  static void updateGalleryWithURL(PLMConfigurationManager& configuration, const std::string& url,
                                   TaskScriptReader reader,
                                   std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done);
  static void updateIconGalleryWithURL(
      PLMConfigurationManager& configuration, const std::string& url,
      std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done);
  static std::optional<PLMProfileGallery> getCachedProfileGalleryForURL(const std::string& url,
                                                                        TaskScriptReader reader);
  static std::optional<PLMIconGallery> getCachedIconGalleryForURL(const std::string& url);

  // nullopt unless the bytes are a JSON object.
  static std::optional<PLMProfileGallery> profileGalleryFromJSON(const PLMData& bytes, const TaskScriptReader& reader);
  static std::optional<PLMIconGallery> iconGalleryFromJSON(const PLMData& bytes);
};
