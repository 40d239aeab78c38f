#pragma once
// What the kit's full-screen sheets share around their scrolling content: the title
// bar's shadow, the content reaching up behind the bar's blur, and the blurred edge
// along the bottom. Main thread only.
#include <memory>
#include <vector>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUILayoutConstraint.h"

class PLMEdgeVisualEffectView;

namespace plm::sheet {

// The bar's shadow image, inserted right under `bar` in `host`.
std::shared_ptr<PLMUIImageView> addTopBarShadow(PLMUIView& host, PLMUIView& bar);
// The blurred bottom edge, added over everything in `host`.
std::shared_ptr<PLMEdgeVisualEffectView> addBottomEdge(PLMUIView& host);
// The left-edge pan and the one-finger drag that dismiss a sheet, added to `host`;
// the owner relates the drag to its other recognisers.
struct DismissPans {
  std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer> edge;
  std::shared_ptr<PLMUIPanGestureRecognizer> drag;
};
DismissPans addDismissPans(PLMUIView& host);
// `bar` at the top of the readable area, `shadow` hanging from it and `content` filling
// the host from behind the bar's blur down.
std::vector<PLMUILayoutConstraintPtr> topConstraints(PLMUIView& host, PLMUIView& bar, PLMUIView& shadow,
                                                     PLMUIView& content, double barHeight);
// `edge` across the bottom of `host`, `height` tall.
std::vector<PLMUILayoutConstraintPtr> bottomEdgeConstraints(PLMUIView& host, PLMUIView& edge, double height);

}  // namespace plm::sheet
