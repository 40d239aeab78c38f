// The icon gallery from a file of the Profiles folder: parsing, refusals and the cache.
#include "hub/PLMGalleries.h"

#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"

namespace plm::test {
namespace {

class GalleriesTest : public HomeTest {
 protected:
  std::pair<std::optional<PLMError>, std::optional<PLMIconGallery>> fetch(const std::string& name,
                                                                          const std::string& text) {
    EXPECT_TRUE(PLMFiles::writeFileAtomically(PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/" + name,
                                              std::string_view(text)));
    Awaited<std::pair<std::optional<PLMError>, std::optional<PLMIconGallery>>> done;
    PLMGalleries::updateIconGalleryWithURL(PLMConfigurationManager::sharedManager(), name,
                                           [&](auto error, auto gallery) {
                                             done.set({error, gallery});
                                           });
    return done.wait().value_or(std::make_pair(PLMError("test", -1, "never completed"), std::nullopt));
  }
};

TEST_F(GalleriesTest, AnIconGalleryKeepsTheFirstIconOfAURLAndIsCached) {
  auto [error, gallery] = fetch("icons.json", R"({"name": "  Flags ", "icons": [
      {"name": "a", "url": "https://i.test/a.png"}, {"name": "b", "url": "https://i.test/a.png"},
      {"name": "c"}, {"name": "", "url": "https://i.test/e.png"}, 5, {"name": "d", "url": "https://i.test/d.png"}]})");
  ASSERT_FALSE(error) << error->message;
  ASSERT_TRUE(gallery);
  EXPECT_EQ(gallery->galleryName, "Flags");
  EXPECT_FALSE(gallery->galleryDescription);
  ASSERT_EQ(gallery->iconObjects.size(), 2u);
  EXPECT_EQ(gallery->iconObjects[0].name, "a");
  EXPECT_EQ(gallery->iconObjects[1].name, "d");
  auto cached = PLMGalleries::getCachedIconGalleryForURL("icons.json");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->iconObjects.size(), 2u);
  EXPECT_FALSE(PLMGalleries::getCachedIconGalleryForURL("other.json"));
}

TEST_F(GalleriesTest, AnswersThatAreNoObjectAreRefused) {
  auto [error, gallery] = fetch("array.json", "[1, 2]");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 14);
  EXPECT_EQ(error->message, "Invalid response");
  EXPECT_FALSE(gallery);
  EXPECT_FALSE(PLMGalleries::getCachedIconGalleryForURL("array.json")) << "nothing cached";
  std::tie(error, gallery) = fetch("empty.json", "");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Empty response");
  std::tie(error, gallery) = fetch("unnamed.json", R"({"description": "d", "icons": 3})");
  ASSERT_FALSE(error);
  EXPECT_EQ(gallery->galleryName, PLMLanguageManager::text("PELLUMO_0186"));
  EXPECT_EQ(gallery->galleryDescription, "d");
  EXPECT_TRUE(gallery->iconObjects.empty());
}

}  // namespace
}  // namespace plm::test
