#pragma once
// The icons of policies, servers (remote resources), tasks and profiles, turned from
// their image paths into images for the screens. A path is remote ("http://" or
// "https://": kept in memory and on disk under its MD5, downloaded once into the
// temporary images folder), a system symbol ("name.system", synchronous lookups only)
// or a file name in the shared images folder.
//
// Icons other than profile images are taken only at 108 x 108 or 144 x 144 points;
// server images get a transparent border measured from the edge they already have. A
// rejected download stays in the temporary folder, so the path answers none at once
// until that folder is purged. A map entry, once set, is never replaced.
//
// Contract: the maps live on the main queue (synchronous lookups run there and answer
// only what is in memory); file work and downloads run on the image download queue
// (two local-only lookups on a global queue); every completion runs on the main queue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMIconImage.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"

class PLMConfigurationManager;
class PLMDownloadSession;

class PLMImageCache : public std::enable_shared_from_this<PLMImageCache> {
 public:
  using Image = std::shared_ptr<const PLMIconImage>;
  using Completion = std::function<void(Image image)>;

  // `configuration`: whose policies' images loadConfiguredPolicyImages warms.
  static std::shared_ptr<PLMImageCache> create(PLMConfigurationManager& configuration,
                                               PLMDispatchQueuePtr imageDownloadQueue);
  ~PLMImageCache();

  Image imageForServerImagePath(const std::string& path);
  Image imageForPolicyImagePath(const std::string& path);
  Image imageForTaskImagePath(const std::string& path);
  Image imageForProfileImage(const std::string& path);
  Image imageForPolicyName(const std::string& name);

  void getImageFromCacheForServerImagePath(const std::string& path, Completion completion);
  void getImageFromCacheForPolicyImagePath(const std::string& path, Completion completion);
  void getTaskImage(const std::string& path, Completion completion);
  void getProfileImage(const std::string& path, Completion completion);
  void getImageFromLocalCacheForPolicyImagePath(const std::string& path, Completion completion);
  void getImageFromCacheForPolicyName(const std::string& name, Completion completion);
  // Loads the icons of the configuration's policies: by image path, else by policy name.
  void loadConfiguredPolicyImages();

  // GET with the URL's user and password as Basic authorization (only when both are
  // given); completion on the image download queue.
  void downloadImageFileFromURL(const std::string& url,
                                std::function<void(std::optional<PLMError>, std::optional<PLMData>)> completion);

 private:
  enum class Kind { Server, Policy, Task, Profile };
  using Map = std::map<std::string, Image>;
  PLMImageCache(PLMConfigurationManager& configuration, PLMDispatchQueuePtr queue)
      : configuration_(configuration), queue_(std::move(queue)) {}
  Map& mapOf(Kind kind);
  Image symbolOrMemory(Kind kind, const std::string& path, double symbolBorder);
  void lookup(Kind kind, const std::string& path, bool download, Completion completion);
  // Takes decoded bytes through the kind's size test and border; none when refused.
  static Image accepted(Kind kind, const PLMData& bytes);
  void store(Kind kind, const std::string& key, Image image, Completion completion);
  std::shared_ptr<PLMDownloadSession> session();

  PLMConfigurationManager& configuration_;
  PLMDispatchQueuePtr queue_;
  Map policyImageMap_, policyMD5Map_, serverImageMD5Map_, profileMD5Map_, taskImageMD5Map_;
  std::shared_ptr<PLMDownloadSession> session_;  // image download queue only
};
