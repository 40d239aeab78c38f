#include "ui/platform/PLMUILayoutEngine.h"

#include <cmath>

#include "platform/PLMLog.h"
#include "ui/platform/PLMUIControls.h"

using namespace plm::cassowary;

namespace {
constexpr double kReadableWidth = 672;
constexpr double kEditStrength = 1.0e9;
// Below every priority (priority 1 weighs about 1): only an ambiguous layout feels it.
constexpr double kLooseStrength = 1.0e-3;  // frames placed by hand, intrinsic sizes: above every optional priority
bool changedValue(double a, double b) {
  return std::fabs(a - b) > 1e-7;
}
}  // namespace

double PLMUILayoutEngine::strengthForPriority(float priority) {
  if (priority >= 1000) return strength::kRequired;
  // Each 125 points of priority weigh ten times more: 999 stays below the edits that
  // carry hand-placed frames, and a higher priority dominates a lower one.
  return std::pow(10.0, std::max(1.0f, priority) / 125.0);
}

PLMUILayoutEngine::PLMUILayoutEngine(PLMUIView* root) : root_(root) {
  Vars& v = varsFor(root);
  rootPins_[0] = solver_.addConstraint(Solver::make(v.x, Relation::Equal, 0.0));
  rootPins_[1] = solver_.addConstraint(Solver::make(v.y, Relation::Equal, 0.0));
}

PLMUILayoutEngine::~PLMUILayoutEngine() = default;

void PLMUILayoutEngine::setFittingTarget(PLMSize target, float horizontalPriority, float verticalPriority) {
  fitting_ = true;
  target_ = target;
  fitPriority_[0] = horizontalPriority;
  fitPriority_[1] = verticalPriority;
}

PLMUILayoutEngine::Vars& PLMUILayoutEngine::varsFor(PLMUILayoutItem* item) {
  auto it = vars_.find(item->layoutItemIdentifier());
  if (it != vars_.end()) return it->second;
  Vars v;
  v.x = solver_.newVariable();
  v.y = solver_.newVariable();
  v.w = solver_.newVariable();
  v.h = solver_.newVariable();
  return vars_.emplace(item->layoutItemIdentifier(), v).first->second;
}

void PLMUILayoutEngine::suggest(Variable v, double value) {
  auto it = suggested_.find(v.id);
  if (it != suggested_.end() && !changedValue(it->second, value)) return;
  if (!solver_.hasEditVariable(v)) solver_.addEditVariable(v, kEditStrength);
  SolverError error = solver_.suggestValue(v, value);
  if (error != SolverError::None)
    PLMLogWarning("[PLMUILayoutEngine] A suggested size was not taken ({})", solverErrorText(error));
  suggested_[v.id] = value;
}

Expression PLMUILayoutEngine::attributeExpression(PLMUILayoutItem* item, PLMUILayoutAttribute attribute) {
  Vars& v = varsFor(item);
  Expression e;
  switch (attribute) {
    case PLMUILayoutAttribute::Left:
    case PLMUILayoutAttribute::Leading:
      e.add(v.x);
      break;
    case PLMUILayoutAttribute::Right:
    case PLMUILayoutAttribute::Trailing:
      e.add(v.x).add(v.w);
      break;
    case PLMUILayoutAttribute::Top:
      e.add(v.y);
      break;
    case PLMUILayoutAttribute::Bottom:
      e.add(v.y).add(v.h);
      break;
    case PLMUILayoutAttribute::Width:
      e.add(v.w);
      break;
    case PLMUILayoutAttribute::Height:
      e.add(v.h);
      break;
    case PLMUILayoutAttribute::CenterX:
      e.add(v.x).add(v.w, 0.5);
      break;
    case PLMUILayoutAttribute::CenterY:
      e.add(v.y).add(v.h, 0.5);
      break;
    case PLMUILayoutAttribute::FirstBaseline: {
      e.add(v.y);
      if (PLMUIView* view = dynamic_cast<PLMUIView*>(item)) e.constant += view->firstBaselineOffsetFromTop();
      break;
    }
    case PLMUILayoutAttribute::LastBaseline: {
      e.add(v.y).add(v.h);
      if (PLMUIView* view = dynamic_cast<PLMUIView*>(item)) e.constant -= view->lastBaselineOffsetFromBottom();
      break;
    }
    case PLMUILayoutAttribute::NotAnAttribute:
      break;
  }
  return e;
}

void PLMUILayoutEngine::collect(PLMUIView* view, std::vector<PLMUIView*>& views,
                                std::vector<PLMUILayoutConstraint*>& constraints) {
  views.push_back(view);
  for (const auto& c : view->constraints_) constraints.push_back(c.get());
  for (const auto& sub : view->subviews_) collect(sub.get(), views, constraints);
}

bool PLMUILayoutEngine::syncManual(PLMUIView* view) {
  // A hand-placed view: its position relative to its superview and its size are
  // suggested values.
  Manual& m = manual_[view->layoutItemIdentifier()];
  m.seen = true;
  Vars& v = varsFor(view);
  bool changed = false;
  const PLMUIView* superview = view == root_ ? nullptr : view->superview();
  // New, or moved to another superview between two passes: link it to its superview.
  if (!m.dx.valid() || m.superview != superview) {
    if (!m.dx.valid()) {
      m.dx = solver_.newVariable();
      m.dy = solver_.newVariable();
    }
    for (auto* c : {&m.linkX, &m.linkY})
      if (c->valid()) {
        solver_.removeConstraint(*c);
        *c = {};
      }
    if (superview) {
      Vars& s = varsFor(view->superview());
      m.linkX = solver_.addConstraint(Solver::make(Expression(v.x), Relation::Equal, Expression(s.x).add(m.dx)));
      m.linkY = solver_.addConstraint(Solver::make(Expression(v.y), Relation::Equal, Expression(s.y).add(m.dy)));
    }
    m.superview = superview;
    changed = true;
  }
  PLMRect f = view->frame();
  if (view == root_) f.origin = {0, 0};
  if (!(f == m.frame)) {
    m.frame = f;
    if (view != root_) {
      suggest(m.dx, f.minX());
      suggest(m.dy, f.minY());
    }
    if (view != root_ || !fitting_) {
      suggest(v.w, f.width());
      suggest(v.h, f.height());
    }
    changed = true;
  }
  return changed;
}

bool PLMUILayoutEngine::syncIntrinsic(PLMUIView* view) {
  PLMSize size = view->intrinsicContentSize();
  float p[4] = {view->contentCompressionResistancePriority(PLMUILayoutAxis::Horizontal),
                view->contentHuggingPriority(PLMUILayoutAxis::Horizontal),
                view->contentCompressionResistancePriority(PLMUILayoutAxis::Vertical),
                view->contentHuggingPriority(PLMUILayoutAxis::Vertical)};
  bool has = size.width >= 0 || size.height >= 0;
  auto found = intrinsic_.find(view->layoutItemIdentifier());
  if (!has) {
    if (found == intrinsic_.end()) return false;
    found->second.seen = false;  // removed with the unseen
    return true;
  }
  Intrinsic& in = intrinsic_[view->layoutItemIdentifier()];
  in.seen = true;
  Vars& v = varsFor(view);
  bool changed = false;
  if (!in.iw.valid()) {
    in.iw = solver_.newVariable();
    in.ih = solver_.newVariable();
  }
  bool shapeChanged = (size.width >= 0) != (in.size.width >= 0) || (size.height >= 0) != (in.size.height >= 0);
  for (int i = 0; i < 4; i++) shapeChanged = shapeChanged || p[i] != in.priorities[i];
  if (shapeChanged) {
    for (auto& c : in.c)
      if (c.valid()) {
        solver_.removeConstraint(c);
        c = {};
      }
    if (size.width >= 0) {
      in.c[0] = solver_.addConstraint(Solver::make(v.w, Relation::GreaterOrEqual, in.iw, strengthForPriority(p[0])));
      in.c[1] = solver_.addConstraint(Solver::make(v.w, Relation::LessOrEqual, in.iw, strengthForPriority(p[1])));
    }
    if (size.height >= 0) {
      in.c[2] = solver_.addConstraint(Solver::make(v.h, Relation::GreaterOrEqual, in.ih, strengthForPriority(p[2])));
      in.c[3] = solver_.addConstraint(Solver::make(v.h, Relation::LessOrEqual, in.ih, strengthForPriority(p[3])));
    }
    std::copy(p, p + 4, in.priorities);
    changed = true;
  }
  if (changedValue(size.width, in.size.width) || changedValue(size.height, in.size.height)) {
    if (size.width >= 0) suggest(in.iw, size.width);
    if (size.height >= 0) suggest(in.ih, size.height);
    changed = true;
  }
  in.size = size;
  return changed;
}

bool PLMUILayoutEngine::syncLoose(PLMUIView* view) {
  // What the constraints leave open (a view re-added without any, say) rests at its
  // superview's origin with no size, instead of wherever the solver left it: a position
  // left free drifts as the insets read back from it change, and never settles.
  Loose& l = loose_[view->layoutItemIdentifier()];
  l.seen = true;
  const PLMUIView* superview = view->superview();
  if (l.c[0].valid() && l.superview == superview) return false;
  for (auto& c : l.c)
    if (c.valid()) {
      solver_.removeConstraint(c);
      c = {};
    }
  l.superview = superview;
  Vars& v = varsFor(view);
  if (superview) {
    Vars& s = varsFor(view->superview());
    l.c[0] = solver_.addConstraint(Solver::make(Expression(v.x), Relation::Equal, Expression(s.x), kLooseStrength));
    l.c[1] = solver_.addConstraint(Solver::make(Expression(v.y), Relation::Equal, Expression(s.y), kLooseStrength));
  }
  l.c[2] = solver_.addConstraint(Solver::make(Expression(v.w), Relation::Equal, 0.0, kLooseStrength));
  l.c[3] = solver_.addConstraint(Solver::make(Expression(v.h), Relation::Equal, 0.0, kLooseStrength));
  return true;
}

bool PLMUILayoutEngine::syncGuide(PLMUILayoutGuide* guide) {
  PLMUIView* owner = guide->owningView();
  PLMEdgeInsets insets;
  switch (guide->kind()) {
    case PLMUILayoutGuide::Kind::Custom:
      return false;  // placed by its own constraints
    case PLMUILayoutGuide::Kind::SafeArea:
      insets = owner->safeAreaInsets();
      break;
    case PLMUILayoutGuide::Kind::LayoutMargins:
    case PLMUILayoutGuide::Kind::ReadableContent: {
      insets = owner->layoutMargins();
      if (owner->insetsLayoutMarginsFromSafeArea()) {
        PLMEdgeInsets safe = owner->safeAreaInsets();
        insets.top += safe.top;
        insets.left += safe.left;
        insets.bottom += safe.bottom;
        insets.right += safe.right;
      }
      if (guide->kind() == PLMUILayoutGuide::Kind::ReadableContent) {
        // Vertically it follows the safe area, as the margins of a root view do.
        PLMEdgeInsets safe = owner->safeAreaInsets();
        insets.top = safe.top;
        insets.bottom = safe.bottom;
      }
      break;
    }
  }
  Guide& g = guides_[guide->layoutItemIdentifier()];
  g.seen = true;
  Vars& v = varsFor(guide);
  Vars& o = varsFor(owner);
  bool changed = false;
  g.guide = guide;
  if (!g.l.valid()) {
    g.l = solver_.newVariable();
    g.t = solver_.newVariable();
    g.r = solver_.newVariable();
    g.b = solver_.newVariable();
    Expression inner = Expression(o.w).add(g.l, -1).add(g.r, -1);
    g.c[0] = solver_.addConstraint(Solver::make(Expression(v.y), Relation::Equal, Expression(o.y).add(g.t)));
    g.c[1] = solver_.addConstraint(
        Solver::make(Expression(v.h), Relation::Equal, Expression(o.h).add(g.t, -1).add(g.b, -1)));
    if (guide->kind() == PLMUILayoutGuide::Kind::ReadableContent) {
      // The readable width stops at 672 points, centred between the margins. Said as
      // constraints rather than insets from the owner's last width: for an owner that its
      // content sizes, a width read back from the last pass grows the owner on every pass.
      // The fill sits above every priority a view gives its content.
      g.c[2] = solver_.addConstraint(Solver::make(Expression(v.w), Relation::LessOrEqual, kReadableWidth));
      g.c[3] = solver_.addConstraint(Solver::make(Expression(v.w), Relation::LessOrEqual, inner));
      g.c[4] = solver_.addConstraint(Solver::make(Expression(v.w), Relation::Equal, inner, strengthForPriority(999)));
      g.c[5] = solver_.addConstraint(Solver::make(Expression(v.x, 2).add(v.w), Relation::Equal,
                                                  Expression(o.x, 2).add(o.w).add(g.l).add(g.r, -1)));
    } else {
      g.c[2] = solver_.addConstraint(Solver::make(Expression(v.x), Relation::Equal, Expression(o.x).add(g.l)));
      g.c[3] = solver_.addConstraint(Solver::make(Expression(v.w), Relation::Equal, inner));
    }
    changed = true;
  }
  if (!(insets == g.insets)) {
    suggest(g.l, insets.left);
    suggest(g.t, insets.top);
    suggest(g.r, insets.right);
    suggest(g.b, insets.bottom);
    g.insets = insets;
    changed = true;
  }
  return changed;
}

bool PLMUILayoutEngine::syncConstraint(PLMUILayoutConstraint* c) {
  PLMUILayoutItem* first = c->firstItem();
  PLMUILayoutItem* second = c->secondItem();
  if (!first) return false;
  Expression lhs = attributeExpression(first, c->firstAttribute());
  Expression rhs(c->constant());
  if (second) rhs.add(attributeExpression(second, c->secondAttribute()), c->multiplier());
  Relation r =
      c->relation() == PLMUILayoutRelation::Equal
          ? Relation::Equal
          : (c->relation() == PLMUILayoutRelation::LessThanOrEqual ? Relation::LessOrEqual : Relation::GreaterOrEqual);
  ConstraintSpec def = Solver::make(lhs, r, rhs, strengthForPriority(c->priority()));
  auto same = [](const ConstraintSpec& a, const ConstraintSpec& b) {
    if (a.relation != b.relation || a.strength != b.strength ||
        changedValue(a.expression.constant, b.expression.constant) ||
        a.expression.terms.size() != b.expression.terms.size())
      return false;
    for (size_t i = 0; i < a.expression.terms.size(); i++)
      if (!(a.expression.terms[i].variable == b.expression.terms[i].variable) ||
          changedValue(a.expression.terms[i].coefficient, b.expression.terms[i].coefficient))
        return false;
    return true;
  };
  Installed& in = installed_[c];
  in.seen = true;
  if (in.handle.valid() && same(in.def, def)) return false;
  if (in.handle.valid()) solver_.removeConstraint(in.handle);
  SolverError error = SolverError::None;
  in.handle = solver_.addConstraint(def, &error);
  in.def = def;
  if (!in.handle.valid()) {
    // As the platform: a required constraint that conflicts is broken (left out),
    // and the layout goes on with the others.
    PLMLogWarning("[PLMUILayoutEngine] Unable to satisfy a constraint of {} ({}); it is left out",
                  first->owningView()->className(), solverErrorText(error));
  }
  return true;
}

void PLMUILayoutEngine::unedit(Variable v) {
  // A variable that leaves the edits must be suggested again when it comes back.
  if (solver_.hasEditVariable(v)) solver_.removeEditVariable(v);
  suggested_.erase(v.id);
}

void PLMUILayoutEngine::removeUnseen() {
  for (auto it = installed_.begin(); it != installed_.end();) {
    if (!it->second.seen) {
      if (it->second.handle.valid()) solver_.removeConstraint(it->second.handle);
      it = installed_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
  for (auto it = intrinsic_.begin(); it != intrinsic_.end();) {
    if (!it->second.seen) {
      for (auto& c : it->second.c)
        if (c.valid()) solver_.removeConstraint(c);
      unedit(it->second.iw);
      unedit(it->second.ih);
      it = intrinsic_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
  for (auto it = loose_.begin(); it != loose_.end();) {
    if (!it->second.seen) {
      for (auto& c : it->second.c)
        if (c.valid()) solver_.removeConstraint(c);
      it = loose_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
  for (auto it = guides_.begin(); it != guides_.end();) {
    if (!it->second.seen) {
      for (auto& c : it->second.c)
        if (c.valid()) solver_.removeConstraint(c);
      for (Variable v : {it->second.l, it->second.t, it->second.r, it->second.b}) unedit(v);
      vars_.erase(it->first);
      it = guides_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
  for (auto it = manual_.begin(); it != manual_.end();) {
    if (!it->second.seen) {
      for (auto c : {it->second.linkX, it->second.linkY})
        if (c.valid()) solver_.removeConstraint(c);
      for (Variable v : {it->second.dx, it->second.dy}) unedit(v);
      auto vit = vars_.find(it->first);
      if (vit != vars_.end()) {
        for (Variable v : {vit->second.w, vit->second.h}) unedit(v);
      }
      it = manual_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
}

bool PLMUILayoutEngine::sync() {
  std::vector<PLMUIView*> views;
  std::vector<PLMUILayoutConstraint*> constraints;
  collect(root_, views, constraints);
  // Which views take part: every view constraints name (in this tree), every view that
  // lays itself out by constraints, and their ancestors up to the root.
  std::unordered_map<const PLMUIView*, bool> inTree;
  for (PLMUIView* v : views) inTree[v] = true;
  std::unordered_map<const PLMUIView*, bool> takesPart;
  auto mark = [&](PLMUIView* v) {
    for (; v && !takesPart[v]; v = v == root_ ? nullptr : v->superview()) takesPart[v] = true;
  };
  std::vector<PLMUILayoutConstraint*> usable;
  for (PLMUILayoutConstraint* c : constraints) {
    PLMUILayoutItem* a = c->firstItem();
    PLMUILayoutItem* b = c->secondItem();
    if (!a || !inTree.count(a->owningView()) || (b && !inTree.count(b->owningView()))) continue;
    usable.push_back(c);
    mark(a->owningView());
    if (b) mark(b->owningView());
  }
  for (PLMUIView* v : views)
    if (!v->translatesAutoresizingMaskIntoConstraints()) mark(v);
  mark(root_);

  bool changed = false;
  participants_.clear();
  for (PLMUIView* v : views) {
    if (!takesPart[v]) continue;
    participants_.push_back(v);
    varsFor(v);
    if (v == root_ || v->translatesAutoresizingMaskIntoConstraints()) {
      changed |= syncManual(v);
    } else {
      changed |= syncIntrinsic(v);
      changed |= syncLoose(v);
    }
  }
  for (PLMUILayoutConstraint* c : usable) {
    for (PLMUILayoutItem* item : {c->firstItem(), c->secondItem()})
      if (auto* guide = dynamic_cast<PLMUILayoutGuide*>(item)) changed |= syncGuide(guide);
  }
  for (PLMUILayoutConstraint* c : usable) changed |= syncConstraint(c);
  if (fitting_) {
    Vars& r = varsFor(root_);
    float hp = fitPriority_[0], vp = fitPriority_[1];
    for (int axis = 0; axis < 2; axis++) {
      if (fitConstraints_[axis].valid()) continue;
      Variable var = axis == 0 ? r.w : r.h;
      double value = axis == 0 ? target_.width : target_.height;
      float p = axis == 0 ? hp : vp;
      fitConstraints_[axis] = solver_.addConstraint(Solver::make(var, Relation::Equal, value, strengthForPriority(p)));
      solver_.addConstraint(Solver::make(var, Relation::GreaterOrEqual, 0.0));
      changed = true;
    }
  }
  removeUnseen();
  return changed;
}

bool PLMUILayoutEngine::apply() {
  solver_.updateVariables();
  bool changed = false;
  for (PLMUIView* v : participants_) {
    if (v == root_ || v->translatesAutoresizingMaskIntoConstraints()) continue;
    PLMUIView* s = v->superview();
    if (!s) continue;
    const Vars& mine = varsFor(v);
    const Vars& theirs = varsFor(s);
    PLMRect frame{solver_.value(mine.x) - solver_.value(theirs.x), solver_.value(mine.y) - solver_.value(theirs.y),
                  std::max(0.0, solver_.value(mine.w)), std::max(0.0, solver_.value(mine.h))};
    // Whole device pixels at scale 2 keep edges sharp and results stable.
    auto snap = [](double x) { return std::round(x * 2) / 2; };
    frame = {snap(frame.minX()), snap(frame.minY()), snap(frame.width()), snap(frame.height())};
    PLMRect before{v->center().x - v->bounds().width() / 2, v->center().y - v->bounds().height() / 2,
                   v->bounds().width(), v->bounds().height()};
    if (!(before == frame)) {
      v->setLayoutFrameFromEngine(frame);
      changed = true;
    }
  }
  for (auto& [id, g] : guides_) {
    const Vars& gv = varsFor(g.guide);
    const Vars& ov = varsFor(g.guide->owningView());
    PLMUILayoutGuide* mutableGuide = g.guide;
    mutableGuide->frame_ = {solver_.value(gv.x) - solver_.value(ov.x), solver_.value(gv.y) - solver_.value(ov.y),
                            solver_.value(gv.w), solver_.value(gv.h)};
  }
  return changed;
}

PLMSize PLMUILayoutEngine::rootSize() const {
  auto it = vars_.find(root_->layoutItemIdentifier());
  if (it == vars_.end()) return {};
  return {std::max(0.0, solver_.value(it->second.w)), std::max(0.0, solver_.value(it->second.h))};
}

void PLMUILayoutEngine::solveStandalone() {
  // Measuring a subtree: frames are applied so that texts that wrap learn their
  // width, then the sizes are solved again.
  for (int pass = 0; pass < 4; pass++) {
    sync();
    solver_.updateVariables();
    bool changed = false;
    for (PLMUIView* v : participants_) {
      auto* label = dynamic_cast<PLMUILabel*>(v);
      if (!label || label->numberOfLines() == 1) continue;
      double width = solver_.value(varsFor(v).w);
      if (label->noteLayoutWidth(width)) changed = true;
    }
    if (!changed) break;
  }
  solver_.updateVariables();
}
