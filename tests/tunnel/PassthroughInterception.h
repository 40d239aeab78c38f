#pragma once
// A test double of the inspection services: the parsers hand every byte through
// unchanged (no TLS is terminated) and there is no certificate authority. What the TCP
// stack relies on of the real services is kept: the live-parser set, the counts of
// running inspected parsers (at most 384 run, pressure above 128) and the queueing of
// inspecting parsers, whose bytes wait until they are activated. A parser made with
// holdsUntilEnd keeps the device's bytes until the device ends its direction, as the real
// one keeps the first pieces of a request head.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "tunnel/PLMTCPFlowParser.h"

namespace plm::test {

class PassthroughParser final : public PLMTCPFlowParser {
 public:
  PassthroughParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate, PLMTCPFlowParserOptions options, bool running,
                    bool holdsUntilEnd = false)
      : delegate_(std::move(delegate)),
        options_(std::move(options)),
        running_(running),
        holdsUntilEnd_(holdsUntilEnd) {}

  void parseRequest(PLMData data) override {
    if (queued()) return held_.push_back(std::move(data));
    if (holdsUntilEnd_) {
      untilEnd_.insert(untilEnd_.end(), data.begin(), data.end());
      if (auto d = delegate_.lock()) d->dataParserDidParsedRequest(*this, std::nullopt);
      return;
    }
    if (auto d = delegate_.lock()) d->dataParserDidParsedRequest(*this, std::move(data));
  }
  void endRequest() override {
    if (untilEnd_.empty()) return;
    PLMData held = std::move(untilEnd_);
    untilEnd_.clear();
    if (auto d = delegate_.lock()) d->dataParserDidParsedRequest(*this, std::move(held));
  }
  void parseResponse(PLMData data) override {
    if (auto d = delegate_.lock()) d->dataParserDidParsedResponse(*this, std::move(data));
  }
  void parseRewriteResponse(PLMData data) override { parseResponse(std::move(data)); }
  const std::string& identification() const override { return options_.identification; }
  const std::optional<std::string>& serverNameIndication() const override { return options_.serverNameIndication; }
  bool isRunningMitM() const override { return running_; }
  void activateQueuedProcess() override {
    if (!queued()) return;
    running_ = true;
    std::vector<PLMData> held;
    held.swap(held_);
    for (auto& data : held) parseRequest(std::move(data));
  }
  bool stillParsingResponse() const override { return stillParsingResponse_; }
  void setStillParsingResponse(bool value) override { stillParsingResponse_ = value; }
  bool answerOwed() const override { return owesAnswer; }
  bool hasCallbackHTTPResponsePendingData() const override { return false; }
  void continueHandleForCallbackHTTPResponsePendingData() override {}
  uint64_t SSLLeftSideWriteInBufferLeftLength() const override { return 0; }
  uint64_t tlsStateOptions() const override { return 0; }
  void setDelegate(std::weak_ptr<PLMTCPFlowParserDelegate> delegate) override { delegate_ = std::move(delegate); }

  // What answerOwed() tells the stack.
  bool owesAnswer = false;

 private:
  bool queued() const { return options_.serverNameIndication && !running_; }

  std::weak_ptr<PLMTCPFlowParserDelegate> delegate_;
  PLMTCPFlowParserOptions options_;
  bool running_;
  bool holdsUntilEnd_;
  bool stillParsingResponse_ = false;
  std::vector<PLMData> held_;
  PLMData untilEnd_;
};

class PassthroughInterception : public PLMTCPStackMitM {
 public:
  static constexpr uint64_t kMaxRunningMitM = 384;
  static constexpr uint64_t kMitMPressureAbove = 128;

  std::shared_ptr<PLMTCPFlowParser> makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate, PLMDispatchQueuePtr,
                                               PLMTCPFlowParserOptions options) override {
    const bool running = options.serverNameIndication && canHandleNewMitMConnections();
    return std::make_shared<PassthroughParser>(std::move(delegate), std::move(options), running, holdsUntilEnd);
  }
  void markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) override {
    if (!parser) return;
    std::lock_guard lock(mutex_);
    if (active)
      live_.insert(parser);
    else
      live_.erase(parser);
  }
  bool canHandleNewMitMConnections() override { return runningMitM() < kMaxRunningMitM; }
  bool underMitMPressure() override { return runningMitM() > kMitMPressureAbove; }
  // No authority is loaded: not installed, and trust left as the caller set it.
  void checkRootCertificateValidity(bool& trusted, bool& installed) override { installed = false; }
  bool reloadRootCA() override { return true; }

  bool holdsUntilEnd = false;  // for the parsers made from now on

  size_t liveParsers() const {
    std::lock_guard lock(mutex_);
    return live_.size();
  }
  uint64_t runningMitM() const {
    std::lock_guard lock(mutex_);
    uint64_t n = 0;
    for (const auto& parser : live_) n += parser->isRunningMitM() ? 1 : 0;
    return n;
  }

 private:
  // Shards on loops of their own share one inspection, as the engine's do.
  mutable std::mutex mutex_;
  std::set<std::shared_ptr<PLMTCPFlowParser>> live_;
};

}  // namespace plm::test
