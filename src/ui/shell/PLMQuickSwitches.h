#pragma once
// The quick switches on the circle menu's sheet: inspection left, rewrite centred,
// debug (the HTTP analyzer) right. Each shows its switch of the switches store, with a
// caption saying on or off, and a tap flips it there; the button takes its new look
// over a fading image of the old one. Turning inspection on is refused, with the alert
// that says why, while the configuration has no usable root certificate: a switch left
// on without one would refuse every later start for that reason.
//
// The circle menu owns it, builds it on the open sheet and removes it with the sheet.
// Main thread only.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "ui/platform/PLMUIControls.h"

class PLMRootCertificate;
class PLMSwitches;
struct PLMAlert;

class PLMQuickSwitches : public std::enable_shared_from_this<PLMQuickSwitches> {
 public:
  enum class Kind { Inspection, Rewrite, Debug };
  // `present` shows an alert over whatever shows.
  PLMQuickSwitches(std::shared_ptr<PLMSwitches> switches, std::shared_ptr<PLMRootCertificate> rootCertificate,
                   std::function<void(const PLMAlert&)> present);

  // Adds the switches to the sheet's panel and their constraints to `k`.
  void build(PLMUIView& sheet, std::vector<PLMUILayoutConstraintPtr>& k);
  void remove();
  // A tap on the switch of `kind`.
  void toggle(Kind kind);

  // Empty while the sheet is closed.
  const std::shared_ptr<PLMUIButton>& button(Kind kind) const { return views_[size_t(kind)].button; }
  const std::shared_ptr<PLMUILabel>& label(Kind kind) const { return views_[size_t(kind)].label; }

 private:
  // Shows why inspection cannot be turned on; false when the root certificate is usable.
  bool refuseInspection();

  struct Views {
    std::shared_ptr<PLMUIButton> button;
    std::shared_ptr<PLMUILabel> label;
  };
  std::shared_ptr<PLMSwitches> switches_;
  std::shared_ptr<PLMRootCertificate> rootCertificate_;
  std::function<void(const PLMAlert&)> present_;
  std::array<Views, 3> views_;
};
