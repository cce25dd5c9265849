// Writes the program's icon: a blue tile with a white arrow pointing down
// into a green chip, at 16 x 16, 32 x 32 and 48 x 48 pixels, each in the 16
// standard colours (with a transparency mask) and in 32-bit colour with an
// alpha channel. Every image is drawn from the one picture below: the 16
// colour images sample each pixel's centre, the 32-bit images average 8 x 8
// samples per pixel (smooth edges).
//
//   dux-make-icon FILE.ico
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The 16-colour palette, as blue, green, red triples.
const uint8_t kPalette[16][3] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
    {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
    {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
// Palette indices: BGR order above, so 4 = dark blue, 12 = blue.
constexpr int kDarkBlue = 4, kBlue = 12, kWhite = 15, kGreen = 2,
              kLightGreen = 10, kGrey = 8;
constexpr int kTransparent = -1;

// The picture, on a square of side 1 (s to the right, t downwards); `pixel`
// is the side of one pixel of the image being drawn, so that outlines are
// one pixel wide at every size. Returns a palette index or kTransparent.
int Picture(double s, double t, double pixel) {
  // The tile, its corners cut; its outline one pixel wide.
  const double cut = 0.90625;
  double diamond = std::fabs(s - 0.5) + std::fabs(t - 0.5);
  if (s < 0 || t < 0 || s >= 1 || t >= 1 || diamond > cut) return kTransparent;
  double edge = std::fmin(std::fmin(s, 1 - s), std::fmin(t, 1 - t));
  edge = std::fmin(edge, (cut - diamond) / std::sqrt(2.0));
  if (edge < pixel) return kDarkBlue;
  // The chip at the bottom, outlined, and its pins below it.
  const double chipLeft = 0.25, chipRight = 0.75, chipTop = 0.6875,
               chipBottom = 0.875;
  if (s >= chipLeft && s < chipRight && t >= chipTop && t < chipBottom) {
    double inner = std::fmin(std::fmin(s - chipLeft, chipRight - s),
                             std::fmin(t - chipTop, chipBottom - t));
    return inner < pixel ? kGreen : kLightGreen;
  }
  if (t >= chipBottom && t < chipBottom + 0.0625 && s >= 0.3125 && s < 0.6875) {
    double phase = std::fmod((s - 0.3125) / 0.125, 1.0);
    if (phase < 0.5) return kGrey;
  }
  // The arrow: a shaft and a head whose tip ends just above the chip.
  if (s >= 0.375 && s < 0.625 && t >= 0.125 && t < 0.4375) return kWhite;
  const double headTop = 0.4375, tip = 0.65625;
  if (t >= headTop && t < tip && std::fabs(s - 0.5) < (tip - t) + pixel / 2)
    return kWhite;
  return kBlue;
}

struct Pixel {
  uint8_t blue, green, red, alpha;
};

// The 32-bit rendering of pixel (x, y) of a `side` image: the average of
// 8 x 8 samples, colours weighted by their coverage.
Pixel Smooth(int x, int y, int side) {
  constexpr int kSamples = 8;
  double pixel = 1.0 / side, b = 0, g = 0, r = 0, covered = 0;
  for (int j = 0; j < kSamples; ++j) {
    for (int i = 0; i < kSamples; ++i) {
      int c = Picture((x + (i + 0.5) / kSamples) * pixel,
                      (y + (j + 0.5) / kSamples) * pixel, pixel);
      if (c == kTransparent) continue;
      b += kPalette[c][0];
      g += kPalette[c][1];
      r += kPalette[c][2];
      covered += 1;
    }
  }
  if (covered == 0) return {0, 0, 0, 0};
  auto channel = [](double v) { return static_cast<uint8_t>(v + 0.5); };
  return {channel(b / covered), channel(g / covered), channel(r / covered),
          channel(255.0 * covered / (kSamples * kSamples))};
}

// The 16-colour rendering: the colour at the pixel's centre.
int Sharp(int x, int y, int side) {
  double pixel = 1.0 / side;
  return Picture((x + 0.5) * pixel, (y + 0.5) * pixel, pixel);
}

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(v & 0xff);
  out->push_back((v >> 8) & 0xff);
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// One image of the icon file: the bitmap header (its height counts the
// colour and the mask bitmaps), the palette of a 16-colour image, the colour
// rows and the mask rows, both from the bottom up, each row padded to 4
// bytes.
std::vector<uint8_t> Image(int side, int bits) {
  std::vector<uint8_t> colour, mask;
  for (int y = side - 1; y >= 0; --y) {
    size_t start = colour.size();
    for (int x = 0; x < side; ++x) {
      if (bits == 32) {
        Pixel p = Smooth(x, y, side);
        colour.insert(colour.end(), {p.blue, p.green, p.red, p.alpha});
      } else if (x % 2 == 0) {
        int a = Sharp(x, y, side), b = Sharp(x + 1, y, side);
        colour.push_back(
            static_cast<uint8_t>(((a < 0 ? 0 : a) << 4) | (b < 0 ? 0 : b)));
      }
    }
    while ((colour.size() - start) % 4) colour.push_back(0);
    start = mask.size();
    for (int x = 0; x < side; x += 8) {
      uint8_t m = 0;
      for (int i = 0; i < 8 && x + i < side; ++i)
        if (Sharp(x + i, y, side) == kTransparent)
          m |= static_cast<uint8_t>(0x80 >> i);
      mask.push_back(m);
    }
    while ((mask.size() - start) % 4) mask.push_back(0);
  }
  std::vector<uint8_t> out;
  Put32(&out, 40);
  Put32(&out, side);
  Put32(&out, side * 2);
  Put16(&out, 1);
  Put16(&out, bits);
  Put32(&out, 0);  // no compression
  Put32(&out, colour.size() + mask.size());
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, bits == 4 ? 16 : 0);
  Put32(&out, 0);
  if (bits == 4) {
    for (const auto& c : kPalette) out.insert(out.end(), {c[0], c[1], c[2], 0});
  }
  out.insert(out.end(), colour.begin(), colour.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dux-make-icon FILE.ico\n");
    return 2;
  }
  const int kSides[] = {16, 32, 48};
  const int kBits[] = {4, 32};
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint8_t> ico;
  // Directory: reserved, type 1 (icon), the number of images, then one
  // entry per image.
  Put16(&ico, 0);
  Put16(&ico, 1);
  Put16(&ico, sizeof kSides / sizeof kSides[0] * 2);
  uint32_t offset = 6 + 16 * (sizeof kSides / sizeof kSides[0] * 2);
  for (int bits : kBits) {
    for (int side : kSides) {
      images.push_back(Image(side, bits));
      ico.push_back(static_cast<uint8_t>(side));
      ico.push_back(static_cast<uint8_t>(side));
      ico.push_back(bits == 4 ? 16 : 0);  // colours in the palette
      ico.push_back(0);
      Put16(&ico, 1);  // planes
      Put16(&ico, bits);
      Put32(&ico, images.back().size());
      Put32(&ico, offset);
      offset += images.back().size();
    }
  }
  for (const auto& image : images)
    ico.insert(ico.end(), image.begin(), image.end());
  FILE* f = fopen(argv[1], "wb");
  if (!f || fwrite(ico.data(), 1, ico.size(), f) != ico.size() ||
      fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
