#pragma once
// The row of one HTTP rewrite rule, in the rewrite panel (inset: the rules of a source
// form a card under its header) and in the rewrite browser (plain, edge to edge): the
// rule's type as a badge, its line as it reads switched on (wrapping, the row grows with
// it), the last update of its script or data file, the last failure of that file in
// small red type under the line, the arc while the file is on its way, the source mark
// (a resource's rule: the link; a local one: more) that opens the rule sheet, and a
// dimming layer over a rule that is switched off.
//
// The row's text is the line and its detail the type; the rest comes through the row's
// configure (show). The source mark is the row's button.
#include <memory>
#include <string>

#include "hub/PLMResourceUpdater.h"
#include "hub/PLMRewriteStore.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMStatusRowCell.h"

// What a rule's row shows besides its line and type.
struct PLMRewriteRowState {
  bool enabled = true;
  bool remote = false;    // the rule comes from a resource
  bool updating = false;  // its script or data file is on its way
  std::string error, time;
  bool operator==(const PLMRewriteRowState&) const = default;
  // The error of the rule's script (else of its data file); the time and the updating
  // mark for the echo-response and script rules only. `resources`: none shows neither.
  static PLMRewriteRowState of(const PLMRewriteRecord& rule, const PLMResourceUpdater* resources);
};

class PLMRewriteListViewCell : public PLMStatusRowCell {
 public:
  PLMRewriteListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRewriteListViewCell"; }
  static const PLMListCellKind& insetKind();
  static const PLMListCellKind& plainKind();

  bool inset() const { return inset_; }
  // The title line's badge.
  const std::shared_ptr<PLMUILabel>& typeLabel() const { return primaryLabel(); }
  const std::shared_ptr<PLMUILabel>& matchLabel() const { return match_; }
  const std::shared_ptr<PLMUIView>& maskView() const { return mask_; }

  void show(const PLMRewriteRowState& state);
  // A switched-off rule is drawn dimmed.
  void setRewriteEnabled(bool enabled) { mask_->setHidden(enabled); }
  bool rewriteEnabled() const { return mask_->isHidden(); }

 private:
  bool inset_ = false;
  std::shared_ptr<PLMUIView> mask_;
  std::shared_ptr<PLMUILabel> match_;
};
