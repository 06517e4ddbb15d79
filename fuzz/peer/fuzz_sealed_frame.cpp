// Sealed frames as a keyed host or member reads them: the input is a byte stream from a peer that
// may or may not hold the key. The first byte chooses the piece size and whether the stream is
// first sealed with the right key (so that the fuzzer reaches the parser behind the seal, and a
// frame that opens must parse as it was sealed) or taken as it came (the seal must refuse what a
// party without the key makes, and never read past it).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include "frame.h"
#include "session_key.h"

using namespace orin::peer;

namespace {

struct Keys {
  Nonce nm{}, nh{};
  KeyBytes key{};
  Keys() {
    for (size_t i = 0; i < nm.size(); ++i) {
      nm[i] = static_cast<uint8_t>(i);
      nh[i] = static_cast<uint8_t>(255 - i);
      key[i] = static_cast<uint8_t>(3 * i + 1);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const Keys k;
  const size_t piece = 1 + (data[0] & 0x3F);
  const bool sealFirst = data[0] & 0x40;
  data++;
  size--;
  FrameSeal sender(k.key, Role::Member, k.nm, k.nh);
  FrameSeal receiver(k.key, Role::Host, k.nm, k.nh);
  std::string stream;
  std::vector<std::string> clear;  // what was sealed, frame by frame
  if (sealFirst) {
    // The input as clear frames of the lengths it gives (each cut to what is left), sealed.
    size_t at = 0;
    while (at + 2 <= size) {
      size_t n = 1 + ((data[at] | (data[at + 1] << 8)) % 4096);
      at += 2;
      n = std::min(n, size - at);
      if (n == 0) break;
      std::string frame(kHeaderBytes, '\0');
      for (size_t i = 0; i < kHeaderBytes; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
      frame.append(reinterpret_cast<const char*>(data + at), n);
      at += n;
      sender.SealTo(stream, frame);
      clear.push_back(frame.substr(kHeaderBytes));
    }
  } else {
    stream.assign(reinterpret_cast<const char*>(data), size);
  }
  FrameReader reader((1 << 16) + static_cast<uint32_t>(kSealBytes));
  size_t at = 0, opened = 0;
  while (at < stream.size()) {
    const size_t n = std::min(piece, stream.size() - at);
    size_t used = 0;
    auto st = reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, n, &used);
    if (used > n) abort();
    at += used;
    if (st == FrameReader::Status::TooLarge || st == FrameReader::Status::Empty) break;
    if (st != FrameReader::Status::Frame) continue;
    auto& body = reader.body();
    if (!receiver.Open(body)) {
      if (sealFirst) abort();  // sealed with the right key, in order: it must open
      break;                   // the connection would close here
    }
    if (!sealFirst) abort();  // nobody without the key makes a frame that opens
    if (opened >= clear.size() || clear[opened].size() != body.size() ||
        clear[opened].compare(0, std::string::npos, reinterpret_cast<const char*>(body.data()), body.size()) != 0)
      abort();
    ++opened;
    ParseBody(body.data(), body.size());  // whatever it holds, parsing stays in bounds
  }
  if (sealFirst && opened != clear.size()) abort();
  return 0;
}
