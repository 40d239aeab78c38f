#pragma once
// The constraint solving of one view tree (a window's, or a subtree measured on its
// own): every view that constraints name, or whose descendants they name, gets four
// variables (left, top, width, height in the root's layout space, where scroll
// offsets and transforms do not count). Views placed by hand feed their frames in as
// edit variables; intrinsic content sizes enter through edit variables too, so that a
// changed text or image is a suggested value, not a rebuilt constraint. Layout guides
// are pinned to their views the same way. Internal to the view layer.
#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/platform/PLMCassowarySolver.h"
#include "ui/platform/PLMUIView.h"

class PLMUILayoutEngine {
 public:
  // `root` is pinned at the origin with its own size; with a fitting target, its width
  // and height are pulled towards the target at the given priorities instead.
  explicit PLMUILayoutEngine(PLMUIView* root);
  ~PLMUILayoutEngine();

  void setFittingTarget(PLMSize target, float horizontalPriority, float verticalPriority);
  // Brings the solver in line with the tree; answers whether anything changed.
  bool sync();
  // Sets the frames of the constrained views (not the root); answers whether a frame changed.
  bool apply();
  // The root's solved size (fitting).
  PLMSize rootSize() const;
  // Solve, apply, re-measure multi-line texts, until stable (measuring a subtree).
  void solveStandalone();
  // Strength of a priority for the solver.
  static double strengthForPriority(float priority);

 private:
  struct Vars {
    plm::cassowary::Variable x, y, w, h;
    bool seen = false;
  };
  struct Manual {  // a view placed by hand: x = super.x + dx, ...
    plm::cassowary::Variable dx, dy;
    plm::cassowary::Constraint linkX, linkY;
    const PLMUIView* superview = nullptr;  // the view the links were made to
    PLMRect frame{-1, -1, -1, -1};
    bool seen = false;
  };
  struct Loose {  // the weakest wishes of a view laid out by constraints
    plm::cassowary::Constraint c[4];
    const PLMUIView* superview = nullptr;
    bool seen = false;
  };
  struct Intrinsic {
    plm::cassowary::Variable iw, ih;
    plm::cassowary::Constraint c[4];
    float priorities[4] = {0, 0, 0, 0};
    PLMSize size{-2, -2};
    bool seen = false;
  };
  struct Guide {
    plm::cassowary::Variable l, t, r, b;
    plm::cassowary::Constraint c[6];
    PLMUILayoutGuide* guide = nullptr;  // alive while seen
    PLMEdgeInsets insets{-1, -1, -1, -1};
    bool seen = false;
  };
  struct Installed {
    plm::cassowary::Constraint handle;
    plm::cassowary::ConstraintSpec def;
    bool seen = false;
  };

  Vars& varsFor(PLMUILayoutItem* item);
  plm::cassowary::Expression attributeExpression(PLMUILayoutItem* item, PLMUILayoutAttribute attribute);
  void collect(PLMUIView* view, std::vector<PLMUIView*>& views, std::vector<PLMUILayoutConstraint*>& constraints);
  bool syncManual(PLMUIView* view);
  bool syncIntrinsic(PLMUIView* view);
  bool syncLoose(PLMUIView* view);
  bool syncGuide(PLMUILayoutGuide* guide);
  bool syncConstraint(PLMUILayoutConstraint* c);
  void suggest(plm::cassowary::Variable v, double value);
  void unedit(plm::cassowary::Variable v);
  void removeUnseen();

  PLMUIView* root_;
  plm::cassowary::Solver solver_;
  // Keyed by the items' identifiers, not their addresses: a view freed and a new one made
  // at its address between two passes must not inherit its variables and edits.
  std::unordered_map<uint64_t, Vars> vars_;
  std::unordered_map<uint64_t, Manual> manual_;
  std::unordered_map<uint64_t, Intrinsic> intrinsic_;
  std::unordered_map<uint64_t, Loose> loose_;
  std::unordered_map<uint64_t, Guide> guides_;
  std::unordered_map<const PLMUILayoutConstraint*, Installed> installed_;
  std::unordered_map<uint32_t, double> suggested_;
  std::vector<PLMUIView*> participants_;
  bool fitting_ = false;
  PLMSize target_;
  float fitPriority_[2] = {1000, 1000};
  plm::cassowary::Constraint fitConstraints_[2];
  plm::cassowary::Constraint rootPins_[2];
};
