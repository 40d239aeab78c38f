#include <gtest/gtest.h>

#include "platform/PLMStrings.h"

// ASCII takes the short road; other scripts map by Unicode rules (ß widens to SS).
TEST(PLMCaseMapping, UpperAndLowerCase) {
  struct Row {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Row rows[] = {
      {"domain-suffix,Test", "DOMAIN-SUFFIX,TEST", "domain-suffix,test"},
      {"", "", ""},
      {"straße", "STRASSE", "straße"},
      {"Ärger ÖL", "ÄRGER ÖL", "ärger öl"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(plm_uppercase(r.text), r.upper) << r.text;
    EXPECT_EQ(plm_lowercase(r.text), r.lower) << r.text;
  }
}
