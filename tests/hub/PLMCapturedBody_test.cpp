// Captured bodies past HTTP's own codings: LZ4 and LZMA made by the lz4 and xz tools,
// and the middle frame of GIF animations written by giflib's encoder, drawn over the
// frames before it as their disposal leaves the canvas.
#include "hub/PLMCapturedBody.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PLMTestSupport.h"

namespace plm::test {
namespace {

PLMData bytesOf(const std::string& text) {
  return PLMData(text.begin(), text.end());
}

std::string textOf(const std::optional<PLMData>& data) {
  return data ? std::string(data->begin(), data->end()) : "(none)";
}

// What a tool prints for `plain` on its input.
PLMData madeBy(const std::string& command, const std::string& plain) {
  std::string out;
  EXPECT_EQ(runCommand("printf %s '" + plain + "' | " + command, &out), 0) << command;
  return bytesOf(out);
}

PLMData cut(PLMData data, size_t bytes) {
  data.resize(data.size() - bytes);
  return data;
}

TEST(CapturedBodyTest, LZ4AndLZMAFromTheirTools) {
  PLM_REQUIRE_PROGRAM("lz4");
  PLM_REQUIRE_PROGRAM("xz");
  const std::string plain = "captured body, captured body, captured body";
  const PLMData lz4 = madeBy("lz4 -q -c", plain);
  PLMData twoFrames = lz4;
  const PLMData second = madeBy("lz4 -q -c", "!");
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  const PLMData xz = madeBy("xz -q -c", plain);
  const PLMData lzmaAlone = madeBy("xz -q -c --format=lzma", plain);
  struct Case {
    const char* name;
    bool lzma;
    PLMData data;
    std::string expected;
  } cases[] = {
      {"lz4 frame", false, lz4, plain},
      {"two lz4 frames", false, twoFrames, plain + "!"},
      {"lz4 cut short", false, cut(lz4, 6), "(none)"},
      {"not lz4", false, bytesOf(plain), "(none)"},
      {"empty lz4", false, PLMData(), "(none)"},
      {"xz", true, xz, plain},
      {"legacy lzma", true, lzmaAlone, plain},
      {"xz cut short", true, cut(xz, 10), "(none)"},
      {"not lzma", true, bytesOf(plain), "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded =
        c.lzma ? PLMCapturedBody::lzmaDecoded(plm_bytes(c.data)) : PLMCapturedBody::lz4Decoded(plm_bytes(c.data));
    EXPECT_EQ(textOf(decoded), c.expected);
  }
  // Output past the limit is refused, not cut.
  EXPECT_EQ(PLMCapturedBody::lz4Decoded(plm_bytes(lz4), 10), std::nullopt);
  EXPECT_EQ(PLMCapturedBody::lzmaDecoded(plm_bytes(xz), 10), std::nullopt);
}

// A GIF frame for giflib's encoder: its rectangle, its pixels as colour letters
// (W R G B, "." the frame's transparent index) and what it leaves behind.
struct Frame {
  int left, top, width, height;
  std::string pixels;
  int disposal = DISPOSAL_UNSPECIFIED;
};

constexpr int kTransparent = 4;

int colorIndex(char c) {
  switch (c) {
    case 'W':
      return 0;
    case 'R':
      return 1;
    case 'G':
      return 2;
    case 'B':
      return 3;
    default:
      return kTransparent;
  }
}

int writeTo(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<PLMData*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

PLMData gifOf(int width, int height, const std::vector<Frame>& frames) {
  PLMData out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, writeTo, &error);
  EXPECT_NE(gif, nullptr);
  if (!gif) return out;
  EGifSetGifVersion(gif, true);
  const GifColorType colors[8] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(8, colors);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
  for (const Frame& f : frames) {
    GraphicsControlBlock control{f.disposal, false, 10, kTransparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr), GIF_OK);
    for (int y = 0; y < f.height; y++) {
      std::vector<GifPixelType> row;
      for (int x = 0; x < f.width; x++) row.push_back(GifPixelType(colorIndex(f.pixels[size_t(y * f.width + x)])));
      EXPECT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

// The picture as colour letters, "." for a transparent pixel, "?" for anything else.
std::string lettersOf(const PLMIconImage& image) {
  std::string letters;
  const auto pixels = image.rgbaPixels();
  for (size_t p = 0; p + 3 < pixels.size(); p += 4) {
    const uint8_t* c = &pixels[p];
    if (c[3] == 0)
      letters += '.';
    else if (c[0] == 255 && c[1] == 255 && c[2] == 255)
      letters += 'W';
    else if (c[0] == 255 && !c[1] && !c[2])
      letters += 'R';
    else if (!c[0] && c[1] == 255 && !c[2])
      letters += 'G';
    else if (!c[0] && !c[1] && c[2] == 255)
      letters += 'B';
    else
      letters += '?';
  }
  return letters;
}

TEST(CapturedBodyTest, GIFMiddleFrameDrawnOverTheFramesBefore) {
  const std::string red(16, 'R'), blue(16, 'B');
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::string expected;  // 4 x 4, row by row
  } cases[] = {
      {"three frames: the second over the first",
       {{0, 0, 4, 4, red}, {1, 1, 2, 2, "GGGG"}, {0, 0, 4, 4, blue}},
       "RRRR"
       "RGGR"
       "RGGR"
       "RRRR"},
      {"first frame disposed to the background",
       {{0, 0, 4, 4, red, DISPOSE_BACKGROUND}, {1, 1, 2, 2, "GGGG"}, {0, 0, 4, 4, blue}},
       "...."
       ".GG."
       ".GG."
       "...."},
      {"transparent pixels show the frame beneath",
       {{0, 0, 4, 4, red}, {0, 0, 4, 4, "GGGG............"}, {0, 0, 4, 4, blue}},
       "GGGG"
       "RRRR"
       "RRRR"
       "RRRR"},
      {"a frame restored to the canvas before it",
       {{0, 0, 4, 4, red},
        {0, 0, 2, 2, "GGGG", DISPOSE_PREVIOUS},
        {3, 3, 1, 1, "B"},
        {0, 0, 4, 4, blue},
        {0, 0, 4, 4, blue}},
       "RRRR"
       "RRRR"
       "RRRR"
       "RRRB"},
      {"one frame", {{0, 0, 4, 4, "WWWWRRRRGGGGBBBB"}}, "WWWWRRRRGGGGBBBB"},
      {"a frame reaching past the canvas is cut at its edge",
       {{0, 0, 4, 4, red}, {2, 2, 4, 4, "GGGGGGGGGGGGGGGG"}, {0, 0, 4, 4, blue}},
       "RRRR"
       "RRRR"
       "RRGG"
       "RRGG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PLMData gif = gifOf(4, 4, c.frames);
    auto image = PLMCapturedBody::image(gif);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 4u);
    EXPECT_EQ(lettersOf(*image), c.expected);
  }
}

TEST(CapturedBodyTest, PicturesThatAreNotWholeGIFs) {
  const PLMData gif = gifOf(4, 4, {{0, 0, 4, 4, std::string(16, 'R')}, {0, 0, 4, 4, std::string(16, 'G')}});
  ASSERT_TRUE(PLMCapturedBody::gifMiddleFrame(gif).has_value());
  EXPECT_EQ(PLMCapturedBody::gifMiddleFrame(cut(gif, gif.size() / 2)), std::nullopt);
  EXPECT_EQ(PLMCapturedBody::gifMiddleFrame(bytesOf("GIF89a")), std::nullopt);
  EXPECT_EQ(PLMCapturedBody::image(bytesOf("hello")), std::nullopt);
  // A screen over the largest side is refused before its pixels are allocated.
  PLMData huge = bytesOf("GIF89a");
  huge.insert(huge.end(), {0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00, ';'});
  EXPECT_EQ(PLMCapturedBody::gifMiddleFrame(huge), std::nullopt);
  // A PNG passes as it is.
  const auto frame = PLMCapturedBody::gifMiddleFrame(gif);
  auto png = PLMCapturedBody::image(frame->bytes);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->format, "png");
  EXPECT_EQ(png->bytes, frame->bytes);
  EXPECT_EQ(lettersOf(*png), std::string(16, 'G'));
}

}  // namespace
}  // namespace plm::test
