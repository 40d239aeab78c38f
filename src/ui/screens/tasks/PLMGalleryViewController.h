#pragma once
// The task gallery: sample tasks from the gallery documents at the user's addresses,
// one section per address. Addresses are added (a download that fails is said and
// nothing is stored), removed and copied; links handed to the application are added
// only once the user confirms each. A tap on a task offers adding or removing it, its
// script, and adding, removing or viewing its add-on rewrite resource; selection mode
// adds several tasks at once in the order they were picked. The tool bar beside the
// search field moves between the galleries. A task already in the
// configuration (same script location, exactly) is marked used.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSectionJumps.h"

class PLMHistories;
class PLMImageCache;
class PLMResourceUpdater;
class PLMTaskStore;

class PLMGalleryViewController : public PLMListSheetViewController {
 public:
  struct Stores {
    std::shared_ptr<PLMTaskStore> tasks;
    // The gallery addresses.
    std::shared_ptr<PLMHistories> histories;
    std::shared_ptr<PLMImageCache> images;
    // The scripts of the tasks added, fetched at once.
    std::shared_ptr<PLMResourceUpdater> resources;
    // The galleries and their add-ons.
    std::shared_ptr<PLMTaskGalleryStore> gallery;
  };
  PLMGalleryViewController(std::vector<std::string> links, Stores stores);
  ~PLMGalleryViewController() override;
  std::string className() const override { return "PLMGalleryViewController"; }

  const std::vector<std::string>& galleryURLs() const { return galleryURLs_; }
  const std::map<std::string, PLMTaskGallery>& gallery() const { return gallery_; }
  const std::set<std::string>& allTaskScriptLocations() const { return allTaskScriptLocations_; }
  bool selecting() const { return selecting_; }
  const std::vector<std::pair<std::string, std::string>>& orderedSelection() const { return selected_; }

  // ---- addresses
  void addButtonClicked();
  void addAddress(const std::string& typed);
  void removeAddress(const std::string& url);
  void updateAll();
  // The address shared (copied) from its header's copy mark.
  void copyAddress(const std::string& url, PLMUIView* source);
  // The tool bar: the previous and next gallery, update all, and the galleries menu
  // (last section first), which scrolls to the gallery chosen.
  void previousGallery();
  void nextGallery();
  void showGallery(size_t index);
  const std::vector<PLMUIBarButtonItemPtr>& toolBarItems() const { return toolBarItems_; }
  // The links still to confirm, one alert each.
  void confirmNextLink();

  // ---- tasks (by gallery address and script location)
  const PLMGalleryTask* taskAt(const std::string& url, const std::string& scriptLocation) const;
  void taskTapped(const std::string& url, const std::string& scriptLocation);
  void addTask(const PLMGalleryTask& task);
  void removeTask(const PLMGalleryTask& task);
  void viewScript(const PLMGalleryTask& task);
  void addAddOn(const PLMGalleryTask& task);
  void removeAddOn(const std::string& configuredLine);
  void viewAddOn(const PLMGalleryTask& task);
  // Selection mode: entered and left by the bar's select button; picking a used task
  // does nothing.
  void toggleSelectionMode();
  void togglePick(const std::string& url, const std::string& scriptLocation);
  void addPickedTasks();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void searchTextDidChange(const std::string& text) override;

 private:
  void storeAddresses(std::vector<std::string> urls);
  void refreshToolBar();
  PLMSectionJumps jumps();
  void tell(PLMText title, PLMText message);
  PLMUIImagePtr taskImage(const std::string& location);

  Stores stores_;
  std::vector<std::string> pendingLinks_;
  std::vector<std::string> galleryURLs_;
  std::map<std::string, PLMTaskGallery> gallery_;
  std::set<std::string> allTaskScriptLocations_;
  std::set<std::string> requestedImages_;
  std::vector<std::pair<std::string, std::string>> selected_;
  std::string searchText_;
  bool selecting_ = false, updating_ = false;
  std::shared_ptr<PLMUIButton> selectButton_;
  std::vector<PLMUIBarButtonItemPtr> toolBarItems_;  // previous, next, update, galleries
};
