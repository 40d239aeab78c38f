#pragma once
// String helpers shared by many subsystems: random texts, byte counts for people and
// the host-pattern wildcard match. Stateless; callable from any thread.
#include <cstdint>
#include <string>
#include <string_view>

// Characters drawn uniformly from [a-zA-Z0-9] (passwords, file names), with the
// system's cryptographic generator.
std::string plm_randomAlphanumericStringWithLength(size_t length);
// The same over [a-z0-9].
std::string plm_randomLowercaseAlphanumericStringWithLength(size_t length);

// "1023 B", "1.00 KB", "1.46 MB", "200 KB": 1024-based units up to PB, two decimals
// below 10, one below 100, none from 100 up.
std::string plm_stringFromByteCount(int64_t count);

// Whether the whole text matches the pattern: "*" any run (also none), "?" one
// character, "[set]" one character of a set ("^" first negates, "a-z" ranges in either
// order, "\" escapes inside), "\" escapes outside a set; everything else matches
// itself, letter case counting. Non-ASCII text or pattern, an unterminated set, a
// range ending in "]" and a trailing "\" never match.
bool plm_likeWildcard(std::string_view text, std::string_view pattern);
