#include "platform/PLMUserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "PLMTestSupport.h"
#include "platform/PLMKeychain.h"
#include "platform/PLMProcessInfo.h"

using namespace std::chrono_literals;
using plm::test::binaryPath;
using plm::test::runCommand;

class PLMUserDefaultsTest : public plm::test::HomeTest {};

TEST_F(PLMUserDefaultsTest, TypedValuesRoundTripAndAbsentKeysReadAsZero) {
  auto d = PLMUserDefaults::group();
  EXPECT_FALSE(d->boolForKey("kPLMDNSHijack"));
  EXPECT_EQ(d->integerForKey("kPLMSSProxyPort"), 0);
  EXPECT_FALSE(d->stringForKey("kPLMSSProxyPassword").has_value());
  d->setBool("kPLMDNSHijack", true);
  d->setInteger("kPLMSSProxyPort", 8388);
  d->setObject("kPLMPolicyMap", PLMDictionary{{"Proxy", PLMValue("A")}});
  EXPECT_TRUE(d->boolForKey("kPLMDNSHijack"));
  EXPECT_EQ(d->integerForKey("kPLMSSProxyPort"), 8388);
  EXPECT_EQ((*d->dictionaryForKey("kPLMPolicyMap"))["Proxy"].stringValue(), "A");
  d->removeObjectForKey("kPLMDNSHijack");
  EXPECT_FALSE(d->hasValueForKey("kPLMDNSHijack"));
}

TEST_F(PLMUserDefaultsTest, RegisteredValuesAnswerOnlyWhileNothingIsStored) {
  auto d = PLMUserDefaults::group();
  d->registerDefaults({{"kPLMHTTPProxyPort", PLMValue(8899)}});
  EXPECT_EQ(d->integerForKey("kPLMHTTPProxyPort"), 8899);
  EXPECT_FALSE(d->hasValueForKey("kPLMHTTPProxyPort"));
  d->setInteger("kPLMHTTPProxyPort", 1080);
  EXPECT_EQ(d->integerForKey("kPLMHTTPProxyPort"), 1080);
}

TEST_F(PLMUserDefaultsTest, GroupFolderAndFileArePrivate) {
  auto d = PLMUserDefaults::group();
  d->setBool("kPLMVPNAlwaysOn", true);
  struct stat st;
  ASSERT_EQ(stat(d->filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(PLMProcessInfo::groupContainerDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PLMUserDefaultsTest, TwoProcessesWritingAtOnceLoseNoKey) {
  std::string helper = binaryPath("plm-platform-helper");
  // Each writer waits for the other's first key before it goes on, so the two rewrite
  // the suite file at the same time throughout, and at the end for the other's last.
  const int keys = 300;
  const std::string count = std::to_string(keys);
  std::string cmd = "'" + helper + "' defaults-write a " + count + " b & a=$!; '" + helper + "' defaults-write b " +
                    count + " a & b=$!; wait $a && wait $b";
  std::string out;
  ASSERT_EQ(runCommand(cmd + " 2>&1", &out), 0) << out;
  auto all = PLMUserDefaults::group()->dictionaryRepresentation();
  int found = 0;
  for (int i = 0; i < keys; i++) {
    found += all.count("a" + std::to_string(i)) + all.count("b" + std::to_string(i));
  }
  EXPECT_EQ(found, 2 * keys);
}

TEST_F(PLMUserDefaultsTest, ChangeByAnotherProcessReachesObserver) {
  auto d = PLMUserDefaults::group();
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.observer");
  PLMSemaphore seen;
  std::string value;
  auto token = d->addObserver("kPLMOutboundMode", q, [&](const std::string&, const PLMValue& v) {
    value = v.stringValue();
    seen.signal();
  });
  ASSERT_EQ(runCommand("'" + binaryPath("plm-platform-helper") + "' defaults-set kPLMOutboundMode 2"), 0);
  ASSERT_TRUE(seen.wait(5s));
  EXPECT_EQ(value, "2");
  EXPECT_EQ(d->integerForKey("kPLMOutboundMode"), 2);
  d->removeObserver(token);
  q->sync([] {});
}

int openInotifyInstances() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:inotify") count++;
  return count;
}

// An observed suite watches its folder. A test program takes a new home per test: the
// suites of a finished home are let go and their watches closed, or a program of a few
// dozen tests (a few running at once) ran out of the user's 128 and file watches
// elsewhere failed.
TEST_F(PLMUserDefaultsTest, SuitesOfAFormerHomeAreReleasedWithTheirWatch) {
  const int before = openInotifyInstances();
  std::weak_ptr<PLMUserDefaults> weak;
  {
    auto d = PLMUserDefaults::group();
    weak = d;
    const uint64_t token = d->addObserver("kPLMOutboundMode", PLMDispatchQueue::main(), [](auto&, auto&) {});
    ASSERT_GT(openInotifyInstances(), before);
    d->removeObserver(token);
  }
  PLMUserDefaults::releaseSuitesUnder(home_->path() + "/elsewhere");
  EXPECT_FALSE(weak.expired()) << "a suite of another folder was let go";
  PLMUserDefaults::releaseSuitesUnder(home_->path());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(openInotifyInstances(), before);
  // Asked for again, the suite is a new one that reads the same file.
  ASSERT_TRUE(PLMUserDefaults::group()->setInteger("kPLMOutboundMode", 3));
  PLMUserDefaults::releaseSuitesUnder(home_->path());
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey("kPLMOutboundMode"), 3);
}

TEST_F(PLMUserDefaultsTest, StandardDefaultsAreSeparateFromTheGroup) {
  PLMUserDefaults::standard()->setInteger("kPLMUpdateInterval", -1);
  EXPECT_FALSE(PLMUserDefaults::group()->hasValueForKey("kPLMUpdateInterval"));
  EXPECT_EQ(PLMUserDefaults::standard()->integerForKey("kPLMUpdateInterval"), -1);
}

TEST_F(PLMUserDefaultsTest, KeychainItemsAreKeptPerServiceInAPrivateFile) {
  EXPECT_FALSE(PLMKeychain::select("DeviceID", "com.ambrelio.pellumo"));
  EXPECT_FALSE(PLMKeychain::update(plm_data("x"), "DeviceID", "com.ambrelio.pellumo"));
  ASSERT_TRUE(PLMKeychain::insert(plm_data("abc"), "DeviceID", "com.ambrelio.pellumo"));
  ASSERT_TRUE(PLMKeychain::insert(plm_data("def"), "DeviceID", "com.ambrelio.pellumo"));
  EXPECT_EQ(plm_string(*PLMKeychain::select("DeviceID", "com.ambrelio.pellumo")), "def");
  EXPECT_FALSE(PLMKeychain::select("DeviceID", "other"));
  struct stat st;
  ASSERT_EQ(stat(PLMKeychain::storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(PLMKeychain::remove("DeviceID", "com.ambrelio.pellumo"));
  EXPECT_FALSE(PLMKeychain::remove("DeviceID", "com.ambrelio.pellumo"));
}
