// Timings of liborincore on real photographs, for compare.sh to set beside its peers.
//
//   imaging_bench decode FILE SECONDS       OrinJPEG.Decompress from memory, megapixels/s
//   imaging_bench encode FILE QUALITY SECS  OrinJPEG.Compress of the decoded photo, megapixels/s
//   imaging_bench scale SECONDS FILE...     ScaleTo from the full photo to a longer side of 100
//   imaging_bench thumbs OUTDIR FILE...     the album program's thumbnail path, photos/s
//   imaging_bench register MODULE           registers liborincore in the registry in use
//   imaging_bench convert IN OUT            Load and Store (checks decodes against other tools)
//
// Objects are made by ProgID through the class registry, as the album program makes them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orin/orincore.h"
#include "orin/registry.h"

using namespace orin;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds elapsed since t on the steady clock, as a double; every timing loop below measures
// against it.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Creates an object by ProgID through the class registry and asks for interface I; any failure
// prints the ProgID and the error name and exits with status 2, so callers never see a null
// pointer.
template <class I>
ComPtr<I> Make(const char16_t* progId) {
  ComPtr<I> p;
  HRESULT hr = CreateObject(progId, &p);
  if (FAILED(hr)) {
    std::fprintf(stderr, "cannot create %s: %s\n", Utf16ToUtf8(progId).c_str(), HResultName(hr).c_str());
    std::exit(2);
  }
  return p;
}

// Any failed HRESULT ends the program with status 2, naming the step that failed.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s failed: %s\n", what, HResultName(hr).c_str());
    std::exit(2);
  }
}

ComPtr<IOrinPicture> LoadPicture(const std::string& file) {
  auto pic = Make<IOrinPicture>(u"ORINCORE.OrinPicture");
  Bstr name = Bstr::FromUtf8(file);
  Check(pic->Load(name.get()), "Load");
  return pic;
}

// Megapixels from the picture's pixel dimensions; for example 4000 x 3000 gives 12.0.
double Megapixels(IOrinPicture* pic) {
  int16_t w = 0, h = 0;
  pic->get_WidthPixels(&w);
  pic->get_HeightPixels(&h);
  return double(w) * h / 1e6;
}

int Decode(const std::string& file, double seconds) {
  auto data = Make<IOrinBuffer>(u"ORINCORE.OrinBuffer");
  Bstr name = Bstr::FromUtf8(file);
  Check(data->Load(name.get(), Var::Missing(), Var::Missing()), "Buffer.Load");
  auto codec = Make<IOrinJPEG>(u"ORINCORE.OrinJPEG");
  double mp = 0;
  int runs = 0;
  // Two untimed decodes warm up and record the picture's size in mp; each decoded picture is
  // released at the end of its iteration.
  for (int warm = 0; warm < 2; ++warm) {
    ComPtr<IOrinPicture> pic;
    Check(codec->Decompress(data.get(), pic.put()), "Decompress");
    mp = Megapixels(pic.get());
  }
  auto t = Clock::now();
  // Runs until `seconds` have passed and at least 3 times, so a limit of 0 still gives 3 runs; the
  // rate is runs times megapixels over the whole elapsed time.
  while (Since(t) < seconds || runs < 3) {
    ComPtr<IOrinPicture> pic;
    Check(codec->Decompress(data.get(), pic.put()), "Decompress");
    ++runs;
  }
  std::printf("decode %.2f Mpixels/s (%d runs of %.1f MP)\n", runs * mp / Since(t), runs, mp);
  return 0;
}

int Encode(const std::string& file, int quality, double seconds) {
  auto pic = LoadPicture(file);
  auto codec = Make<IOrinJPEG>(u"ORINCORE.OrinJPEG");
  Check(codec->put_Quality(static_cast<int16_t>(quality)), "Quality");
  const double mp = Megapixels(pic.get());
  int32_t bytes = 0;
  // The warm-up compressions also record the compressed size in bytes, which is printed beside the
  // rate.
  for (int warm = 0; warm < 2; ++warm) {
    ComPtr<IOrinBuffer> out;
    Check(codec->Compress(pic.get(), out.put()), "Compress");
    out->get_Length(&bytes);
  }
  int runs = 0;
  auto t = Clock::now();
  while (Since(t) < seconds || runs < 3) {
    ComPtr<IOrinBuffer> out;
    Check(codec->Compress(pic.get(), out.put()), "Compress");
    ++runs;
  }
  std::printf("encode %.2f Mpixels/s (%d runs of %.1f MP, %d bytes)\n", runs * mp / Since(t), runs, mp, bytes);
  return 0;
}

// Sets the longer side to 100 and scales the shorter one by the same ratio, rounded down but at
// least 1: 4000 x 3000 gives 100 x 75, and 3000 x 10 gives 100 x 1 because 10 * 100 / 3000 is 0.
void Longer100(IOrinPicture* pic, int16_t* w, int16_t* h) {
  int16_t W = 0, H = 0;
  pic->get_WidthPixels(&W);
  pic->get_HeightPixels(&H);
  if (W >= H) {
    *w = 100;
    *h = static_cast<int16_t>(std::max(1, H * 100 / W));
  } else {
    *h = 100;
    *w = static_cast<int16_t>(std::max(1, W * 100 / H));
  }
}

int Scale(double seconds, const std::vector<std::string>& files) {
  std::vector<ComPtr<IOrinPicture>> pics;
  for (const auto& f : files) pics.push_back(LoadPicture(f));
  double total = 0;
  int runs = 0;
  double mp = 0;
  auto t0 = Clock::now();
  // Cycles through the photos and makes at least one full pass even when the time is already up.
  // Each run scales a Duplicate, so the loaded source keeps its full size for the next pass. Only
  // ScaleTo is timed, and mp sums the source sizes, so the rate is source pixels per second of
  // scaling.
  while (Since(t0) < seconds || runs < static_cast<int>(pics.size())) {
    const auto& src = pics[runs % pics.size()];
    ComPtr<IOrinPicture> copy;
    Check(src->Duplicate(copy.put()), "Duplicate");
    mp += Megapixels(copy.get());
    int16_t w, h;
    Longer100(copy.get(), &w, &h);
    auto t = Clock::now();
    Check(copy->ScaleTo(w, h), "ScaleTo");
    total += Since(t);
    ++runs;
  }
  std::printf("scale %.1f ms per photo, %.1f Mpixels/s (%d runs)\n", 1000 * total / runs, mp / total, runs);
  return 0;
}

int Thumbs(const std::string& outDir, const std::vector<std::string>& files) {
  // One picture object is reloaded for every file while a fresh codec is made for each; the timing
  // covers load, scale, compress and store together.
  auto picture = Make<IOrinPicture>(u"ORINCORE.OrinPicture");  // shared, as in the album program
  auto t = Clock::now();
  for (const auto& f : files) {
    Bstr name = Bstr::FromUtf8(f);
    Check(picture->Load(name.get()), "Load");
    int16_t w, h;
    Longer100(picture.get(), &w, &h);
    Check(picture->ScaleTo(w, h), "ScaleTo");
    auto codec = Make<IOrinJPEG>(u"ORINCORE.OrinJPEG");
    Check(codec->put_Quality(92), "Quality");
    Check(codec->put_OptimizeCoding(VARIANT_TRUE), "OptimizeCoding");
    ComPtr<IOrinBuffer> data;
    Check(codec->Compress(picture.get(), data.put()), "Compress");
    // The output name is the base name with its last four characters replaced by "_small.jpg"; a
    // path with no '/' keeps the whole name, because npos + 1 wraps to 0.
    std::string base = f.substr(f.find_last_of('/') + 1);
    Bstr out = Bstr::FromUtf8(outDir + "/" + base.substr(0, base.size() - 4) + "_small.jpg");
    Check(data->Store(out.get(), VARIANT_TRUE, Var::Missing()), "Store");
  }
  const double s = Since(t);
  std::printf("thumbs %.2f photos/s (%zu photos in %.2f s)\n", files.size() / s, files.size(), s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // At least a mode and one argument are required, which also guarantees that rest[0] exists for
  // register.
  if (argc < 3) {
    std::fprintf(stderr, "usage: imaging_bench decode|encode|scale|thumbs ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  // Each mode needs an exact argument count; on a mismatch control falls through to "bad
  // arguments" with status 2. atof and atoi give 0 for text that is not a number.
  if (mode == "decode" && rest.size() == 2) return Decode(rest[0], std::atof(rest[1].c_str()));
  if (mode == "encode" && rest.size() == 3) return Encode(rest[0], std::atoi(rest[1].c_str()), std::atof(rest[2].c_str()));
  if (mode == "scale" && rest.size() >= 2)
    return Scale(std::atof(rest[0].c_str()), std::vector<std::string>(rest.begin() + 1, rest.end()));
  // Exit status 1 when RegisterServer fails, otherwise 0.
  if (mode == "register") return FAILED(RegisterServer(rest[0])) ? 1 : 0;
  if (mode == "convert" && rest.size() == 2) {
    Bstr out = Bstr::FromUtf8(rest[1]);
    // Loads the input and stores it under the output name; a failure at either step exits with
    // status 2.
    Check(LoadPicture(rest[0])->Store(out.get()), "Store");
    return 0;
  }
  if (mode == "thumbs" && rest.size() >= 2)
    return Thumbs(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
  std::fprintf(stderr, "bad arguments\n");
  return 2;
}
