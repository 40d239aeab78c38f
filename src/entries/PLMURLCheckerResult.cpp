#include "entries/PLMURLCheckerResult.h"

#include <cmath>
#include <limits>

PLM_REGISTER_ARCHIVABLE(PLMURLCheckerResult)

namespace {

int32_t milliseconds(double from, double to) {
  const double difference = (to - from) * 1000;
  if (!(difference > 0)) return -1;
  if (difference >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(difference));
}

}  // namespace

std::shared_ptr<PLMURLCheckerResult> PLMURLCheckerResult::initWithServerTag(const Text& serverTag) {
  return initWithServerTag(serverTag, PLMDate::now().secondsSinceReferenceDate);
}

std::shared_ptr<PLMURLCheckerResult> PLMURLCheckerResult::initWithServerTag(const Text& serverTag, double birthTime) {
  auto result = std::make_shared<PLMURLCheckerResult>();
  result->serverTag_ = serverTag;
  result->birthTime_ = birthTime;
  return result;
}

int32_t PLMURLCheckerResult::connectMilliseconds() const {
  return milliseconds(connectingTime_, connectedTime_);
}

int32_t PLMURLCheckerResult::latencyMilliseconds() const {
  return milliseconds(writeTime_, readTime_);
}

void PLMURLCheckerResult::encodeWithCoder(PLMCoder& coder) const {
  if (serverTag_) coder.encodeObject("serverTag", *serverTag_);
  if (targetURLString_) coder.encodeObject("targetURLString", *targetURLString_);
  if (relayAddress_) coder.encodeObject("relayAddress", *relayAddress_);
  coder.encodeInteger("relayPort", relayPort_);
  coder.encodeDouble("birthTime", birthTime_);
  coder.encodeDouble("connectingTime", connectingTime_);
  coder.encodeDouble("connectedTime", connectedTime_);
  coder.encodeDouble("writeTime", writeTime_);
  coder.encodeDouble("readTime", readTime_);
}

std::shared_ptr<PLMURLCheckerResult> PLMURLCheckerResult::initWithCoder(const PLMCoder& coder) {
  auto result = std::make_shared<PLMURLCheckerResult>();
  result->serverTag_ = coder.decodeString("serverTag");
  result->targetURLString_ = coder.decodeString("targetURLString");
  result->relayAddress_ = coder.decodeString("relayAddress");
  result->relayPort_ = static_cast<int32_t>(coder.decodeInteger("relayPort"));
  result->birthTime_ = coder.decodeDouble("birthTime");
  result->connectingTime_ = coder.decodeDouble("connectingTime");
  result->connectedTime_ = coder.decodeDouble("connectedTime");
  result->writeTime_ = coder.decodeDouble("writeTime");
  result->readTime_ = coder.decodeDouble("readTime");
  return result;
}
