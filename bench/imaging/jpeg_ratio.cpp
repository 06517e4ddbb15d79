// The most pixels per byte of JPEG data our own encoder writes: flat-colour pictures (the most
// compressible real case) at several sizes, qualities, grey and colour, with and without
// optimized coding. The decoder's limit on claimed pixels per byte is set from this.
#include <cstdio>
#include <vector>
#include "jpeg_codec.h"

int main() {
  using namespace orin;
  using namespace orin::imaging;
  double worst = 0;
  for (int side : {256, 1024, 4096}) {
    const int stride = (side * 3 + 3) & ~3;
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * side, 0x80);
    for (int q : {1, 25, 50, 75, 92, 100}) {
      for (int gray = 0; gray < 2; ++gray) {
        for (int opt = 0; opt < 2; ++opt) {
          JpegCodec c;
          if (FAILED(c.init())) return 1;
          c.setQuality(q, false);
          c.setGrayscale(gray);
          c.setOptimizeCoding(opt);
          const uint8_t* data = nullptr;
          size_t n = 0;
          if (FAILED(c.compressToScratch({bits.data(), side, side, stride}, 1 << 16, &data, &n))) return 1;
          double ratio = double(side) * side / n;
          if (ratio > worst) worst = ratio;
          std::printf("%5d^2 q%-3d %s %s  %8zu bytes  %7.1f pixels per byte\n", side, q, gray ? "grey  " : "colour",
                      opt ? "optimized" : "standard ", n, ratio);
        }
      }
    }
  }
  std::printf("most pixels per byte: %.1f\n", worst);
  return 0;
}
