// The icon caches against a loopback HTTP server: only 108 and 144 point squares are
// taken, a refused download is kept as refused, server images get their border.
#include "hub/PLMImageCache.h"

#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "foundation/PLMFileManager.h"

namespace plm::test {
namespace {

class ImageCacheTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
    served_ = home_->path() + "/served";
    ASSERT_TRUE(PLMFiles::createDirectories(served_));
    cache_ = PLMImageCache::create(PLMConfigurationManager::sharedManager(),
                                   PLMDispatchQueue::serial("com.ambrelio.pellumo.test.image-download-queue"));
  }
  void TearDown() override {
    cache_.reset();
    server_.reset();
    HomeTest::TearDown();
  }
  void png(const std::string& path, int side, const std::string& border = "") {
    ASSERT_EQ(runCommand("python3 '" + fixturePath("fixtures/write-png.py") + "' '" + path + "' " +
                         std::to_string(side) + " " + std::to_string(side) + " " + border),
              0);
  }
  void serve() {
    port_ = freePort();
    log_ = home_->path() + "/requests.log";
    server_ = std::make_unique<Peer>("cd '" + served_ + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                                     std::to_string(port_) + " >'" + log_ + "' 2>&1");
    ASSERT_TRUE(waitForListener(port_, 20s));
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  int requestsFor(const std::string& name) const {
    std::string out;
    runCommand("grep -c 'GET /" + name + "' '" + log_ + "'", &out);
    return std::atoi(out.c_str());
  }
  PLMImageCache::Image server(const std::string& path) {
    Awaited<PLMImageCache::Image> done;
    cache_->getImageFromCacheForServerImagePath(path, [&](PLMImageCache::Image image) { done.set(image); });
    return done.wait().value_or(nullptr);
  }
  PLMImageCache::Image profile(const std::string& path) {
    Awaited<PLMImageCache::Image> done;
    cache_->getProfileImage(path, [&](PLMImageCache::Image image) { done.set(image); });
    return done.wait().value_or(nullptr);
  }

  std::string served_, log_;
  uint16_t port_ = 0;
  std::unique_ptr<Peer> server_;
  std::shared_ptr<PLMImageCache> cache_;
};

TEST_F(ImageCacheTest, OnlyIconSizesAreTakenAndARefusedDownloadStaysRefused) {
  // A one-pixel red frame: the existing edge is 1.
  png(served_ + "/108.png", 108, "1 ff0000ff");
  // A 144 icon with a transparent edge of 4 pixels: the border grows to a quarter of the rest.
  png(served_ + "/144.png", 144, "4 00000000");
  png(served_ + "/120.png", 120);
  serve();

  auto small = server(url("108.png"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 108u);
  EXPECT_EQ(small->format, "png");
  EXPECT_DOUBLE_EQ(small->border, double(int((108 - 2) * 0.25) - 1));
  EXPECT_EQ(cache_->imageForServerImagePath(url("108.png")), small);
  auto large = server(url("144.png"));
  ASSERT_TRUE(large);
  EXPECT_DOUBLE_EQ(large->border, double(int((144 - 8) * 0.25) - 4));

  EXPECT_FALSE(server(url("120.png")));
  EXPECT_FALSE(cache_->imageForServerImagePath(url("120.png")));
  EXPECT_TRUE(
      PLMFiles::exists(PLMFileManager::tempImagesDirectoryURL() + "/" + *PLMFileManager::MD5FromString(url("120.png"))))
      << "kept as refused";
  EXPECT_FALSE(server(url("120.png")));
  EXPECT_EQ(requestsFor("120.png"), 1) << "no second download";
  EXPECT_EQ(requestsFor("108.png"), 1);

  // A profile image of any size is taken, without a border.
  auto any = profile(url("120.png"));
  ASSERT_TRUE(any);
  EXPECT_EQ(any->width, 120u);
  EXPECT_DOUBLE_EQ(any->border, 0);
}

TEST_F(ImageCacheTest, LocalFilesSymbolsAndPolicyNames) {
  const std::string images = PLMFileManager::sharedImagesDirectoryURL();
  png(images + "/mine.png", 144);
  png(images + "/Home.PNG", 108);
  EXPECT_TRUE(server("mine.png"));
  EXPECT_FALSE(server("missing.png")) << "a missing local file is never downloaded";
  EXPECT_FALSE(server("../escape.png"));

  auto symbol = cache_->imageForPolicyImagePath("globe.system");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->symbolName, "globe");
  EXPECT_DOUBLE_EQ(symbol->border, 6);
  EXPECT_DOUBLE_EQ(cache_->imageForTaskImagePath("globe.system")->border, 15);
  EXPECT_FALSE(cache_->imageForProfileImage("globe.system"));

  Awaited<PLMImageCache::Image> named;
  cache_->getImageFromCacheForPolicyName("Home", [&](PLMImageCache::Image image) { named.set(image); });
  auto home = named.wait().value_or(nullptr);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->width, 108u);
  EXPECT_EQ(cache_->imageForPolicyName("Home"), home);
}

}  // namespace
}  // namespace plm::test
