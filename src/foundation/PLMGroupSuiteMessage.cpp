#include "foundation/PLMGroupSuiteMessage.h"

#include "foundation/PLMSmallRecords.h"

void PLMGroupSuiteMessage::encodeWithCoder(PLMCoder& coder) const {
  coder.encodeUnsigned("type", type_);
  if (message_) coder.encodeObject("message", PLMValue(*message_));
}

std::shared_ptr<PLMGroupSuiteMessage> PLMGroupSuiteMessage::initWithCoder(const PLMCoder& coder) {
  auto m = std::make_shared<PLMGroupSuiteMessage>();
  m->type_ = coder.decodeUnsigned("type");
  auto& payload = coder.decodeObject("message");
  if (payload.dictionary())
    m->message_ = *payload.dictionary();
  else if (!payload.isNull())
    return nullptr;  // a message that is not a dictionary is malformed
  return m;
}

std::optional<PLMValue> PLMFoundation::unarchiveObjectWithData(const PLMData& data) {
  plm_registerFoundationArchivables();
  return PLMArchiver::unarchiveObjectWithData(data);
}

std::shared_ptr<const PLMGroupSuiteMessage> PLMFoundation::unarchiveMessage(const PLMData& data) {
  auto v = unarchiveObjectWithData(data);
  return v ? v->objectAs<PLMGroupSuiteMessage>() : nullptr;
}
