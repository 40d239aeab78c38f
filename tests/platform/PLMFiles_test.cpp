#include "platform/PLMFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PLMTestSupport.h"

class PLMFilesTest : public plm::test::HomeTest {};

TEST_F(PLMFilesTest, AtomicWriteReplacesWholeFileWithMode) {
  std::string p = home_->path() + "/f.txt";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(p, std::string_view("first"), 0600));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(p, std::string_view("2nd"), 0600));
  EXPECT_EQ(*PLMFiles::readText(p), "2nd");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto names = PLMFiles::listDirectory(home_->path());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u) << "no temporary file is left behind";
}

TEST_F(PLMFilesTest, FailedWriteIsReportedWithAnError) {
  PLMError error;
  EXPECT_FALSE(PLMFiles::writeFileAtomically(home_->path() + "/missing/dir/f", std::string_view("x"), 0644, &error));
  EXPECT_EQ(error.domain, kPLMPOSIXErrorDomain);
  EXPECT_NE(error.code, 0);
}

TEST_F(PLMFilesTest, CreationDatePrefersOurAttribute) {
  std::string p = home_->path() + "/db";
  ASSERT_TRUE(PLMFiles::writeFile(p, "x", 1));
  auto natural = PLMFiles::creationDate(p);
  ASSERT_TRUE(natural);
  EXPECT_NEAR(natural->unixSeconds(), PLMDate::now().unixSeconds(), 60);
  if (PLMFiles::setCreationDate(p, PLMDate::fromUnix(1000000000.25))) {
    EXPECT_NEAR(PLMFiles::creationDate(p)->unixSeconds(), 1000000000.25, 1e-3);
  }
}

TEST(PLMFilesPaths, SafeChildPathRefusesEscapes) {
  struct Case {
    const char* relative;
    bool ok;
  } cases[] = {
      {"a.js", true},  {"dir/a.js", true}, {"", false},   {"/etc/passwd", false}, {"../a", false}, {"a/../../b", false},
      {"a//b", false}, {"./a", false},     {"a/", false}, {"..", false},          {"a\0b", true},
  };
  for (auto& c : cases) {
    auto p = PLMFiles::safeChildPath("/base", c.relative);
    EXPECT_EQ(p.has_value(), c.ok) << c.relative;
    if (p) {
      EXPECT_EQ(p->rfind("/base/", 0), 0u);
    }
  }
  EXPECT_FALSE(PLMFiles::safeChildPath("/base", std::string_view("a\0b", 3)));
  EXPECT_FALSE(PLMFiles::isSafeFileName("a/b"));
  EXPECT_TRUE(PLMFiles::isSafeFileName("FILTER_LAN"));
}
