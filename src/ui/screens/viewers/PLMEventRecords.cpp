#include "ui/screens/viewers/PLMEventRecords.h"

#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"

namespace PLMEventRecords {

namespace {

std::string trimmedOfBlanksAndLineBreaks(std::string text) {
  for (;;) {
    std::string next = plm_trimBlanks(text);
    while (!next.empty() && (next.back() == '\n' || next.back() == '\r')) next.pop_back();
    size_t lead = 0;
    while (lead < next.size() && (next[lead] == '\n' || next[lead] == '\r')) lead++;
    next.erase(0, lead);
    if (next == text) return next;
    text = std::move(next);
  }
}

std::string eventText(const char* key) {
  return PLMLanguageManager::text(key);
}

}  // namespace

int32_t engineTypeOfKind(uint64_t kind) {
  for (const auto& k : kKinds)
    if (k.flag == kind) return k.engineType;
  return kKinds[0].engineType;
}

uint64_t kindOfStoredValue(int64_t value) {
  return value == kRewrite ? kRewrite : value == kBackend ? kBackend : kTask;
}

const char* iconOfEngineType(int32_t type) {
  for (const auto& k : kKinds)
    if (k.engineType == type) return k.icon;
  return kKinds[0].icon;
}

bool usable(const std::shared_ptr<PLMJSEngineInfo>& r) {
  return r && r->engineIdentifier && r->createdDate;
}

std::vector<std::string> logMessages(const std::string& logs, bool trimmed) {
  std::vector<std::string> out;
  for (const auto& line : plm_split(logs, "\n")) {
    if (line.empty()) continue;
    auto bytes = plm_base64Decode(line);
    if (!bytes) continue;
    std::string message(bytes->begin(), bytes->end());
    if (!plm_isValidUTF8(message)) continue;
    if (trimmed) message = trimmedOfBlanksAndLineBreaks(message);
    if (message.empty()) continue;
    out.push_back(std::move(message));
  }
  return out;
}

PLMUIAttributedString detailText(const PLMJSEngineInfo& info, bool logVisible, bool active,
                                 const std::vector<std::shared_ptr<PLMRequestInfo>>& requests) {
  const PLMUITextAttributes label{.font = PLMFontPanel::mediumMarkFont(),
                                  .foregroundColor = PLMColorPanel::detailTextColor(),
                                  .paragraphSpacingBefore = 10};
  const PLMUITextAttributes value{.font = PLMFontPanel::detailTextFont(),
                                  .foregroundColor = PLMColorPanel::textColor()};
  const PLMUITextAttributes marker{.font = PLMFontPanel::requestURLSmallMethodFont(),
                                   .foregroundColor = PLMColorPanel::detailTextColor(),
                                   .paragraphSpacingBefore = 6};
  const PLMUITextAttributes line{.font = PLMFontPanel::logContentLargeFont(),
                                 .foregroundColor = PLMColorPanel::textColor()};
  const std::string kMarker = "\u275A  ";
  PLMUIAttributedString out;
  auto labelled = [&](const char* key) { out.append(eventText(key) + "\t", label); };

  // State.
  labelled("PELLUMO_0553");
  if (info.forceStopped)
    out.append(eventText("PELLUMO_0605"), value);
  else if (info.releaseTimestamp != 0)
    out.append(eventText("PELLUMO_0556"), value);
  else if (active)
    out.append(eventText("PELLUMO_0555"), {.font = value.font, .foregroundColor = PLMColorPanel::activityColor()});
  else
    out.append("-", value);
  out.append("\n");

  // Requests.
  labelled("PELLUMO_0558");
  if (!requests.empty()) {
    for (const auto& r : requests) {
      const std::string method = !r->requestMethods.empty() ? r->requestMethods.front() : "";
      const std::string url = !r->absoluteURLs.empty() ? r->absoluteURLs.front() : "";
      if (method.empty() || url.empty()) continue;
      out.append("\n");
      auto mark = PLMRequestInfo::markStringFromHTTPMethod(method);
      out.append(mark ? *mark + "  " : kMarker, marker);
      out.append(url, line);
    }
  } else if (info.releaseTimestamp == 0) {
    out.append("-", value);
  } else if (info.requestCount < 1) {
    out.append(eventText("PELLUMO_0557"), value);
  } else {
    out.append(std::to_string(info.requestCount), value);
  }
  out.append("\n");

  // Description: a rewrite's second line (what it matched) leads.
  labelled("PELLUMO_0554");
  if (info.engineDescription) {
    out.append(" ", value);
    auto lines = plm_split(*info.engineDescription, "\n");
    if (info.engineType == 1 && lines.size() >= 2) std::swap(lines[0], lines[1]);
    for (const auto& l : lines) {
      out.append("\n");
      out.append(kMarker, marker);
      out.append(l, line);
    }
  } else {
    out.append(eventText("PELLUMO_0557"), value);
  }
  out.append("\n");

  // Log.
  labelled("PELLUMO_0563");
  const auto messages = logMessages(info.engineLogs.value_or(""), true);
  if (logVisible) {
    out.append(messages.empty() ? eventText("PELLUMO_0557") : " ", value);
    for (const auto& m : messages) {
      out.append("\n");
      out.append(kMarker, marker);
      out.append(m, line);
    }
  } else {
    out.append(messages.empty() ? eventText("PELLUMO_0557") : std::to_string(messages.size()), value);
  }
  return out;
}

bool matches(const PLMJSEngineInfo& r, int32_t engineType, const std::optional<std::string>& query,
             const std::string& runningWord) {
  if (!r.engineIdentifier || !r.createdDate || r.engineType != engineType) return false;
  const std::optional<std::string> q = query ? std::optional<std::string>(plm_trimBlanks(*query)) : std::nullopt;
  return !q || q->empty() || (r.releaseTimestamp == 0 && *q == runningWord) ||
         (r.engineTag && r.engineTag->find(*q) != std::string::npos) ||
         (r.engineDescription && r.engineDescription->find(*q) != std::string::npos);
}

}  // namespace PLMEventRecords
