// The decoder's limit for thumbnails: JPEG files decoded at an eighth of their size by
// libjpeg-turbo alone (every scan read, rows of red-green-blue, nothing else done), by a number
// of threads taking the files in turn. The files are read into memory first. bench/app/import.sh
// runs it beside the import so that both are measured in the same run.
//   eighth_decode THREADS FILE...      prints "photos=N seconds=S rate=R"
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct JumpError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JumpOnError(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); }

// One eighth-scale decode; false when libjpeg gave up on the file.
bool DecodeEighth(jpeg_decompress_struct& d, JumpError& err, const std::string& bytes, std::vector<unsigned char>& row) {
  if (setjmp(err.jump)) {
    jpeg_abort_decompress(&d);
    return false;
  }
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = 8;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  row.resize(static_cast<size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: eighth_decode THREADS FILE...\n");
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      jpeg_decompress_struct d;
      JumpError err;
      d.err = jpeg_std_error(&err.pub);
      err.pub.error_exit = JumpOnError;
      jpeg_create_decompress(&d);
      std::vector<unsigned char> row;
      for (size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!DecodeEighth(d, err, files[i], row)) failed.fetch_add(1);
      jpeg_destroy_decompress(&d);
    });
  }
  for (std::thread& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("photos=%zu seconds=%.3f rate=%.1f failed=%d\n", files.size(), s, files.size() / s, failed.load());
  return failed ? 1 : 0;
}
