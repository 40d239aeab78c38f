#include "tunnel/PLMPassthroughMitM.h"

#include <utility>
#include <vector>

namespace {

class PLMPassthroughParser final : public PLMTCPFlowParser {
 public:
  PLMPassthroughParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate, PLMTCPFlowParserOptions options, bool running)
      : delegate_(std::move(delegate)), options_(std::move(options)), running_(running) {}

  void parseRequest(PLMData data) override {
    if (queued()) return held_.push_back(std::move(data));
    if (auto d = delegate_.lock()) d->dataParserDidParsedRequest(*this, std::move(data));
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
  bool hasCallbackHTTPResponsePendingData() const override { return false; }
  void continueHandleForCallbackHTTPResponsePendingData() override {}
  uint64_t SSLLeftSideWriteInBufferLeftLength() const override { return 0; }
  uint64_t tlsStateOptions() const override { return 0; }
  void setDelegate(std::weak_ptr<PLMTCPFlowParserDelegate> delegate) override { delegate_ = std::move(delegate); }

 private:
  bool queued() const { return options_.serverNameIndication && !running_; }

  std::weak_ptr<PLMTCPFlowParserDelegate> delegate_;
  PLMTCPFlowParserOptions options_;
  bool running_;
  bool stillParsingResponse_ = false;
  std::vector<PLMData> held_;
};

}  // namespace

std::shared_ptr<PLMTCPFlowParser> PLMPassthroughMitM::makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                                                 PLMDispatchQueuePtr, PLMTCPFlowParserOptions options) {
  const bool running = options.serverNameIndication && canHandleNewMitMConnections();
  return std::make_shared<PLMPassthroughParser>(std::move(delegate), std::move(options), running);
}

void PLMPassthroughMitM::markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) {
  if (!parser) return;
  if (active)
    live_.insert(parser);
  else
    live_.erase(parser);
}

uint64_t PLMPassthroughMitM::runningMitM() const {
  uint64_t n = 0;
  for (const auto& parser : live_) n += parser->isRunningMitM() ? 1 : 0;
  return n;
}

bool PLMPassthroughMitM::canHandleNewMitMConnections() {
  return runningMitM() < kMaxRunningMitM;
}

bool PLMPassthroughMitM::underMitMPressure() {
  return runningMitM() > kMitMPressureAbove;
}

void PLMPassthroughMitM::checkRootCertificateValidity(bool& trusted, bool& installed) {
  // No authority is loaded: not installed, and trust left as the caller set it.
  installed = false;
}
