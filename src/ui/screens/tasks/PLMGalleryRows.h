#pragma once
// The gallery's rows as data: without an address a note saying how one is added; then
// one section per address (id "gallery <url>"), its header the gallery's name and
// description (the name of a gallery not loaded yet when it is missing), its removal
// and copy marks (neither while picking), and one row (id "tasks") of tiles: the tasks
// whose tag holds the search text (any case), each marked used or picked. Pure: what a
// tile or a mark does is handed in.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/PLMTaskGalleryStore.h"
#include "ui/kit/PLMListRow.h"

class PLMTableViewHeaderView;

struct PLMGalleryRows {
  using Pick = std::pair<std::string, std::string>;  // gallery address, script location
  struct State {
    const std::vector<std::string>& urls;
    const std::map<std::string, PLMTaskGallery>& galleries;
    const std::set<std::string>& used;  // script locations already configured
    const std::vector<Pick>& picked;
    std::string search;
    bool selecting = false;
  };
  struct Actions {
    std::function<PLMUIImagePtr(const std::string& imageLocation)> image;
    std::function<void(const std::string& url)> remove;
    // The header's copy mark, for the gallery at `url`.
    std::function<void(PLMTableViewHeaderView& header, const std::string& url)> copyMark;
    std::function<void(const std::string& url, const std::string& scriptLocation)> select;
  };
  static std::vector<PLMListSection> of(const State& state, const Actions& actions);
  static std::string sectionId(const std::string& url) { return "gallery " + url; }
  // The name a gallery goes by, in the headers and the galleries menu.
  static std::string nameOf(const std::map<std::string, PLMTaskGallery>& galleries, const std::string& url);
};
