#include "ui/shell/PLMPageAddress.h"

#include <algorithm>
#include <cctype>

#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

std::string PLMPageAddress::path() {
  return PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "page-address");
}

std::optional<PLMPageAddress> PLMPageAddress::load() {
  auto text = PLMFiles::readText(path());
  if (!text) return std::nullopt;
  // "<port> <token>\n"
  const auto space = text->find(' ');
  if (space == std::string::npos) return std::nullopt;
  const auto port = plm_decimalDigits(text->substr(0, space), 5);
  std::string token = text->substr(space + 1);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!port || *port < 1 || *port > 65535 || token.size() != kTokenLength ||
      !std::all_of(token.begin(), token.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return PLMPageAddress{static_cast<uint16_t>(*port), std::move(token)};
}

PLMPageAddress PLMPageAddress::loadOrMake() {
  if (auto stored = load()) return *stored;
  return PLMPageAddress{0, plm_randomAlphanumericStringWithLength(kTokenLength)};
}

PLMPageAddress PLMPageAddress::servedOn(uint16_t servedPort) const {
  if (servedPort != 0 && servedPort == port) return *this;
  return PLMPageAddress{servedPort, plm_randomAlphanumericStringWithLength(kTokenLength)};
}

bool PLMPageAddress::save(PLMError* error) const {
  if (!PLMFiles::createDirectories(PLMProcessInfo::libraryDirectory(), 0700, error)) return false;
  return PLMFiles::writeFileAtomically(path(), std::to_string(port) + " " + token + "\n", 0600, error);
}
