#include "outbound/ssr/PLMSSRUser.h"

#include "outbound/ssr/PLMSSRProtocolParam.h"
#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

bool PLMSSRUser::choose(const std::optional<std::string>& param, const PLMData& shadowsocksKey,
                        PasswordKey passwordKey) {
  if (chosen_) return true;
  if (auto user = PLMSSRProtocolParam::parse(param)) {
    plm::writeLE32(identifier_, user->userIdentifier);
    key_ = passwordKey(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(user->password.data()), user->password.size()));
  } else {
    if (!PLMSSRUtilities::randBytes(identifier_)) return false;
    key_ = shadowsocksKey;
  }
  chosen_ = true;
  return true;
}

PLMData PLMSSRUser::numberedKey(uint32_t number) const {
  PLMData key = key_;
  key.resize(key.size() + 4);
  plm::writeLE32(key.data() + key.size() - 4, number);
  return key;
}
