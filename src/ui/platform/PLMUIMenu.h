#pragma once
// Menus (of buttons, bar items and context menus) and their presentation: a menu is
// shown as a list over the window, anchored at its source view; choosing an action
// closes it and then runs the action's handler. A long press on a view with a
// context-menu interaction asks its delegate for the menu.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIView.h"

class PLMUIMenuElement {
 public:
  virtual ~PLMUIMenuElement() = default;
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const PLMUIImagePtr& image() const { return image_; }
  void setImage(PLMUIImagePtr i) { image_ = std::move(i); }
  const std::string& subtitle() const { return subtitle_; }
  void setSubtitle(std::string s) { subtitle_ = std::move(s); }

 protected:
  std::string title_, subtitle_;
  PLMUIImagePtr image_;
};
using PLMUIMenuElementPtr = std::shared_ptr<PLMUIMenuElement>;

namespace PLMUIMenuElementAttributes {
inline constexpr unsigned Disabled = 1, Destructive = 2, Hidden = 4, KeepsMenuPresented = 8;
}
enum class PLMUIMenuElementState : int { Off = 0, On = 1, Mixed = 2 };

class PLMUIAction : public PLMUIMenuElement {
 public:
  using Handler = std::function<void(PLMUIAction&)>;
  static std::shared_ptr<PLMUIAction> make(std::string title, PLMUIImagePtr image, Handler handler,
                                           unsigned attributes = 0) {
    auto a = std::make_shared<PLMUIAction>();
    a->title_ = std::move(title);
    a->image_ = std::move(image);
    a->handler_ = std::move(handler);
    a->attributes_ = attributes;
    return a;
  }
  unsigned attributes() const { return attributes_; }
  void setAttributes(unsigned a) { attributes_ = a; }
  PLMUIMenuElementState state() const { return state_; }
  void setState(PLMUIMenuElementState s) { state_ = s; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }
  void perform() {
    if (handler_) handler_(*this);
  }

 private:
  Handler handler_;
  unsigned attributes_ = 0;
  PLMUIMenuElementState state_ = PLMUIMenuElementState::Off;
  std::string identifier_;
};

namespace PLMUIMenuOptions {
inline constexpr unsigned DisplayInline = 1, Destructive = 2, SingleSelection = 32;
}

class PLMUIMenu : public PLMUIMenuElement {
 public:
  static std::shared_ptr<PLMUIMenu> make(std::string title, std::vector<PLMUIMenuElementPtr> children,
                                         unsigned options = 0, PLMUIImagePtr image = nullptr) {
    auto m = std::make_shared<PLMUIMenu>();
    m->title_ = std::move(title);
    m->children_ = std::move(children);
    m->options_ = options;
    m->image_ = std::move(image);
    return m;
  }
  const std::vector<PLMUIMenuElementPtr>& children() const { return children_; }
  void setChildren(std::vector<PLMUIMenuElementPtr> c) { children_ = std::move(c); }
  unsigned options() const { return options_; }
  // Actions in display order (inline submenus flattened; other submenus as themselves).
  std::vector<PLMUIMenuElementPtr> displayedElements() const;
  // The first action with the title, searched through every submenu.
  std::shared_ptr<PLMUIAction> actionWithTitle(const std::string& title) const;

 private:
  std::vector<PLMUIMenuElementPtr> children_;
  unsigned options_ = 0;
};

class PLMUIMenuPresenter {
 public:
  // Shows the menu anchored at the source view (over the window), below it and ending
  // at its right edge; given the point of a touch in the source, centred on the touch.
  // A menu already shown closes first.
  static void present(const std::shared_ptr<PLMUIMenu>& menu, PLMUIView* source,
                      std::optional<PLMPoint> touch = std::nullopt);
  // The menu shown now, or nullptr.
  static std::shared_ptr<PLMUIMenu> presentedMenu();
  // Chooses a shown row by title: an action runs after the menu closes; a submenu
  // opens in place. Answers false when no shown row has the title or it is disabled.
  static bool choose(const std::string& title);
  static void dismiss();
};

class PLMUIContextMenuInteraction;

struct PLMUIContextMenuConfiguration {
  std::string identifier;
  std::function<std::shared_ptr<PLMUIMenu>(const std::vector<PLMUIMenuElementPtr>& suggested)> actionProvider;
};

class PLMUIContextMenuInteractionDelegate {
 public:
  virtual ~PLMUIContextMenuInteractionDelegate() = default;
  virtual std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction& interaction,
                                                                              PLMPoint location) = 0;
  virtual void willDisplayMenu(PLMUIContextMenuInteraction& interaction) {}
  virtual void willEndMenu(PLMUIContextMenuInteraction& interaction) {}
};

class PLMUIContextMenuInteraction : public PLMUIInteraction {
 public:
  explicit PLMUIContextMenuInteraction(std::weak_ptr<PLMUIContextMenuInteractionDelegate> delegate);
  std::shared_ptr<PLMUIContextMenuInteractionDelegate> delegate() const { return delegate_.lock(); }
  void didMoveToView(PLMUIView* view) override;
  // What a long press at a point of the view does.
  bool openAtLocation(PLMPoint location);

 private:
  std::weak_ptr<PLMUIContextMenuInteractionDelegate> delegate_;
  std::shared_ptr<class PLMUILongPressGestureRecognizer> press_;
};
