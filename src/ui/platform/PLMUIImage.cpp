#include "ui/platform/PLMUIImage.h"

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "ui/platform/PLMUIImageStandIns.h"

namespace {
std::atomic<uint64_t> gNextImage{1};

double symbolSide(const PLMUIImageSymbolConfiguration& c) {
  double points = c.pointSize > 0 ? c.pointSize : 17;
  return std::round(points * 1.25);
}

// Width and height from an SVG's width/height attributes, else its viewBox.
PLMSize svgSize(const std::string& svg) {
  size_t open = svg.find("<svg");
  if (open == std::string::npos) return {24, 24};
  std::string tag = svg.substr(open, svg.find('>', open) - open);
  auto attribute = [&](const std::string& name) -> std::string {
    size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return {};
    at += name.size() + 3;
    return tag.substr(at, tag.find('"', at) - at);
  };
  double w = std::atof(attribute("width").c_str()), h = std::atof(attribute("height").c_str());
  if (w > 0 && h > 0) return {w, h};
  std::string box = attribute("viewBox");
  for (char& c : box)
    if (c == ',') c = ' ';
  double x = 0, y = 0;
  if (std::sscanf(box.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4 && w > 0 && h > 0) return {w, h};
  return {24, 24};
}
}  // namespace

namespace {
std::mutex gRegistryMutex;
std::unordered_map<uint64_t, std::weak_ptr<const PLMUIImage>> gRegistry;
}  // namespace

void PLMUIImage::remember(const PLMUIImagePtr& image) {
  if (!image) return;
  std::lock_guard lock(gRegistryMutex);
  if (gRegistry.size() > 4096) {
    for (auto it = gRegistry.begin(); it != gRegistry.end();) it = it->second.expired() ? gRegistry.erase(it) : ++it;
  }
  gRegistry[image->identifier()] = image;
}

PLMUIImagePtr PLMUIImage::lookup(uint64_t identifier) {
  std::lock_guard lock(gRegistryMutex);
  auto it = gRegistry.find(identifier);
  return it == gRegistry.end() ? nullptr : it->second.lock();
}

std::string PLMUIImageResourceDirectory() {
  return PLMProcessInfo::resourceDirectory() + "/images";
}

PLMUIImage::PLMUIImage(Kind kind) : kind_(kind), identifier_(gNextImage++) {}

PLMUIImage::PLMUIImage(const PLMUIImage& other)
    : kind_(other.kind_),
      identifier_(gNextImage++),
      name_(other.name_),
      size_(other.size_),
      scale_(other.scale_),
      symbol_(other.symbol_),
      rendering_(other.rendering_),
      capInsets_(other.capInsets_),
      resizing_(other.resizing_),
      pixelWidth_(other.pixelWidth_),
      pixelHeight_(other.pixelHeight_),
      pixels_(other.pixels_),
      paints_(other.paints_) {}

PLMUIImagePtr PLMUIImage::named(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
  auto text = PLMFiles::readText(PLMUIImageResourceDirectory() + "/" + name + ".svg");
  if (!text) {
    if (const std::string_view symbol = PLMUIImageStandInFor(name); !symbol.empty())
      return systemImage(std::string(symbol));
    // Said once per name: a screen asks again at every layout.
    static auto& missing = *new std::set<std::string>();
    static auto& missingLock = *new std::mutex();
    std::lock_guard lock(missingLock);
    if (missing.insert(name).second) PLMLogDebug("[PLMUIImage] No artwork named {}: nothing is drawn", name);
    return nullptr;
  }
  auto image = std::make_shared<PLMUIImage>(Kind::Named);
  image->name_ = name;
  image->size_ = svgSize(*text);
  image->scale_ = 2;
  // Artwork marked as a template is drawn in its view's tint, as the asset catalogue's
  // template images are.
  std::string head = text->substr(0, text->find('>'));
  if (head.find("data-template=\"1\"") != std::string::npos) image->rendering_ = RenderingMode::AlwaysTemplate;
  return image;
}

PLMUIImagePtr PLMUIImage::systemImage(const std::string& name, PLMUIImageSymbolConfiguration configuration) {
  if (name.empty()) return nullptr;
  auto image = std::make_shared<PLMUIImage>(Kind::Symbol);
  image->name_ = name;
  image->symbol_ = configuration;
  double side = symbolSide(configuration);
  image->size_ = {side, side};
  image->scale_ = 2;
  return image;
}

PLMUIImagePtr PLMUIImage::bitmap(int pixelWidth, int pixelHeight, double scale, std::vector<uint8_t> rgba) {
  if (pixelWidth < 0 || pixelHeight < 0 || scale <= 0 ||
      rgba.size() != static_cast<size_t>(pixelWidth) * static_cast<size_t>(pixelHeight) * 4)
    return nullptr;
  auto image = std::make_shared<PLMUIImage>(Kind::Bitmap);
  image->pixelWidth_ = pixelWidth;
  image->pixelHeight_ = pixelHeight;
  image->scale_ = scale;
  image->size_ = {pixelWidth / scale, pixelHeight / scale};
  image->pixels_ = std::move(rgba);
  return image;
}

PLMUIImagePtr PLMUIImage::gradient(PLMSize size, double scale, std::vector<PLMUIGradientPaint> paints) {
  auto image = std::make_shared<PLMUIImage>(Kind::Gradient);
  image->size_ = size;
  image->scale_ = scale > 0 ? scale : 1;
  image->paints_ = std::move(paints);
  return image;
}

PLMUIImagePtr PLMUIImage::empty() {
  return std::make_shared<PLMUIImage>(Kind::Empty);
}

PLMSize PLMUIImage::size() const {
  return size_;
}

bool PLMUIImage::isTemplate() const {
  if (rendering_ == RenderingMode::AlwaysTemplate) return true;
  if (rendering_ == RenderingMode::AlwaysOriginal) return false;
  return kind_ == Kind::Symbol;
}

PLMUIImagePtr PLMUIImage::resizableImage(PLMEdgeInsets capInsets, ResizingMode mode) const {
  auto image = std::make_shared<PLMUIImage>(*this);
  image->capInsets_ = capInsets;
  image->resizing_ = mode;
  return image;
}

PLMUIImagePtr PLMUIImage::withRenderingMode(RenderingMode mode) const {
  auto image = std::make_shared<PLMUIImage>(*this);
  image->rendering_ = mode;
  return image;
}

PLMUIImagePtr PLMUIImage::withConfiguration(PLMUIImageSymbolConfiguration configuration) const {
  auto image = std::make_shared<PLMUIImage>(*this);
  if (kind_ == Kind::Symbol) {
    image->symbol_ = configuration;
    double side = symbolSide(configuration);
    image->size_ = {side, side};
  }
  return image;
}

std::optional<std::string> PLMUIImage::artwork() const {
  if (kind_ != Kind::Named) return std::nullopt;
  return PLMFiles::readText(PLMUIImageResourceDirectory() + "/" + name_ + ".svg");
}

namespace {

void paintGradient(std::vector<uint8_t>& px, int w, int h, double scale, const PLMUIGradientPaint& g) {
  if (g.colors.empty()) return;
  double dx = (g.end.x - g.start.x) * scale, dy = (g.end.y - g.start.y) * scale;
  double len2 = dx * dx + dy * dy;
  size_t n = g.colors.size();
  auto location = [&](size_t i) {
    if (i < g.locations.size()) return g.locations[i];
    return n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
  };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      double t = len2 > 0 ? ((x + 0.5 - g.start.x * scale) * dx + (y + 0.5 - g.start.y * scale) * dy) / len2 : 0;
      if ((t < 0 && !g.extendBefore) || (t > 1 && !g.extendAfter)) continue;
      t = std::clamp(t, 0.0, 1.0);
      PLMRGBA c = g.colors.back();
      for (size_t i = 0; i + 1 < n; i++) {
        double l0 = location(i), l1 = location(i + 1);
        if (t <= l1 || i + 2 == n) {
          double f = l1 > l0 ? std::clamp((t - l0) / (l1 - l0), 0.0, 1.0) : 0;
          const PLMRGBA &a = g.colors[i], &b = g.colors[i + 1];
          c = {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
          break;
        }
      }
      // Source-over onto what earlier paints left.
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      double da = p[3] / 255.0, sa = c.a, oa = sa + da * (1 - sa);
      auto mix = [&](double s, uint8_t d) {
        return oa > 0 ? static_cast<uint8_t>(std::lround((s * sa + d / 255.0 * da * (1 - sa)) / oa * 255)) : 0;
      };
      p[0] = mix(c.r, p[0]);
      p[1] = mix(c.g, p[1]);
      p[2] = mix(c.b, p[2]);
      p[3] = static_cast<uint8_t>(std::lround(oa * 255));
    }
  }
}

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBig32(out, static_cast<uint32_t>(data.size()));
  size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = crc32(0, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
  putBig32(out, crc);
}

std::vector<uint8_t> encodePNG(int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(h) * (w * 4 + 1));
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<size_t>(y) * w * 4,
               rgba.begin() + static_cast<size_t>(y + 1) * w * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> compressed(size);
  if (compress2(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  compressed.resize(size);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  putBig32(ihdr, static_cast<uint32_t>(w));
  putBig32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", compressed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace

std::vector<uint8_t> PLMUIImage::pngData() const {
  if (kind_ == Kind::Bitmap) return encodePNG(pixelWidth_, pixelHeight_, pixels_);
  if (kind_ != Kind::Gradient) return {};
  int w = std::max(1, static_cast<int>(std::lround(size_.width * scale_)));
  int h = std::max(1, static_cast<int>(std::lround(size_.height * scale_)));
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
  for (const auto& paint : paints_) paintGradient(px, w, h, scale_, paint);
  return encodePNG(w, h, px);
}
