#pragma once
// The user's lists of addresses: the download histories of filters, rewrites, servers,
// configurations and profiles, the linked profile with its last sync, the profiles'
// images, and the galleries' address lists (kept in step with the sync folder's
// key-value store) with the galleries they name.
//
// Contract: main queue only, except the gallery fetches, whose completions run on the
// configuration manager's fetch queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMGalleries.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMUbiquitousKeyValueStore;

class PLMHistories {
 public:
  // Loads the lists; each absent one is written back empty (the profile history starts
  // as the linked profile, when there is one).
  // `configuration`: whose downloads fetch the galleries.
  PLMHistories(PLMConfigurationManager& configuration, PLMGalleries::TaskScriptReader taskScriptReader);

  const PLMArray& filterURLHistory() const { return filterURLHistory_; }
  const PLMArray& rewriteURLHistory() const { return rewriteURLHistory_; }
  const PLMArray& serverURLHistory() const { return serverURLHistory_; }
  const PLMArray& configurationURLHistory() const { return configurationURLHistory_; }
  const PLMArray& profileURLHistory() const { return profileURLHistory_; }
  // None changes nothing; a list is kept and stored (the profiles' also announced).
  void updateFilterURLHistory(const std::optional<PLMArray>& history);
  void updateRewriteURLHistory(const std::optional<PLMArray>& history);
  void updateServerURLHistory(const std::optional<PLMArray>& history);
  void updateConfigurationURLHistory(const std::optional<PLMArray>& history);
  void updateProfileURLHistory(const std::optional<PLMArray>& history);

  // The linked profile (kPLMProfileLinkedURL) and its last sync.
  PLMValue profileLinkedURLString() const;
  // Stores the address and announces it (none removes nothing: it stores a null).
  void updateProfileLinkedURLString(const std::optional<std::string>& url);
  PLMValue linkedProfileLastSyncDate() const;
  void updateLinkedProfileSyncDate(const std::optional<PLMDate>& date);

  // The MD5 of a profile's address to its image value.
  const PLMDictionary& profileURLImageURLDictionary() const { return profileURLImageURLDictionary_; }
  void updateProfileURLImageURLDictionary(const std::optional<PLMDictionary>& dictionary);

  // ---- galleries
  const PLMArray& taskGalleryURLs() const { return taskGalleryURLs_; }
  const PLMArray& iconGalleryURLs() const { return iconGalleryURLs_; }
  // None changes nothing; the list is stored and, unless told not to, copied to the
  // key-value store.
  void updateTaskGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore = true);
  void updateIconGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore = true);
  // The sync folder's key-value store (none without a sync folder).
  void setUbiquitousStore(std::shared_ptr<PLMUbiquitousKeyValueStore> store) { ubiquitousStore_ = std::move(store); }
  // The key-value store reported keys (reason as it reports it): the first sync merges
  // its lists into ours, a later change replaces ours.
  void updateKeyValueStoreItems(int64_t reason, const std::vector<std::string>& keys);
  void updateGalleryWithURL(const std::string& url,
                            std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done);
  void updateIconGalleryWithURL(const std::string& url,
                                std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done);
  std::optional<PLMProfileGallery> getCachedProfileGalleryForURL(const std::string& url) const;
  std::optional<PLMIconGallery> getCachedIconGalleryForURL(const std::string& url) const;

  // The linked profile's address or the profile history changed.
  PLMSignal<> linkedProfileChanged;

 private:
  void updateHistory(PLMArray& member, const char* key, const std::optional<PLMArray>& history);

  PLMConfigurationManager& configuration_;
  PLMGalleries::TaskScriptReader taskScriptReader_;
  std::shared_ptr<PLMUbiquitousKeyValueStore> ubiquitousStore_;
  PLMArray filterURLHistory_, rewriteURLHistory_, serverURLHistory_, configurationURLHistory_, profileURLHistory_;
  PLMDictionary profileURLImageURLDictionary_;
  PLMArray taskGalleryURLs_, iconGalleryURLs_;
};
