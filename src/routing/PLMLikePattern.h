#pragma once
// The LIKE operator of the filter database's connection (case_sensitive_like on, no
// ESCAPE), so that the in-memory index answers exactly what the SQL statement would:
// "%" matches any run of characters, "_" exactly one character, everything else one
// equal character. Characters are UTF-8 sequences read the way SQLite reads them
// (lenient: a malformed sequence reads as U+FFFD, a stray continuation byte as itself).
#include <string_view>

class PLMLikePattern {
 public:
  static bool matches(std::string_view subject, std::string_view pattern);

  // The longest run of ASCII literal bytes of the pattern; every subject the pattern
  // matches holds it as bytes (an ASCII character is read only from its own byte).
  // Empty when the pattern has no such run.
  static std::string_view requiredLiteral(std::string_view pattern);
};
