#pragma once
// The menu's link button and the menu it opens. The button shows the linked profile: the
// broken link when none is linked, else the profile's picture once held, until then the
// link in the profile's colour. The menu: the profile history (a tap applies an entry),
// the configuration editor, a duplicate of the profile, the linked profile's update, a
// new link (typed, or one of the Profiles folder), unlinking, the profiles of the sync
// folder to publish, and clearing the history, asked first.
//
// Contract: main queue only. The piece lives as long as its menu, which presents its
// alerts and screens; what comes back after the menu went (a fetched picture, a loaded
// profile) does nothing.
#include <memory>
#include <string>

class PLMImageCache;
class PLMListSheetViewController;
class PLMProfiles;
class PLMUIButton;
class PLMUIMenu;

class PLMProfileLinkMenu {
 public:
  PLMProfileLinkMenu(PLMListSheetViewController& sheet, std::shared_ptr<PLMProfiles> profiles,
                     std::shared_ptr<PLMImageCache> images);

  // The bar button the piece dresses and gives its menu (once the sheet has loaded).
  void attach(std::shared_ptr<PLMUIButton> button);
  // The button's picture and menu drawn again from the link as it is now.
  void refresh();
  // The menu as it is built now.
  std::shared_ptr<PLMUIMenu> menu();

  // Asks for a profile's address (or offers the Profiles folder) and links it.
  void askLink();
  // The Profiles folder's profiles in the file picker; the picked one is applied.
  void browse();
  // Loads and applies `source` (PLMProfiles::Steps); the sheet reads again after it.
  void apply(const std::string& source, int steps, bool successAlert);
  // Asks for the duplicate's name (the typed-name rule) and writes it, asking before
  // one of that name is replaced.
  void askDuplicate();
  void unlink();

 private:
  void writeDuplicate(const std::string& typed, bool replace);
  void askClearHistory();

  PLMListSheetViewController& sheet_;
  std::shared_ptr<PLMProfiles> profiles_;
  std::shared_ptr<PLMImageCache> images_;
  std::shared_ptr<PLMUIButton> button_;
};
