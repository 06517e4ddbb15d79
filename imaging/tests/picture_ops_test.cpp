// The picture operations, pixel by pixel.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "imaging_test_support.h"
#include "orin/graphics.h"

namespace orin::imaging::test {
namespace {

using namespace std::chrono_literals;

// Gray(v) repeats v in all three bytes, so Gray(31) is 0x1F1F1F; v is meant to stay within 0..255,
// or it spills into the next byte.
uint32_t Gray(int v) { return uint32_t(v) * 0x010101u; }

// The area-averaging rule evaluated literally, one target pixel at a time: the oracle that
// ScaleTo must match to the unit.
std::vector<uint32_t> ReferenceScale(IOrinPicture* src, int oldW, int oldH, int W, int H) {
  std::vector<uint32_t> out;
  // sx and sy are source pixels per target pixel: 7 wide to 3 gives sx = 7/3 ≈ 2.33, and 3 to 8
  // gives 0.375, so the same code serves shrinking and growing.
  const double sx = double(oldW) / W, sy = double(oldH) / H;
  for (int y = 0; y < H; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    // ya is the first source row the span [y0, y1) touches, yb where its whole rows begin, yc
    // where they end, and yd is one past the last row touched; for 3 to 8 with y = 1, the span
    // .375 to .75 gives ya 0, yb 1, yc 0, yd 1.
    int ya = int(std::floor(y0)), yb = int(std::ceil(y0)), yc = int(std::floor(y1)), yd = int(std::ceil(y1));
    // When the span lies inside one source row, yc falls below yb; pulling yb down to yc lets that
    // lone row take the last-row weight instead of being skipped.
    if (yc < yb) yb = yc;
    // Keeps the loop inside the picture if the ceiling of the last span's end comes out past oldH.
    if (yd > oldH) yd = oldH;
    for (int x = 0; x < W; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      int xa = int(std::floor(x0)), xb = int(std::ceil(x0)), xc = int(std::floor(x1)), xd = int(std::ceil(x1));
      if (xc < xb) xb = xc;
      if (xd > oldW) xd = oldW;
      double r = 0, g = 0, b = 0;
      for (int row = ya; row < yd; ++row) {
        // The first partial row weighs yb - y0, whole rows 1 and the last partial row y1 -
        // floor(y1); dividing by sy makes a span's weights sum to 1, as in 4 to 2, where rows 0
        // and 1 each get 1/2. The clamp to 1 covers growing, where the 3-to-8 example's .75 / .375
        // = 2 becomes 1.
        double wy = row < yb ? yb - y0 : row < yc ? 1 : y1 - std::floor(y1);
        wy = wy / sy;
        if (wy > 1) wy = 1;
        for (int c = xa; c < xd; ++c) {
          double wx = c < xb ? xb - x0 : c < xc ? 1 : x1 - std::floor(x1);
          wx = wx / sx;
          if (wx > 1) wx = 1;
          // The weight of a source pixel is its row weight times its column weight, so each output
          // channel is a weighted mean over the covered rectangle.
          double w = wx * wy;
          uint32_t px = PixelOf(src, c, row);
          r += w * (px & 0xFF);
          g += w * ((px >> 8) & 0xFF);
          b += w * ((px >> 16) & 0xFF);
        }
      }
      // Truncates toward zero and clamps to 0..255, so 127.5 becomes 127 as in
      // AveragesBlocksAndTruncates; !(a > 0) also sends NaN to 0.
      auto ch = [](double a) -> uint32_t { return !(a > 0) ? 0 : a >= 255 ? 255 : uint32_t(a); };
      // Packs red into the low byte, green into the middle one and blue into the high one, the
      // layout PixelOf returns.
      out.push_back(ch(r) | (ch(g) << 8) | (ch(b) << 16));
    }
  }
  return out;
}

std::vector<uint32_t> AllPixels(IOrinPicture* p) {
  int16_t w = 0, h = 0;
  p->get_WidthPixels(&w);
  p->get_HeightPixels(&h);
  std::vector<uint32_t> out;
  // Row by row with x inner, so the vectors compared below list row 0 first.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(PixelOf(p, x, y));
  return out;
}

TEST(ScaleTo, AveragesBlocksAndTruncates) {
  auto p = PictureOf(4, 4, [](int x, int y) { return Gray(x * 10 + y * 50 + 1); });
  ASSERT_EQ(p->ScaleTo(2, 2), S_OK);
  // Block (0,0): 1, 11, 51, 61 -> 31; block (1,1): 121, 131, 171, 181 -> 151.
  EXPECT_EQ(PixelOf(p.get(), 0, 0), Gray(31));
  EXPECT_EQ(PixelOf(p.get(), 1, 1), Gray(151));
  auto bw = PictureOf(2, 1, [](int x, int) { return x ? 0xFFFFFFu : 0u; });
  ASSERT_EQ(bw->ScaleTo(1, 1), S_OK);
  EXPECT_EQ(PixelOf(bw.get(), 0, 0), Gray(127));  // 127.5 truncates
}

TEST(ScaleTo, MatchesTheRuleToTheUnitOnOddSizes) {
  // The fixed seed gives the same random pixels on every run, so a failure repeats.
  std::mt19937 rng(7);
  struct Case {
    int w, h, W, H;
  } cases[] = {{7, 5, 3, 2}, {5, 3, 7, 4}, {3, 1, 8, 3}, {13, 11, 4, 9}, {1, 1, 3, 3}, {9, 2, 2, 5}, {6, 6, 4, 4}};
  // The cases shrink, grow, and in 9x2 to 2x5 shrink one axis while growing the other, with sizes
  // that don't divide evenly.
  for (auto c : cases) {
    auto p = PictureOf(int16_t(c.w), int16_t(c.h), [&](int, int) { return uint32_t(rng() & 0xFFFFFF); });
    // The reference is computed first because ScaleTo replaces p's pixels in place.
    auto expected = ReferenceScale(p.get(), c.w, c.h, c.W, c.H);
    ASSERT_EQ(p->ScaleTo(int16_t(c.W), int16_t(c.H)), S_OK);
    EXPECT_EQ(AllPixels(p.get()), expected) << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
  }
}

TEST(ScaleTo, SameSizeZeroSizeAndEmptyPictures) {
  auto p = PictureOf(3, 2, [](int x, int y) { return Gray(x + y * 3); });
  const std::string before = BytesOf(p.get());
  ASSERT_EQ(p->ScaleTo(3, 2), S_OK);
  EXPECT_EQ(BytesOf(p.get()), before);
  EXPECT_EQ(p->ScaleTo(0, 2), E_INVALIDARG);
  EXPECT_EQ(p->SquashTo(2, -1), E_INVALIDARG);
  auto empty = NewPicture(5, 0);
  // A 5x0 picture has no pixels to average: scaling it succeeds and yields a 2x2 picture of zeros.
  ASSERT_EQ(empty->ScaleTo(2, 2), S_OK);
  EXPECT_EQ(AllPixels(empty.get()), std::vector<uint32_t>(4, 0));
}

TEST(SquashTo, PicksOneSourcePixel) {
  auto p = PictureOf(4, 1, [](int x, int) { return Gray(x * 20); });
  // The results fit one source pixel per target at x * oldW / W: 4 to 2 takes columns 0 and 2, and
  // 2 to 4 then repeats each column and the single row twice.
  ASSERT_EQ(p->SquashTo(2, 1), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(0), Gray(40)}));
  ASSERT_EQ(p->SquashTo(4, 2), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(0), Gray(0), Gray(40), Gray(40), Gray(0), Gray(0),
                                                       Gray(40), Gray(40)}));
}

TEST(CropTo, KeepsTheRectangleCountedFromTheTop) {
  auto p = PictureOf(3, 2, [](int x, int y) { return Gray(x + 10 * y); });
  // Arguments are left, top, width, height; the top row is storage row 1, so x 1..2 there gives 11
  // and 12.
  ASSERT_EQ(p->CropTo(1, 0, 2, 1, VARIANT_FALSE), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(11), Gray(12)}));  // storage row 1
  auto q = PictureOf(3, 2, [](int x, int y) { return Gray(x + 10 * y); });
  // 2 + 2 passes width 3 and 1 + 2 passes height 2, so both are refused, as are a negative left
  // and a zero width.
  EXPECT_EQ(q->CropTo(2, 0, 2, 1, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(q->CropTo(0, 1, 1, 2, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(q->CropTo(-1, 0, 1, 1, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(q->CropTo(0, 0, 0, 1, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(NewPicture()->CropTo(0, 0, 1, 1, VARIANT_FALSE), E_INVALIDARG);
  // A 3x2 picture stores rows of 9 bytes padded to 12, so 24 bytes shows q kept its size after
  // every refusal.
  EXPECT_EQ(BytesOf(q.get()).size(), 24u);  // unchanged
}

TEST(CropTo, EllipticClipLeavesCornersInTheBackground) {
  auto p = PictureOf(10, 10, [](int, int) { return 0x00FF00u; });
  p->put_BackgroundColor(0x0000FF);
  ASSERT_EQ(p->CropTo(0, 0, 10, 10, VARIANT_TRUE), S_OK);
  // The four corners fall outside the inscribed ellipse and take the background colour, while the
  // centre and the left edge's midpoint stay inside it.
  for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}}) EXPECT_EQ(PixelOf(p.get(), x, y), 0x0000FFu);
  EXPECT_EQ(PixelOf(p.get(), 5, 5), 0x00FF00u);
  EXPECT_EQ(PixelOf(p.get(), 0, 5), 0x00FF00u);
  // Only exactly True clips.
  auto q = PictureOf(4, 4, [](int, int) { return 0x00FF00u; });
  // VARIANT_TRUE is -1; a VARIANT_BOOL of 1 leaves the rectangle unclipped.
  ASSERT_EQ(q->CropTo(0, 0, 4, 4, static_cast<VARIANT_BOOL>(1)), S_OK);
  EXPECT_EQ(PixelOf(q.get(), 0, 0), 0x00FF00u);
}

TEST(CompositeOver, AlphaKeyAndArguments) {
  auto fg = PictureOf(2, 1, [](int x, int) { return x ? 0x0000FFu : 0x00FF00u; });
  auto bg = [] { return PictureOf(2, 1, [](int, int) { return Gray(100); }); };
  auto p = bg();
  ASSERT_EQ(p->CompositeOver(fg.get(), 0, 0, 1.0, Var::Missing()), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{0x00FF00u, 0x0000FFu}));
  p = bg();
  ASSERT_EQ(p->CompositeOver(fg.get(), 0, 0, 0.0, Var::Missing()), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(100), Gray(100)}));
  p = bg();
  // Red and blue here are 0.5 * 0 + 0.5 * 100 = 50, which is 0x32.
  ASSERT_EQ(p->CompositeOver(fg.get(), 0, 0, 0.5, Var::Missing()), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x32B132u);  // green 0.5 * 255 + 0.5 * 100 = 177.5 -> 177
  p = bg();
  // Foreground pixels equal to the key colour 0x0000FF are left out, so the second background
  // pixel keeps Gray(100).
  ASSERT_EQ(p->CompositeOver(fg.get(), 0, 0, 1.0, Var::I4(0x0000FF)), S_OK);  // red is transparent
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{0x00FF00u, Gray(100)}));
  // Opacity must lie in 0..1 and be a number; a key that isn't numeric gives a type mismatch
  // rather than E_INVALIDARG.
  EXPECT_EQ(p->CompositeOver(fg.get(), 0, 0, 1.5, Var::Missing()), E_INVALIDARG);
  EXPECT_EQ(p->CompositeOver(fg.get(), 0, 0, -0.1, Var::Missing()), E_INVALIDARG);
  EXPECT_EQ(p->CompositeOver(fg.get(), 0, 0, std::numeric_limits<double>::quiet_NaN(), Var::Missing()), E_INVALIDARG);
  EXPECT_EQ(p->CompositeOver(nullptr, 0, 0, 1.0, Var::Missing()), E_POINTER);
  EXPECT_EQ(p->CompositeOver(fg.get(), 0, 0, 1.0, Var::Utf8("red")), DISP_E_TYPEMISMATCH);
}

TEST(CompositeOver, ClipsToTheOverlap) {
  auto fg3 = PictureOf(3, 1, [](int x, int) { return Gray(10 + x); });
  auto p = PictureOf(2, 1, [](int, int) { return 0u; });
  // With left = -1, foreground columns 1 and 2 land on columns 0 and 1, and its column 0 is cut
  // off.
  ASSERT_EQ(p->CompositeOver(fg3.get(), -1, 0, 1.0, Var::Missing()), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(11), Gray(12)}));

  auto fg10 = PictureOf(10, 1, [](int x, int) { return Gray(x + 1); });
  auto wide = PictureOf(100, 1, [](int, int) { return 0u; });
  // Columns 5..9 of the foreground, valued 6..10, land on 0..4, and column 5 of the target stays
  // 0.
  ASSERT_EQ(wide->CompositeOver(fg10.get(), -5, 0, 1.0, Var::Missing()), S_OK);
  auto px = AllPixels(wide.get());
  EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 6),
            (std::vector<uint32_t>{Gray(6), Gray(7), Gray(8), Gray(9), Gray(10), 0}));

  // T counts storage rows: T = 1 lands the foreground's row 0 on storage row 1.
  auto tall = PictureOf(1, 3, [](int, int) { return 0u; });
  auto dot = PictureOf(1, 1, [](int, int) { return Gray(9); });
  ASSERT_EQ(tall->CompositeOver(dot.get(), 0, 1, 1.0, Var::Missing()), S_OK);
  EXPECT_EQ(AllPixels(tall.get()), (std::vector<uint32_t>{0, Gray(9), 0}));
  // Entirely outside: nothing drawn.
  ASSERT_EQ(tall->CompositeOver(dot.get(), 5, 0, 1.0, Var::Missing()), S_OK);
  ASSERT_EQ(tall->CompositeOver(dot.get(), 0, -3, 1.0, Var::Missing()), S_OK);
  EXPECT_EQ(AllPixels(tall.get()), (std::vector<uint32_t>{0, Gray(9), 0}));
}

TEST(CompositeOver, OverItselfWorksFromACopy) {
  auto p = PictureOf(3, 1, [](int x, int) { return Gray(10 * (x + 1)); });
  // Shifting right by one gives 10, 10, 20, which matches a source read before any pixel changes;
  // reading the changing row left to right would repeat 10 instead.
  ASSERT_EQ(p->CompositeOver(p.get(), 1, 0, 1.0, Var::Missing()), S_OK);  // no deadlock
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(10), Gray(10), Gray(20)}));
}

TEST(Difference, BytewiseAbsoluteDifference) {
  auto p = PictureOf(3, 2, [](int x, int y) { return Gray(x * 30 + y); });
  ComPtr<IOrinPicture> copy;
  p->Duplicate(copy.put());
  ASSERT_EQ(p->Difference(copy.get()), S_OK);
  EXPECT_EQ(BytesOf(p.get()), std::string(24, '\0'));
  auto a = PictureOf(1, 1, [](int, int) { return 0x102030u; });
  auto b = PictureOf(1, 1, [](int, int) { return 0x201005u; });
  ASSERT_EQ(a->Difference(b.get()), S_OK);
  // Byte by byte: |0x30 - 0x05| = 0x2B, |0x20 - 0x10| = 0x10, |0x10 - 0x20| = 0x10.
  EXPECT_EQ(PixelOf(a.get(), 0, 0), 0x10102Bu);
  EXPECT_EQ(a->Difference(NewPicture(2, 1).get()), E_INVALIDARG);
  EXPECT_EQ(a->Difference(nullptr), E_POINTER);
  // A picture differenced with itself becomes all zero.
  ASSERT_EQ(a->Difference(a.get()), S_OK);
  EXPECT_EQ(PixelOf(a.get(), 0, 0), 0u);
}

// Each range is low, high, value; the array is column-major, d[k * n + i], so each column's
// entries sit together. A columns value of 2 drops the value column and builds a table the picture
// refuses.
Var LevelTable(std::vector<std::array<uint8_t, 3>> ranges, uint32_t columns = 3) {
  SafeArrayBound bounds[2] = {{uint32_t(ranges.size()), 0}, {columns, 0}};
  SafeArray* a = SafeArrayCreate(VT_UI1, 2, bounds);
  auto* d = static_cast<uint8_t*>(a->pvData);
  for (size_t i = 0; i < ranges.size(); ++i)
    for (uint32_t k = 0; k < columns; ++k) d[k * ranges.size() + i] = ranges[i][k];
  return Var::AttachArray(a, VT_UI1);
}

TEST(Threshold, MapsRangesPerChannelInOrder) {
  auto p = PictureOf(2, 1, [](int x, int) { return x ? 0xC8C8C8u : 0x646464u; });  // 100, 200
  // The third table acts on the high byte (blue): 100 falls in 0..127 and becomes 0, and 200
  // stays, giving 0x006464 and 0xC8C8C8.
  ASSERT_EQ(p->Threshold(Var::Missing(), Var::Missing(), LevelTable({{0, 127, 0}})), S_OK);
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{0x006464u, 0xC8C8C8u}));
  // First matching range wins.
  ASSERT_EQ(p->Threshold(LevelTable({{90, 110, 1}, {0, 255, 2}}), Var::Missing(), Var::Missing()), S_OK);
  // The first table acts on the low byte (red): 100 matches the first range and becomes 1, and 200
  // only matches the second and becomes 2.
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{0x006401u, 0xC8C802u}));
  // A bad green table stops after blue was already processed.
  auto q = PictureOf(1, 1, [](int, int) { return Gray(50); });
  EXPECT_EQ(q->Threshold(Var::Missing(), LevelTable({{0, 255, 9}}, 2), LevelTable({{0, 255, 7}})), E_INVALIDARG);
  // Blue is set to 7 before the two-column green table is refused, so a failure can leave earlier
  // channels changed.
  EXPECT_EQ(PixelOf(q.get(), 0, 0), 0x073232u);
  // A plain number where a table is expected is refused.
  EXPECT_EQ(q->Threshold(Var::I4(3), Var::Missing(), Var::Missing()), E_INVALIDARG);
  // An empty picture succeeds whatever the arguments.
  EXPECT_EQ(NewPicture()->Threshold(Var::I4(3), Var::I4(3), Var::I4(3)), S_OK);
}

TEST(Brighten, GainFavoursDarkPixels) {
  auto p = PictureOf(2, 1, [](int x, int) { return x ? 0xFFFFFFu : Gray(10); });
  ASSERT_EQ(p->Brighten(1.0), S_OK);
  // Dark 10 rises to 19 while full white stays 255.
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(19), 0xFFFFFFu}));
  const std::string before = BytesOf(p.get());
  ASSERT_EQ(p->Brighten(0.0), S_OK);  // the limit of the gain: no change
  EXPECT_EQ(BytesOf(p.get()), before);
  EXPECT_EQ(p->Brighten(-1.0), E_INVALIDARG);
  EXPECT_EQ(p->Brighten(std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG);
}

TEST(Flip, RowsOrColumns) {
  auto p = PictureOf(3, 2, [](int x, int y) { return Gray(x + 10 * y); });
  const std::string before = BytesOf(p.get());
  ASSERT_EQ(p->Flip(VARIANT_TRUE), S_OK);
  // Row-flipping swaps the two rows, so AllPixels now lists the former second row first.
  EXPECT_EQ(AllPixels(p.get()), (std::vector<uint32_t>{Gray(10), Gray(11), Gray(12), Gray(0), Gray(1), Gray(2)}));
  ASSERT_EQ(p->Flip(static_cast<VARIANT_BOOL>(5)), S_OK);  // any non-zero value flips rows
  EXPECT_EQ(BytesOf(p.get()), before);
  auto q = PictureOf(3, 1, [](int x, int) { return Gray(x); });
  ASSERT_EQ(q->Flip(VARIANT_FALSE), S_OK);
  // A false argument mirrors the columns instead.
  EXPECT_EQ(AllPixels(q.get()), (std::vector<uint32_t>{Gray(2), Gray(1), Gray(0)}));
}

TEST(AverageIntensity, WhiteIsOneEmptyIsZero) {
  double v = -1;
  ASSERT_EQ(PictureOf(7, 3, [](int, int) { return 0xFFFFFFu; })->get_AverageIntensity(&v), S_OK);
  EXPECT_EQ(v, 1.0);
  ASSERT_EQ(NewPicture()->get_AverageIntensity(&v), S_OK);
  EXPECT_EQ(v, 0.0);
  ASSERT_EQ(PictureOf(2, 1, [](int x, int) { return x ? 0x0000FFu : 0u; })->get_AverageIntensity(&v), S_OK);
  // The sum of all channels over pixels times 765: one red 255 over 2 pixels gives 255 / 1530.
  EXPECT_DOUBLE_EQ(v, 255.0 / (2 * 765));
  EXPECT_EQ(NewPicture()->get_AverageIntensity(nullptr), E_POINTER);
}

TEST(PictureLocks, ScaleWaitsForAPointerLockOnTheByteView) {
  auto p = PictureOf(4, 4, [](int, int) { return 0u; });
  auto view = ViewOf(p.get());
  view->_LockPointer();
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_EQ(p->ScaleTo(2, 2), S_OK);
    done = true;
  });
  // The test relies on timing: 150 ms is taken as long enough for ScaleTo to have finished had it
  // not been waiting.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done);
  // Pixel access and the byte view's reads go on meanwhile.
  EXPECT_EQ(PixelOf(p.get(), 3, 3), 0u);
  // Releasing the pointer lock lets the waiting ScaleTo go on, so join returns.
  view->_UnlockPointer();
  t.join();
  EXPECT_TRUE(done);
}


TEST(PictureLocks, ReplacingWhileHoldingOwnLockFailsAtOnce) {
  // The thread that holds a pointer lock cannot wait for itself: Picture, _HBITMAP and _HICON
  // put fail at once and leave the picture as it was. Another thread's lock is waited for.
  auto src = PictureOf(3, 2, [](int x, int) { return uint32_t(0x20 * (x + 1)); });
  OLE_HANDLE hb = 0, hi = 0;
  ASSERT_EQ(src->get__HBITMAP(&hb), S_OK);
  ASSERT_EQ(src->get__HICON(&hi), S_OK);
  ComPtr<IDispatch> obj;
  ASSERT_EQ(src->get_Picture(obj.put()), S_OK);
  const std::function<HRESULT(IOrinPicture*)> puts[] = {
      [&](IOrinPicture* p) { return p->put__HBITMAP(hb); },
      [&](IOrinPicture* p) { return p->put__HICON(hi); },
      [&](IOrinPicture* p) { return p->put_Picture(obj.get()); },
      [&](IOrinPicture* p) { return p->put__HBITMAP(0); },
  };
  for (const auto& put : puts) {
    auto p = PictureOf(4, 4, [](int, int) { return 0x0000FFu; });
    const std::string before = BytesOf(p.get());
    auto view = ViewOf(p.get());
    view->_LockPointer();
    // The put is refused at once while this thread holds the lock, and the bytes compare equal, so
    // the picture is left as it was.
    EXPECT_EQ(put(p.get()), ORIN_E_OWNPOINTERLOCK);
    EXPECT_EQ(BytesOf(p.get()), before);
    // Held by another thread instead: the put waits for its release, then succeeds.
    view->_UnlockPointer();
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
      view->_LockPointer();
      locked = true;
      while (!release) std::this_thread::sleep_for(1ms);
      view->_UnlockPointer();
    });
    while (!locked) std::this_thread::sleep_for(1ms);
    std::atomic<bool> done{false};
    std::thread putter([&] {
      EXPECT_EQ(put(p.get()), S_OK);
      done = true;
    });
    // After 100 ms the put must still be waiting; setting release lets the holder unlock and the
    // put finish with S_OK.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done);
    release = true;
    holder.join();
    putter.join();
    EXPECT_TRUE(done);
  }
  // The handles taken from src are freed only after every put in the loop has used them.
  DeleteObject(hb);
  DestroyIcon(hi);
}

}  // namespace
}  // namespace orin::imaging::test
