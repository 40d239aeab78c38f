#pragma once
// The task gallery: sample tasks from the gallery documents at the user's addresses,
// one section per address (PLMGalleryRows), the addresses and their documents kept by
// PLMGalleryAddresses; a header's copy mark shares its address. A tap on a task offers
// what can be done with it (PLMGalleryTaskActions); selection mode adds several tasks
// at once in the order they were picked. The tool bar beside the search field moves between the
// galleries (PLMGalleryToolBar).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/tasks/PLMGalleryAddresses.h"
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

  PLMGalleryAddresses& addresses() { return addresses_; }
  PLMGalleryTaskActions& taskActions() { return taskActions_; }
  PLMGalleryToolBar& toolBar() { return toolBar_; }
  bool selecting() const { return selecting_; }
  const std::vector<PLMGalleryRows::Pick>& orderedSelection() const { return selected_; }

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
  void refreshToolBar();
  PLMUIImagePtr taskImage(const std::string& location);

  Stores stores_;
  PLMGalleryTaskActions taskActions_;
  PLMGalleryToolBar toolBar_;
  PLMGalleryAddresses addresses_;
  std::set<std::string> requestedImages_;
  std::vector<PLMGalleryRows::Pick> selected_;
  std::string searchText_;
  bool selecting_ = false;
  std::shared_ptr<PLMUIButton> selectButton_;
};
