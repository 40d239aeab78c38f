#pragma once
// Errors are values: a domain, an integer code and a message for the user.
#include <cstdint>
#include <string>
#include <utility>

struct PLMError {
  std::string domain;
  int64_t code = 0;
  std::string message;
  // The line of a text the error is about (counted from 1); 0: none, or the whole text.
  int64_t line = 0;

  PLMError() = default;
  PLMError(std::string d, int64_t c, std::string m) : domain(std::move(d)), code(c), message(std::move(m)) {}

  const std::string& localizedDescription() const { return message; }
  bool operator==(const PLMError&) const = default;
};

// Fills an optional error slot; a missing slot only loses the detail.
inline void plm_setError(PLMError* slot, std::string domain, int64_t code, std::string message) {
  if (slot) *slot = PLMError(std::move(domain), code, std::move(message));
}

// Domain of the Linux layer's own failures (errno-style codes).
inline constexpr const char* kPLMPOSIXErrorDomain = "NSPOSIXErrorDomain";
