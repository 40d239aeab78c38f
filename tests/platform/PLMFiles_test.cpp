#include "platform/PLMFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PLMTestSupport.h"
#include "platform/PLMMappedFile.h"
#include "platform/PLMPlistFileStore.h"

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

// A mapping shows the bytes the file had when mapped: appended ones are not in it, and
// a removed file stays readable. An empty file maps to no bytes; what is no regular file
// maps to nothing, with the reason.
TEST_F(PLMFilesTest, AMappingHoldsTheFileAsMapped) {
  const std::string p = home_->path() + "/grows.log";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(p, std::string_view("line 1\nline 2\n")));
  auto mapped = PLMMappedFile::map(p);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->bytes(), "line 1\nline 2\n");
  {
    std::FILE* f = std::fopen(p.c_str(), "a");
    ASSERT_TRUE(f);
    std::fputs("line 3\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(mapped->bytes(), "line 1\nline 2\n");
  ASSERT_TRUE(PLMFiles::removeItem(p));
  EXPECT_EQ(mapped->bytes(), "line 1\nline 2\n");

  const std::string empty = home_->path() + "/empty.log";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(empty, std::string_view("")));
  auto none = PLMMappedFile::map(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->bytes().empty());

  for (const std::string& bad : {home_->path() + "/missing.log", home_->path()}) {
    PLMError error;
    EXPECT_FALSE(PLMMappedFile::map(bad, &error)) << bad;
    EXPECT_EQ(error.domain, kPLMPOSIXErrorDomain) << bad;
    EXPECT_NE(error.message.find(bad), std::string::npos) << error.message;
  }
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

// Files of a received folder: a link is never followed (it may name a key), a pipe is
// refused without waiting on it, and a file is read in blocks only up to the limit: a
// sparse file claiming a terabyte is refused, not allocated.
TEST_F(PLMFilesTest, ReceivedFilesAreRegularFilesWithinTheLimit) {
  const std::string dir = home_->path();
  ASSERT_TRUE(PLMFiles::writeFile(dir + "/secret", "key", 3));
  ASSERT_TRUE(PLMFiles::writeFile(dir + "/plain", "hello", 5));
  ASSERT_EQ(::symlink((dir + "/secret").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::truncate((dir + "/plain").c_str(), 5), 0);
  {
    const int fd = ::open((dir + "/sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);
  }
  PLMError error;
  EXPECT_EQ(PLMFiles::readReceivedFile(dir + "/plain", 5), plm_data("hello"));
  EXPECT_FALSE(PLMFiles::readReceivedFile(dir + "/link", 100, &error));
  EXPECT_EQ(error.code, ELOOP);
  EXPECT_FALSE(PLMFiles::readReceivedFile(dir + "/pipe", 100, &error));
  EXPECT_EQ(error.code, ENOTSUP);
  EXPECT_FALSE(PLMFiles::readReceivedFile(dir + "/plain", 4, &error));
  EXPECT_EQ(error.code, EFBIG);
  EXPECT_FALSE(PLMFiles::readReceivedFile(dir + "/sparse", 1 << 20, &error));
  EXPECT_EQ(error.code, EFBIG);
  // A copy spends one budget over its files; what a refused copy wrote is gone.
  uint64_t budget = 8;
  EXPECT_TRUE(PLMFiles::copyReceivedFile(dir + "/plain", dir + "/copy", 0600, budget));
  EXPECT_EQ(budget, 3u);
  EXPECT_EQ(PLMFiles::readFile(dir + "/copy"), plm_data("hello"));
  EXPECT_FALSE(PLMFiles::copyReceivedFile(dir + "/plain", dir + "/copy2", 0600, budget, &error));
  EXPECT_EQ(error.code, EFBIG);
  EXPECT_FALSE(PLMFiles::exists(dir + "/copy2"));
  EXPECT_FALSE(PLMFiles::copyReceivedFile(dir + "/link", dir + "/copy3", 0600, budget, &error));
  EXPECT_EQ(error.code, ELOOP);
  EXPECT_FALSE(PLMFiles::exists(dir + "/copy3"));
  EXPECT_TRUE(PLMFiles::isRealDirectory(dir));
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/dirlink").c_str()), 0);
  EXPECT_FALSE(PLMFiles::isRealDirectory(dir + "/dirlink"));
}

// The stores' lock file: a link planted in its place is never followed (the root engine
// would create files where it points), and a lock file of another user is refused.
TEST_F(PLMFilesTest, AStoresLockFileIsNeverALinkNorAnotherUsers) {
  const std::string dir = home_->path();
  const std::string elsewhere = dir + "/elsewhere";
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir + "/linked.plist.lock").c_str()), 0);
  PLMPlistFileStore linked(dir + "/linked.plist");
  PLMError error;
  EXPECT_FALSE(linked.update([](PLMDictionary& d) { d["k"] = PLMValue(1); }, &error));
  EXPECT_FALSE(error.message.empty());
  EXPECT_FALSE(PLMFiles::exists(elsewhere));
  EXPECT_TRUE(linked.snapshot().empty());

  PLMPlistFileStore own(dir + "/own.plist");
  ASSERT_TRUE(own.update([](PLMDictionary& d) { d["k"] = PLMValue(1); }));
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/own.plist.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  if (::geteuid() == 0) {
    // Another user's lock file (the tests run as root, who can make one).
    ASSERT_EQ(::chown((dir + "/own.plist.lock").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(own.update([](PLMDictionary& d) { d["k"] = PLMValue(2); }, &error));
    EXPECT_EQ(own.valueForKey("k").integerValue(), 1);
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
