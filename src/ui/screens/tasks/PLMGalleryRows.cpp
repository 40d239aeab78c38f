#include "ui/screens/tasks/PLMGalleryRows.h"

#include <algorithm>

#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/screens/tasks/PLMTaskRows.h"

std::string PLMGalleryRows::nameOf(const std::map<std::string, PLMTaskGallery>& galleries, const std::string& url) {
  auto found = galleries.find(url);
  return found != galleries.end() ? found->second.name : PLMText("PELLUMO_0186").resolved();
}

std::vector<PLMListSection> PLMGalleryRows::of(const State& state, const Actions& actions) {
  std::vector<PLMListSection> out;
  if (state.urls.empty())
    out.push_back({.id = "none",
                   .header = {.kind = &PLMListHeaders::headerWithoutImage,
                              .title = "MESSAGE_NO_GALLERY_TITLE",
                              .detail = "MESSAGE_NO_GALLERY"}});
  for (const auto& url : state.urls) {
    auto found = state.galleries.find(url);
    const PLMTaskGallery* gallery = found != state.galleries.end() ? &found->second : nullptr;
    PLMListSection section{
        .id = sectionId(url),
        .header = {
            .kind = &PLMListHeaders::headerGallery,
            .title = PLMText::verbatim(nameOf(state.galleries, url)),
            .detail = PLMText::verbatim(gallery ? gallery->description.value_or("") : ""),
            .button = state.selecting ? PLMText() : PLMText("PELLUMO_0183"),
            .onButton = [remove = actions.remove, url] { remove(url); },
            .configure = [copyMark = actions.copyMark, url](PLMTableViewHeaderView& header) { copyMark(header, url); }},
    };
    PLMListTileGrid grid{.style = PLMListTileStyle::kGallery, .picking = state.selecting};
    if (gallery)
      for (const auto& task : gallery->tasks) {
        if (!state.search.empty() && !PLMTaskRows::holds(task.task.tag, state.search)) continue;
        const std::string location = task.task.scriptLocation;
        grid.tiles.push_back(
            {.text = PLMText::verbatim(task.task.tag.empty() ? location : task.task.tag),
             .image = actions.image(task.task.imageLocation),
             .used = state.used.count(location) > 0,
             .picked = std::find(state.picked.begin(), state.picked.end(), Pick(url, location)) != state.picked.end(),
             .onSelect = [select = actions.select, url, location] { select(url, location); }});
      }
    if (!grid.tiles.empty()) section.rows.push_back({.id = "tasks", .grid = std::move(grid)});
    out.push_back(std::move(section));
  }
  return out;
}
