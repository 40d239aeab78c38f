#pragma once
// The rows of the server panel. A server row: its tag, under it the protocol with its
// marks followed by what the server is set up with (the type and feature texts), the
// latency of its last check with the fast-open mark when fast open took, the check mark
// of the chosen server and a spinner while it is checked. A policy member's row: the
// member's name and latency; a static policy's rows read as choices, an automatic
// policy's are dimmed but for the member in use. The panel without servers is the one
// row of an add button.
//
// The rows carry their name as the row's text, the latency text as its detail and the
// choice as the check-mark accessory; the check state and the server's features come
// through the row's configure (showCheck, showFeatures).
#include <memory>
#include <string>

#include "hub/PLMServerListing.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIControls.h"

struct PLMServerRowTexts {
  // The protocol's short name upper-cased, then its marks: VMess with AEAD headers, a
  // ShadowsocksR plug-in, Shadowsocks carrying UDP over TCP (by its version).
  static std::string typeText(const PLMServerListing::Features& server);
  // UDP, fast open, WebSocket, then for TLS: Vision, and Reality or the verification
  // with the pin and ALPN marks; a blank ends it.
  static std::string featureText(const PLMServerListing::Features& server);
  // The latency text with its separator drawn thin and bold in the separator colour.
  static PLMUIAttributedString latency(const std::string& text);
};

// What a server and a member row share: the name, the latency, the marks, the spinner.
class PLMServerListRowCell : public PLMUITableViewCell {
 public:
  PLMServerListRowCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);

  const std::shared_ptr<PLMUIView>& contentContainer() const { return container_; }
  const std::shared_ptr<PLMUILabel>& totalLatencyLabel() const { return latency_; }
  const std::shared_ptr<PLMUIImageView>& tfoMark() const { return tfo_; }
  const std::shared_ptr<PLMUIImageView>& checkmark() const { return checkmark_; }
  const std::shared_ptr<PLMUIActivityIndicatorView>& activityIndicatorView() const { return spinner_; }

  void setLatencyText(const std::string& text);
  void setCheckingLatency(bool checking);
  bool checkingLatency() const { return spinner_->isAnimating(); }
  void setTfoOn(bool on) { tfo_->setHidden(!on); }
  bool tfoOn() const { return !tfo_->isHidden(); }
  // The chosen row: the check mark and the name's colour.
  virtual void setChosen(bool chosen);
  bool chosen() const { return chosen_; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }

 protected:
  // The name's label, placed by the subclass.
  void placeName(const std::shared_ptr<PLMUILabel>& name, bool centred);
  std::shared_ptr<PLMUIView> container_;
  std::shared_ptr<PLMUILabel> latency_;
  bool chosen_ = false;

 private:
  std::shared_ptr<PLMUIImageView> tfo_, checkmark_;
  std::shared_ptr<PLMUIActivityIndicatorView> spinner_;
  PLMCellHairlines lines_;
};

class PLMServerListViewCell : public PLMServerListRowCell {
 public:
  PLMServerListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMServerListViewCell"; }
  static const PLMListCellKind& kind();

  const std::shared_ptr<PLMUILabel>& serverNameLabel() const { return name_; }
  // Carries the type and feature texts (not the address).
  const std::shared_ptr<PLMUILabel>& serverAddressLabel() const { return address_; }
  void showFeatures(const PLMServerListing::Features& server);
  void setChosen(bool chosen) override;

 private:
  std::shared_ptr<PLMUILabel> name_, address_;
};

class PLMServerListViewPolicyCell : public PLMServerListRowCell {
 public:
  PLMServerListViewPolicyCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMServerListViewPolicyCell"; }
  // The members of a static policy, and of an automatic one.
  static const PLMListCellKind& kind();
  static const PLMListCellKind& autoKind();

  const std::shared_ptr<PLMUILabel>& targetNameLabel() const { return name_; }
  bool automatic() const { return automatic_; }
  void setChosen(bool chosen) override;

 private:
  bool automatic_ = false;
  std::shared_ptr<PLMUILabel> name_;
};

// The one row of a panel without servers: a large add button (the row's button) over
// the row's text, which says what it adds.
class PLMServerListViewNoServerCell : public PLMUITableViewCell {
 public:
  PLMServerListViewNoServerCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMServerListViewNoServerCell"; }
  static const PLMListCellKind& kind();
  const std::shared_ptr<PLMUIButton>& addButton() const { return add_; }
  const std::shared_ptr<PLMUILabel>& captionLabel() const { return caption_; }

 private:
  std::shared_ptr<PLMUIButton> add_;
  std::shared_ptr<PLMUILabel> caption_;
};
