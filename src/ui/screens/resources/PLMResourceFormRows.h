#pragma once
// The resource form's rows as data (PLMFieldInputViewController), bound to its working
// copies: the resource's tag, inserted flag, update interval and location (with the
// button that picks a Profiles snippet); a filter list's forced policy; while adding a
// filter list, the switch that makes it the local filters instead (which keep no tag,
// order or update of their own). Pasted server links have their one field.
//
// Sections and rows carry ids: "resource" (rows "tag", "inserted", "interval",
// "location"), "policy" ("single", "policy"), "local filters" ("replace") and "links"
// ("links").
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/PLMListRow.h"
#include "ui/screens/PLMDestination.h"

// What the rows edit, as one value: a close asks first while it differs from what the
// form opened with.
struct PLMResourceFormValues {
  std::string text;  // the location (or the links)
  std::string tag;
  int64_t updateInterval = 172800;
  bool insertedResource = false;
  bool optionalParserEnabled = false;
  bool singlePolicyEnabled = false;
  std::string policyName;
  // Adding a filter list: it replaces the local filters instead of becoming a resource.
  bool localFilters = false;
  bool operator==(const PLMResourceFormValues&) const = default;
};

struct PLMResourceFormRows {
  PLMResourceFormKind kind = PLMResourceFormKind::ServerList;
  // Adding a filter list: the local filters' switch is offered.
  bool localFiltersOffered = false;
  // The forced policy's choices (a filter list).
  const std::vector<std::string>* policyNames = nullptr;
  // A choice or a switch changed what the rows show.
  std::function<void()> changed;
  // The location's button.
  std::function<void()> pickFile;

  std::vector<PLMListSection> sections(PLMResourceFormValues& values) const;

  // The form's title, for a list kind.
  static const char* title(PLMResourceFormKind kind);
  // "48 hours", "Never": how an interval reads in its row.
  static std::string intervalText(int64_t seconds);
};
