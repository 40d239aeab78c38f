#pragma once
// The task gallery: sample tasks from the gallery documents at the user's addresses,
// one section per address (PLMGalleryRows). Addresses are added (a download that fails
// is said and nothing is stored), removed and copied; links handed to the application
// are added only once the user confirms each. A tap on a task offers what can be done
// with it (PLMGalleryTaskActions); selection mode adds several tasks at once in the
// order they were picked. The tool bar beside the search field moves between the
// galleries (PLMGalleryToolBar).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/tasks/PLMGalleryRows.h"
#include "ui/screens/tasks/PLMGalleryTaskActions.h"
#include "ui/screens/tasks/PLMGalleryToolBar.h"

class PLMHistories;
class PLMImageCache;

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
  PLMGalleryTaskActions& taskActions() { return taskActions_; }
  PLMGalleryToolBar& toolBar() { return toolBar_; }
  bool selecting() const { return selecting_; }
  const std::vector<PLMGalleryRows::Pick>& orderedSelection() const { return selected_; }

  // ---- addresses
  void addButtonClicked();
  void addAddress(const std::string& typed);
  void removeAddress(const std::string& url);
  void updateAll();
  // The links still to confirm, one alert each.
  void confirmNextLink();

  // ---- tasks (by gallery address and script location)
  const PLMGalleryTask* taskAt(const std::string& url, const std::string& scriptLocation) const;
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
  void tell(PLMText title, PLMText message);
  PLMUIImagePtr taskImage(const std::string& location);

  Stores stores_;
  PLMGalleryTaskActions taskActions_;
  PLMGalleryToolBar toolBar_;
  std::vector<std::string> pendingLinks_;
  std::vector<std::string> galleryURLs_;
  std::map<std::string, PLMTaskGallery> gallery_;
  std::set<std::string> requestedImages_;
  std::vector<PLMGalleryRows::Pick> selected_;
  std::string searchText_;
  bool selecting_ = false, updating_ = false;
  std::shared_ptr<PLMUIButton> selectButton_;
};
