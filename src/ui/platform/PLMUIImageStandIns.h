#pragma once
// Artwork names the screens ask for that have no drawing of their own under
// resources/images: each is drawn as the symbol its row names instead, so no button or
// row shows an empty slot. One table for every screen; a name with a drawing of its own
// never reaches it. Symbol names are those of the page's icon set (src/ui/web/symbols.json).
#include <array>
#include <string_view>

struct PLMUIImageStandIn {
  std::string_view artwork;
  std::string_view symbol;
};

inline constexpr std::array kPLMUIImageStandIns{
    // Bars and title buttons.
    PLMUIImageStandIn{"add-file-button", "doc.badge.plus"},
    PLMUIImageStandIn{"arrow.clockwise.icloud", "arrow.clockwise.icloud"},
    PLMUIImageStandIn{"delete", "trash"},
    PLMUIImageStandIn{"domain-traffic", "list.bullet"},
    PLMUIImageStandIn{"edit-execution", "play.fill"},
    PLMUIImageStandIn{"favorite-button", "star"},
    PLMUIImageStandIn{"favorite-folder-button", "star"},
    PLMUIImageStandIn{"file-copy", "doc.on.doc"},
    PLMUIImageStandIn{"gallery", "square.stack.3d.up"},
    PLMUIImageStandIn{"import-export", "arrow.up.arrow.down"},
    PLMUIImageStandIn{"language", "translate"},
    PLMUIImageStandIn{"magnifyingglass", "magnifyingglass"},
    PLMUIImageStandIn{"more-button", "ellipsis.circle"},
    PLMUIImageStandIn{"plus.square.on.square", "plus.square.on.square"},
    PLMUIImageStandIn{"resource-link-add", "plus"},
    PLMUIImageStandIn{"resource-search", "magnifyingglass"},
    PLMUIImageStandIn{"scan-button", "qrcode.viewfinder"},
    PLMUIImageStandIn{"script-button", "chevron.left.forwardslash.chevron.right"},
    PLMUIImageStandIn{"script-editor", "doc.badge.gearshape"},
    PLMUIImageStandIn{"scroll-bottom", "arrow.down.to.line"},
    PLMUIImageStandIn{"select", "checkmark.circle"},
    PLMUIImageStandIn{"style-button", "gearshape"},
    PLMUIImageStandIn{"switch-left", "arrow.left.arrow.right"},
    PLMUIImageStandIn{"switch-right", "arrow.left.arrow.right"},
    PLMUIImageStandIn{"toolbar-engine-backend", "server.rack"},
    PLMUIImageStandIn{"toolbar-engine-backend-circle", "server.rack"},
    PLMUIImageStandIn{"toolbar-engine-rewrite", "arrow.triangle.swap"},
    PLMUIImageStandIn{"toolbar-engine-rewrite-circle", "arrow.triangle.swap"},
    PLMUIImageStandIn{"toolbar-engine-task", "clock.fill"},
    PLMUIImageStandIn{"toolbar-engine-task-circle", "clock"},
    PLMUIImageStandIn{"toolbar-filter", "line.3.horizontal.decrease.circle"},
    PLMUIImageStandIn{"toolbar-filter-circle", "line.3.horizontal.decrease.circle"},
    PLMUIImageStandIn{"toolbar-filter-fill", "line.3.horizontal.decrease.circle"},
    PLMUIImageStandIn{"toolbar-rewrite", "arrow.triangle.swap"},
    PLMUIImageStandIn{"toolbar-rewrite-circle", "arrow.triangle.swap"},
    PLMUIImageStandIn{"toolbar-rewrite-fill", "arrow.triangle.swap"},
    PLMUIImageStandIn{"toolbar-server", "server.rack"},
    PLMUIImageStandIn{"toolbar-server-circle", "server.rack"},
    PLMUIImageStandIn{"toolbar-server-fill", "server.rack"},
    PLMUIImageStandIn{"update", "arrow.clockwise"},
    PLMUIImageStandIn{"update-error", "exclamationmark.circle"},
    PLMUIImageStandIn{"uri-button", "link"},
    // Row marks and pictures.
    PLMUIImageStandIn{"checkmark-inserted", "arrow.up.circle.fill"},
    PLMUIImageStandIn{"checkmark-off", "circle"},
    PLMUIImageStandIn{"checkmark-on", "checkmark.circle.fill"},
    PLMUIImageStandIn{"configuration-edit", "doc.text"},
    PLMUIImageStandIn{"cron-expression", "clock"},
    PLMUIImageStandIn{"cron-mark-off", "circle.slash"},
    PLMUIImageStandIn{"cron-off", "clock"},
    PLMUIImageStandIn{"cron-on", "clock.fill"},
    PLMUIImageStandIn{"customized-interface", "network"},
    PLMUIImageStandIn{"engine-backend", "server.rack"},
    PLMUIImageStandIn{"engine-rewrite", "arrow.triangle.swap"},
    PLMUIImageStandIn{"engine-task", "clock"},
    PLMUIImageStandIn{"event-interaction", "hand.raised"},
    PLMUIImageStandIn{"event-network", "network"},
    PLMUIImageStandIn{"folder", "folder"},
    PLMUIImageStandIn{"js-file", "curlybraces"},
    PLMUIImageStandIn{"more-accessory", "ellipsis.circle"},
    PLMUIImageStandIn{"multiple-interface", "arrow.triangle.branch"},
    PLMUIImageStandIn{"placeholder", "photo"},
    PLMUIImageStandIn{"play", "play.fill"},
    PLMUIImageStandIn{"request-body", "arrow.up"},
    PLMUIImageStandIn{"response-body", "arrow.down"},
    PLMUIImageStandIn{"section-jump", "list.bullet"},
    PLMUIImageStandIn{"snippet-file", "doc.text"},
    PLMUIImageStandIn{"task", "bolt.fill"},
    PLMUIImageStandIn{"traffic-mode-direct-small", "arrow.right"},
    PLMUIImageStandIn{"traffic-mode-filter-small", "line.3.horizontal.decrease"},
    PLMUIImageStandIn{"traffic-mode-proxy-small", "globe"},
    // Swipe actions.
    PLMUIImageStandIn{"swipe-delete", "trash"},
    PLMUIImageStandIn{"swipe-detail", "info.circle"},
    PLMUIImageStandIn{"swipe-edit-file", "square.and.pencil"},
    PLMUIImageStandIn{"swipe-evaluate", "play.fill"},
    PLMUIImageStandIn{"swipe-evaluate-log", "doc.text.magnifyingglass"},
    PLMUIImageStandIn{"swipe-har", "doc.text"},
    PLMUIImageStandIn{"swipe-script", "chevron.left.forwardslash.chevron.right"},
    PLMUIImageStandIn{"swipe-search", "magnifyingglass"},
    PLMUIImageStandIn{"swipe-share", "square.and.arrow.up"},
    PLMUIImageStandIn{"swipe-update", "arrow.clockwise"},
    PLMUIImageStandIn{"swipe-view-file", "doc.plaintext"},
};

// The symbol drawn for `artwork`, or empty when the table has no row for it.
constexpr std::string_view PLMUIImageStandInFor(std::string_view artwork) {
  for (const auto& row : kPLMUIImageStandIns)
    if (row.artwork == artwork) return row.symbol;
  return {};
}
