#pragma once
// A server resource's header menu on the server list, and what its items do: its editor;
// its snippet file's editor, for a resource whose address is a bare file name of the
// Profiles folder; its icon from the symbol picker; its tag; its download again (not
// while one runs); its add link as a QR code and as a file; its address; and its
// deletion, asked first. The list adds the tasks between the items and the deletion.
//
// Contract: main queue only. The menu lives as long as its list; what comes back after
// the list went (a picked icon) does nothing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMServerListing.h"
#include "ui/kit/PLMListRow.h"

class PLMListSheetViewController;
class PLMServerEntries;

class PLMServerResourceMenu {
 public:
  // `changed`: the list read again (an edit that changes what it lists); `redraw`: the
  // list drawn again (a download that started).
  PLMServerResourceMenu(PLMListSheetViewController& list, std::shared_ptr<PLMServerEntries> servers,
                        std::function<void()> changed, std::function<void()> redraw);

  // The items of `group` (a resource's), up to the tasks.
  std::vector<PLMListMenuItem> items(const PLMServerListing::Group& group);
  // The last item: the resource's deletion, asked first.
  PLMListMenuItem deleteItem(const std::string& hash);

  void editResource(const std::string& hash);
  // Only a bare file name of the Profiles folder is read; another address opens nothing.
  void editSnippet(const std::string& name);
  // The symbol picker; the icon picked is the resource's (its card shows it).
  void chooseImage(const std::string& hash);
  void askTag(const std::string& hash);
  void askDelete(const std::string& hash);

 private:
  PLMListSheetViewController& list_;
  std::shared_ptr<PLMServerEntries> servers_;
  std::function<void()> changed_, redraw_;
};
