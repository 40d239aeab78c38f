#include "ui/kit/PLMLatencyText.h"

namespace {

constexpr const char* kFigureSpace = "\u2007";
constexpr const char* kFailed = "\u2715";

// Whole milliseconds behind as many figure spaces as a time under a second lacks digits.
std::string milliseconds(double seconds) {
  std::string out;
  for (double below : {1.0, 0.1, 0.01})
    if (seconds < below) out += kFigureSpace;
  return out + std::to_string(static_cast<int>(seconds * 1000));
}

}  // namespace

std::string PLMLatencyText::connectPart(double connectSeconds) {
  return connectSeconds > 0 ? milliseconds(connectSeconds) : kFailed;
}

std::string PLMLatencyText::responsePart(double connectSeconds, double responseSeconds) {
  if (connectSeconds > 0 && responseSeconds > 0) return milliseconds(responseSeconds) + " ms";
  // The place of the figures is held so the mark stands where "ms" would.
  return std::string(kFigureSpace) + kFigureSpace + kFigureSpace + kFigureSpace + kFigureSpace + "\u00A0" + kFailed;
}

std::string PLMLatencyText::text(double connectSeconds, double responseSeconds) {
  const bool connected = connectSeconds > 0;
  const std::string left = connected && responseSeconds <= 0 ? "" : connectPart(connectSeconds);
  return left + kSeparator + responsePart(connectSeconds, responseSeconds);
}
