#pragma once
// The latency text of a server or member row: the connect time, a thin separator, the
// response time. Figure spaces lead the numbers so that the rows' figures line up; a
// time that is not positive failed and shows "✕".
#include <string>

struct PLMLatencyText {
  // The separator between the two times: three-per-em space, "|", hair space.
  static constexpr const char* kSeparator = "\u2004|\u200A";

  // Times in seconds; the parts apart (the separator has a look of its own).
  static std::string connectPart(double connectSeconds);
  static std::string responsePart(double connectSeconds, double responseSeconds);
  // The whole text: connect part, separator, response part.
  static std::string text(double connectSeconds, double responseSeconds);
};
