#pragma once
// The gallery's addresses and the documents read from them. The addresses are kept in
// the histories, the newest first; what the hub cached for them shows at once. An
// address is added once its document has downloaded (a download that fails is said and
// nothing is stored) and removed once the user confirms; links handed to the
// application are added one by one, each once the user confirms it; updating reads
// every gallery again, shown only while the gallery is `quiet` (nobody searches or
// picks: the hub caches them anyway).
//
// Contract: main queue only; it lives as long as its gallery. What comes back after
// the gallery went does nothing.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMHistories;

class PLMGalleryAddresses {
 public:
  struct Stores {
    std::shared_ptr<PLMHistories> histories;
    std::shared_ptr<PLMTaskGalleryStore> gallery;
  };
  struct Gallery {
    std::function<void()> reload;      // the rows shown again
    std::function<void()> refreshBar;  // the tool bar shown again
    std::function<bool()> quiet;
  };
  PLMGalleryAddresses(PLMListSheetViewController& list, Stores stores, const std::vector<std::string>& links,
                      Gallery gallery);

  const std::vector<std::string>& urls() const { return urls_; }
  const std::map<std::string, PLMTaskGallery>& galleries() const { return galleries_; }
  bool updating() const { return updating_; }

  // Once the gallery shows: the links to confirm, else an update when a gallery is missing.
  void start();
  void ask();
  void add(const std::string& typed);
  void askRemove(const std::string& url);
  void updateAll();
  // The links still to confirm, one alert each; then every gallery is read again.
  void confirmNextLink();

 private:
  void store(std::vector<std::string> urls);

  PLMListSheetViewController& list_;
  Stores stores_;
  Gallery gallery_;
  std::vector<std::string> urls_, pending_;
  std::map<std::string, PLMTaskGallery> galleries_;
  bool updating_ = false;
};
