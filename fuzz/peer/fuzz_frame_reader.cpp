// Feeds a byte stream to the frame reader in pieces whose sizes the input chooses, parses every
// frame it yields, and checks that a parsed frame encodes back to a frame that parses the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "frame.h"

using namespace orin::peer;

namespace {

std::string Reencode(const Frame& f) {
  switch (f.type) {
    case FrameType::Hello: return EncodeHello(f.session);
    case FrameType::Welcome: return EncodeWelcome(f.id, f.ids);
    case FrameType::Refuse: return EncodeRefuse(f.reason);
    case FrameType::Joined:
    case FrameType::Left: return EncodeIdFrame(f.type, f.id);
    case FrameType::Message: return EncodeMessage(f.message);
    case FrameType::Ping: return EncodePing();
    case FrameType::KeyHello: return EncodeKeyHello(f.nonce);
    case FrameType::KeyAnswer: return EncodeKeyAnswer(f.nonce, f.proof);
    case FrameType::KeyProof: return EncodeKeyProof(f.proof);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  data++;
  size--;
  FrameReader reader(1 << 16);
  size_t at = 0;
  while (at < size) {
    size_t n = std::min(piece, size - at);
    size_t used = 0;
    auto st = reader.Feed(data + at, n, &used);
    if (used > n) abort();
    at += used;
    if (st == FrameReader::Status::TooLarge || st == FrameReader::Status::Empty) break;
    if (st != FrameReader::Status::Frame) continue;
    const auto& body = reader.body();
    auto f = ParseBody(body.data(), body.size());
    if (!f) continue;
    std::string again = Reencode(*f);
    if (again.size() != body.size() + kHeaderBytes) abort();
    if (again.compare(kHeaderBytes, std::string::npos, reinterpret_cast<const char*>(body.data()), body.size()) != 0)
      abort();
  }
  return 0;
}
