#include "platform/PLMAddressText.h"

bool plm_isIPv4Address(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      if (value > 255) return false;
      i++;
    }
    size_t digits = i - start;
    if (digits == 0 || digits > 3) return false;
    if (digits > 1 && text[start] == '0') return false;
    parts++;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    i++;
  }
  return parts == 4;
}
