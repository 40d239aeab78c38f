#include "rewrite/PLMRewriteManager.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

namespace {

// The rules of the configuration in its order: the very entries the manager holds,
// so a rule this pool switches off is off for every holder.
PLMRewriteManager::Rewrites configuredRewrites() {
  auto entries = PLMConfigurationManager::sharedManager().rules().rewrites();
  return entries ? *entries : PLMRewriteManager::Rewrites();
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time guard of one pattern evaluation. The clock is read on every 500th progress
// report only; ICU reports from inside a long match as well as between start
// positions, so a runaway backtrack is stopped too.
class TimeGuard {
 public:
  TimeGuard() : start_(monotonicSeconds()) {}

  PLMRegularExpression::Progress progress() {
    return [this] {
      if (++reports_ < 500) return true;
      reports_ = 0;
      double now = monotonicSeconds();
      if (now - start_ > PLMRewriteManager::timeLimit()) {
        elapsed_ = now - start_;
        return false;
      }
      return true;
    };
  }
  double elapsed() const { return elapsed_; }

 private:
  double start_;
  uint32_t reports_ = 0;
  double elapsed_ = 0;
};

// One guarded search; `elapsed` is set when the guard stopped it.
std::optional<PLMRegularExpression::Match> guardedFirstMatch(const PLMRegularExpression& re, std::string_view text,
                                                             std::optional<double>* elapsed) {
  TimeGuard guard;
  bool stopped = false;
  auto match = re.firstMatch(text, guard.progress(), &stopped);
  if (stopped) *elapsed = guard.elapsed();
  return match;
}

void disableSlowRule(const PLMRewrite& rewrite, const char* matcher, double elapsed, const std::string& pattern) {
  rewrite.setEnabled(false);
  std::string message = fmt::format(
      "PLEASE OPTIMIZE YOUR REWRITE URL REGEX. Single {} breaks after {:.3f}s. This rewrite rule has been "
      "temporarily disabled. ({})",
      matcher, elapsed, pattern);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierWarning, PLMLanguageManager::text("PELLUMO_0647"),
                                           message);
  PLMLogError("[PLMRewriteManager] {}", message);
}

}  // namespace

double PLMRewriteManager::timeLimit() {
  // The limit has always been the single-precision 0.18.
  return static_cast<double>(0.18f);
}

PLMRewriteManager& PLMRewriteManager::sharedManager() {
  static PLMRewriteManager* manager = new PLMRewriteManager();
  return *manager;
}

PLMRewriteManager::PLMRewriteManager()
    : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.rewrite-manager.rewrite-manager-queue",
                                      PLMQos::UserInitiated)),
      forwardRewrites_(std::make_shared<const Rewrites>()),
      backwardRewrites_(std::make_shared<const Rewrites>()) {
  // The shared defaults' mode; 1 (proxy) is stored when none is.
  outboundMode_ = PLMConfigurationManager::sharedManager().outboundMode();
  rewriteEnabled_ = PLMUserDefaults::group()->boolForKey(kPLMSettingsRewriteEnabled);
  loadRewritesToPool();
}

void PLMRewriteManager::loadRewritesToPool() {
  Rewrites forward, backward;
  int64_t scripts = 0;
  for (auto& rewrite : configuredRewrites()) {
    if (!rewrite) continue;
    if (PLMRewrite::isScriptAction(rewrite->action())) scripts++;
    (rewrite->isForwardRewrite() ? forward : backward).push_back(rewrite);
  }
  size_t total = forward.size() + backward.size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forwardRewrites_ = std::make_shared<const Rewrites>(std::move(forward));
    backwardRewrites_ = std::make_shared<const Rewrites>(std::move(backward));
  }
  PLMLogInfo("[PLMRewriteManager] Loaded {} active rewrites(script related rewrites - {}).", total, scripts);
}

void PLMRewriteManager::reloadRewritePoolWithCompletionHandler(std::function<void(bool)> handler) {
  queue_->async([this, handler = std::move(handler)] {
    compiled_.clear();
    loadRewritesToPool();
    if (handler) handler(true);
  });
}

void PLMRewriteManager::enableRewrite(bool enabled) {
  queue_->async([this, enabled] { setRewriteEnabled(enabled); });
}

void PLMRewriteManager::updateOutboundMode(uint64_t mode, std::function<void(bool)> handler) {
  queue_->async([this, mode, handler = std::move(handler)] {
    setOutboundMode(mode);
    if (handler) handler(true);
  });
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::forwardRewriteForURLString(
    std::optional<std::string_view> URLString, std::string_view headerString) {
  const std::string text(headerString);
  return rewriteForURLString(URLString, std::span(&text, 1), true);
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::backwardRewriteForURLString(
    std::optional<std::string_view> URLString, std::string_view headerString) {
  const std::string text(headerString);
  return rewriteForURLString(URLString, std::span(&text, 1), false);
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::forwardRewriteForURLString(
    std::optional<std::string_view> URLString, std::span<const std::string> headerTexts) {
  return rewriteForURLString(URLString, headerTexts, true);
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::backwardRewriteForURLString(
    std::optional<std::string_view> URLString, std::span<const std::string> headerTexts) {
  return rewriteForURLString(URLString, headerTexts, false);
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::rewriteForURLString(std::optional<std::string_view> URLString,
                                                                         std::span<const std::string> headerTexts,
                                                                         bool forward) {
  if (!URLString) return nullptr;
  return queue_->syncValue([&] {
    if (!rewriteEnabled()) return std::shared_ptr<const PLMRewrite>();
    auto rules = list(forward);
    if (!rules->empty())
      PLMLogDebug("[PLMRewriteManager] Regex evaluate URL ({}) {}", forward ? "REQ" : "RSP", *URLString);
    return lookup(*rules, *URLString, headerTexts, forward);
  });
}

std::shared_ptr<const PLMRewrite> PLMRewriteManager::lookup(const Rewrites& list, std::string_view URLString,
                                                            std::span<const std::string> headerTexts, bool forward) {
  const bool anyHeader =
      std::any_of(headerTexts.begin(), headerTexts.end(), [](const std::string& text) { return !text.empty(); });
  for (const auto& rewrite : list) {
    if (!rewrite->enabled()) continue;
    auto urlRegex = compiled(rewrite->referenceURLRegx());
    if (!urlRegex) continue;
    std::optional<double> elapsed;
    auto match = guardedFirstMatch(*urlRegex, URLString, &elapsed);
    if (elapsed) {
      disableSlowRule(*rewrite, "regex matcher", *elapsed, rewrite->referenceURLRegx());
      continue;
    }
    if (!match) continue;

    const auto& headerPattern = rewrite->referenceHeaderRegx();
    if (anyHeader && headerPattern && !headerPattern->empty()) {
      auto headerRegex = compiled(*headerPattern);
      if (!headerRegex) continue;
      bool headerMatch = false, slow = false;
      for (const auto& text : headerTexts) {
        if (text.empty()) continue;
        headerMatch = guardedFirstMatch(*headerRegex, text, &elapsed).has_value();
        if (elapsed) {
          disableSlowRule(*rewrite, "header regex matcher", *elapsed, *headerPattern);
          slow = true;
          break;
        }
        if (headerMatch) break;
      }
      if (slow || !headerMatch) continue;
    }

    uint64_t action = rewrite->action();
    if (forward && (action == kPLMRewriteActionRedirect302 || action == kPLMRewriteActionRedirect307)) {
      // A redirect to the very same URL would loop: nothing applies to this request.
      TimeGuard guard;
      bool stopped = false;
      auto target =
          urlRegex->replacingMatches(URLString, rewrite->replacement().value_or(""), guard.progress(), &stopped);
      if (stopped) {
        disableSlowRule(*rewrite, "regex matcher", guard.elapsed(), rewrite->referenceURLRegx());
        continue;
      }
      if (target && *target == URLString) return nullptr;
    }
    return rewrite;
  }
  return nullptr;
}

std::shared_ptr<const PLMRegularExpression> PLMRewriteManager::compiled(const std::string& pattern) {
  if (auto it = compiled_.find(pattern); it != compiled_.end()) return it->second;
  auto regex = PLMRegularExpression::compile(pattern);
  // One that does not compile is not kept: it is simply tried again.
  if (regex) compiled_.emplace(pattern, regex);
  return regex;
}

bool PLMRewriteManager::rewriteEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rewriteEnabled_;
}

void PLMRewriteManager::setRewriteEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  rewriteEnabled_ = enabled;
}

std::shared_ptr<const PLMRewriteManager::Rewrites> PLMRewriteManager::list(bool forward) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forward ? forwardRewrites_ : backwardRewrites_;
}

PLMRewriteManager::Rewrites PLMRewriteManager::forwardRewrites() const {
  return *list(true);
}

void PLMRewriteManager::setForwardRewrites(Rewrites rewrites) {
  auto snapshot = std::make_shared<const Rewrites>(std::move(rewrites));
  std::lock_guard<std::mutex> lock(mutex_);
  forwardRewrites_ = std::move(snapshot);
}

PLMRewriteManager::Rewrites PLMRewriteManager::backwardRewrites() const {
  return *list(false);
}

void PLMRewriteManager::setBackwardRewrites(Rewrites rewrites) {
  auto snapshot = std::make_shared<const Rewrites>(std::move(rewrites));
  std::lock_guard<std::mutex> lock(mutex_);
  backwardRewrites_ = std::move(snapshot);
}

uint64_t PLMRewriteManager::outboundMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outboundMode_;
}

void PLMRewriteManager::setOutboundMode(uint64_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  outboundMode_ = mode;
}
