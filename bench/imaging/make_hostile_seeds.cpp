// Writes the hostile shapes as fuzz seeds (fuzz/imaging/seeds), and with --time FILE... loads
// each file through OrinPicture.Load and reports the time, the result and the peak memory.
//   make_hostile_seeds SEEDS_DIR
//   make_hostile_seeds --time FILE...
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include "../../imaging/tests/hostile_images.h"
#include "orin/module.h"
#include "orin_picture.h"

namespace {

using namespace orin;
using namespace orin::imaging;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  std::printf("%-70s %8zu bytes\n", path.c_str(), bytes.size());
}

int Seeds(const std::string& dir) {
  const std::string progressive = hostile::EncodeJpeg(512, 512, true, false);
  const std::string baseline = hostile::EncodeJpeg(200, 200, false, false, 95);
  const std::string progressiveSmall = hostile::EncodeJpeg(200, 200, true, false, 95);
  if (progressive.empty() || baseline.empty()) return 1;
  Write(dir + "/jpeg_decompress/progressive-20000-empty-scans", hostile::WithEmptyScans(progressive, 20000));
  Write(dir + "/jpeg_decompress/baseline-claims-32767-square", hostile::ClaimingSize(baseline, 32767, 32767));
  Write(dir + "/jpeg_decompress/progressive-claims-32767-square",
        hostile::ClaimingSize(progressiveSmall, 32767, 32767));
  // Within the size bounds, yet as costly as they allow: 8 M pixels claimed by a small
  // progressive file with nearly the most scans.
  Write(dir + "/jpeg_decompress/progressive-8mp-claim-490-empty-scans",
        hostile::WithEmptyScans(hostile::ClaimingSize(hostile::EncodeJpeg(64, 64, true, false), 2896, 2896), 490));
  const std::string arith = hostile::EncodeJpeg(48, 32, true, true);
  if (!arith.empty()) Write(dir + "/jpeg_decompress/progressive-arithmetic", arith);
  Write(dir + "/bitmap_file/rle8-claims-32767-square", hostile::Rle8Claiming(32767, 32767, 17 * 1024));
  Write(dir + "/bitmap_file/rle8-claims-8mp", hostile::Rle8Claiming(2896, 2896, 4096));
  return 0;
}

int Time(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    // Each file in a child of its own, so the peak memory is the file's.
    pid_t pid = fork();
    if (pid == 0) {
      std::string name = argv[i];
      bool jpeg = name.size() > 4 && (name.substr(name.size() - 4) == ".jpg");
      ComPtr<IOrinPicture> p;
      CreateInstanceOf<OrinPicture>(IOrinPicture::kIID, p.putVoid());
      Bstr b = Bstr::FromUtf8(name);
      auto t = std::chrono::steady_clock::now();
      HRESULT hr = p->Load(b.get());
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      std::printf("%-60s %s %7.3f s  %6ld MB  %s\n", name.c_str(), jpeg ? "jpeg" : "bmp ", s, ru.ru_maxrss / 1024,
                  HResultName(hr).c_str());
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--time") == 0) return Time(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile_seeds SEEDS_DIR | --time FILE...\n");
    return 2;
  }
  return Seeds(argv[1]);
}
