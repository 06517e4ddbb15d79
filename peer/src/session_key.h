#pragma once
// The shared key of a peer session and the per-connection sealing it gives (libsodium). Used by
// the engine (peer_engine.cpp): the handshake before Hello proves the key both ways, then each
// connection seals every frame with keys of its own for each direction.
//
// K below is the session's stretched key (StretchKey).
//
// Handshake, each step a frame in clear (frame.h):
//   member -> host  KeyHello   magic 'ORK1', nonce Nm (32 random bytes)
//   host -> member  KeyAnswer  nonce Nh, MAC(K, "host"   | Nm | Nh)
//   member -> host  KeyProof            MAC(K, "member" | Nm | Nh)
// MAC is keyed BLAKE2b (crypto_generichash). A side that finds a wrong MAC sends Refuse (key) and
// closes; neither proof says anything about K. After the proof each direction has its own key,
// BLAKE2b(K, "m2h" or "h2m" | Nm | Nh), and every frame is sealed with ChaCha20-Poly1305 (IETF)
// under a nonce that counts the frames of that direction: a frame altered, replayed, dropped or
// moved breaks the count or the tag, and the connection is closed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orin::peer {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kMacBytes = 32;
inline constexpr size_t kSealBytes = 16;  // the tag each sealed frame carries

using KeyBytes = std::array<uint8_t, kKeyBytes>;
using Nonce = std::array<uint8_t, kNonceBytes>;
using Mac = std::array<uint8_t, kMacBytes>;

// The key text's digest: BLAKE2b of the text, so that the text itself need not be kept. It is
// stretched for each session (StretchKey) before it proves or seals anything. nullopt for an
// empty text.
std::optional<KeyBytes> KeyFromText(std::string_view text);

// A key text too weak for a session that can be reached from beyond this machine: shorter than
// 16 characters, or with fewer than 8 different ones (32 random hex digits pass).
bool KeyTextIsWeak(std::string_view text);

// The cost of the stretch: libsodium's password hash, Argon2id, at its interactive limits
// (2 passes over 64 MiB, about a tenth of a second a key on one core). Every guess an outsider
// tests offline against a recorded KeyAnswer costs the same.
struct KeyStretch {
  unsigned long long opsLimit = 2;   // crypto_pwhash_OPSLIMIT_INTERACTIVE
  size_t memLimit = 64u << 20;       // crypto_pwhash_MEMLIMIT_INTERACTIVE
};
// The key of one session: the digest stretched with Argon2id, salted with the session's name
// (so a guess tested against one session does not serve another). Computed once per process
// for each digest, name and cost; nullopt when the stretch cannot get its memory.
std::optional<KeyBytes> StretchKey(const KeyBytes& digest, std::string_view session, const KeyStretch& cost = {});

Nonce RandomNonce();
enum class Role : uint8_t { Host, Member };
Mac ProveKey(const KeyBytes& key, Role prover, const Nonce& memberNonce, const Nonce& hostNonce);
// Constant-time comparison with the expected proof.
bool CheckProof(const KeyBytes& key, Role prover, const Nonce& memberNonce, const Nonce& hostNonce, const Mac& proof);

// Seals and opens the frames of one connection once the key is proven.
class FrameSeal {
 public:
  FrameSeal(const KeyBytes& key, Role self, const Nonce& memberNonce, const Nonce& hostNonce);
  ~FrameSeal();
  FrameSeal(const FrameSeal&) = delete;
  FrameSeal& operator=(const FrameSeal&) = delete;

  // A whole clear frame (length prefix, type, fields) to its sealed form: length prefix of the
  // sealed body, then the encrypted type and fields and the tag. The length is authenticated.
  std::string Seal(std::string_view frame);
  // The same, appended to out: frames sealed back to back into one buffer for one write.
  void SealTo(std::string& out, std::string_view frame);
  // A sealed body (what follows the length prefix) to the clear type and fields, in place.
  // False when the tag does not match: the connection must close.
  bool Open(std::vector<uint8_t>& body);

 private:
  uint8_t sendKey_[kKeyBytes];
  uint8_t recvKey_[kKeyBytes];
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
};

}  // namespace orin::peer
