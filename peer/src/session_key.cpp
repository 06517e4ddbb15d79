// The session key's handshake proofs and frame sealing, all by libsodium (session_key.h).
#include "session_key.h"

#include <sodium.h>

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include "frame.h"

namespace orin::peer {
namespace {

// libsodium must be set up once before its random numbers are used; it is safe to repeat.
void EnsureSodium() {
  // C++ runs this initializer only once, even when several threads call at the same time. Later
  // calls read the stored result. A negative return from sodium_init counts as failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no secure random source: nothing sound can follow
}

// Keyed BLAKE2b over the label, then the member nonce, then the host nonce, cut to outLen bytes.
// The handshake proofs and the two direction keys all come from here and differ only by label. The
// nonce order is fixed, so both roles get the same output.
void Blake(uint8_t* out, size_t outLen, const KeyBytes& key, std::string_view label, const Nonce& nm, const Nonce& nh) {
  crypto_generichash_state st;
  // Callers pass 32 bytes (kMacBytes or kKeyBytes), which is inside BLAKE2b's output range.
  crypto_generichash_init(&st, key.data(), key.size(), outLen);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(label.data()), label.size());
  crypto_generichash_update(&st, nm.data(), nm.size());
  crypto_generichash_update(&st, nh.data(), nh.size());
  crypto_generichash_final(&st, out, outLen);
  // The hash state holds material derived from key, so it is wiped before the function returns.
  sodium_memzero(&st, sizeof st);
}

// Builds the 12-byte IETF nonce from a frame counter: the counter fills the first 8 bytes
// little-endian, and the last 4 stay zero. For example, n = 258 gives 02 01 00 … 00.
void NonceOf(uint64_t n, uint8_t out[crypto_aead_chacha20poly1305_ietf_NPUBBYTES]) {
  std::memset(out, 0, crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
}

// These tie the header's sizes to libsodium's. FrameSeal's key arrays and the tag space SealTo
// reserves then match what the cipher uses, or the build fails.
static_assert(kSealBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(kKeyBytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);

}  // namespace

std::optional<KeyBytes> KeyFromText(std::string_view text) {
  // An empty text returns nullopt before libsodium is touched. Any other text hashes to 32 bytes.
  if (text.empty()) return std::nullopt;
  EnsureSodium();
  KeyBytes k;
  static constexpr char kContext[] = "orin peer session key";
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, k.size());
  // Unkeyed BLAKE2b of the context, then the text. sizeof counts the trailing NUL, so that byte is
  // hashed too and stands between context and text; dropping it would change every derived key.
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kContext), sizeof kContext);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  crypto_generichash_final(&st, k.data(), k.size());
  sodium_memzero(&st, sizeof st);
  return k;
}

bool KeyTextIsWeak(std::string_view text) {
  std::bitset<256> seen;
  // seen marks each distinct byte value, so count() counts different bytes, not characters. For
  // example, "abababababababab" is 16 bytes long but has only 2 distinct bytes, so it is weak.
  for (unsigned char c : text) seen.set(c);
  return text.size() < 16 || seen.count() < 8;
}

// Keeps KeyStretch's defaults equal to libsodium's interactive limits; the build fails if either
// one differs.
static_assert(crypto_pwhash_OPSLIMIT_INTERACTIVE == KeyStretch{}.opsLimit);
static_assert(crypto_pwhash_MEMLIMIT_INTERACTIVE == KeyStretch{}.memLimit);

std::optional<KeyBytes> StretchKey(const KeyBytes& digest, std::string_view session, const KeyStretch& cost) {
  EnsureSodium();
  // Stretched once per process: a host and its members in one process, or a member that joins
  // again, pay for it once. A handful of entries at most (one per session and key in use).
  using Entry = std::tuple<KeyBytes, std::string, unsigned long long, size_t>;
  static std::mutex mu;
  static std::map<Entry, KeyBytes> done;
  // The cache key joins the digest, the session name and both cost figures, so a change in any of
  // them stretches the key anew.
  Entry entry{digest, std::string(session), cost.opsLimit, cost.memLimit};
  {
    std::lock_guard lk(mu);
    // The lock is not held during the Argon2id run. Two threads that ask for the same entry at
    // once may both compute it, and emplace then leaves the existing entry as it is.
    if (auto it = done.find(entry); it != done.end()) return it->second;
  }
  // The salt: the session's name, brought to the salt's size by BLAKE2b.
  uint8_t salt[crypto_pwhash_SALTBYTES];
  static constexpr char kContext[] = "orin peer session salt";
  crypto_generichash_state st;
  // Unkeyed BLAKE2b sized to crypto_pwhash_SALTBYTES, so a session name of any length, even an
  // empty one, fills the salt.
  crypto_generichash_init(&st, nullptr, 0, sizeof salt);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kContext), sizeof kContext);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(session.data()), session.size());
  crypto_generichash_final(&st, salt, sizeof salt);
  KeyBytes k;
  // The 32 digest bytes are the password. A nonzero return, such as when memLimit cannot be
  // allocated, yields nullopt and caches nothing.
  if (crypto_pwhash(k.data(), k.size(), reinterpret_cast<const char*>(digest.data()), digest.size(), salt,
                    cost.opsLimit, cost.memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  std::lock_guard lk(mu);
  // Past 16 entries the whole map is cleared rather than one entry removed, and later calls
  // compute again.
  if (done.size() >= 16) done.clear();
  done.emplace(std::move(entry), k);
  return k;
}

Nonce RandomNonce() {
  EnsureSodium();
  Nonce n;
  randombytes_buf(n.data(), n.size());
  return n;
}

Mac ProveKey(const KeyBytes& key, Role prover, const Nonce& memberNonce, const Nonce& hostNonce) {
  Mac m;
  // The label depends on the prover, so with the same key and nonces the host's proof and the
  // member's proof differ.
  Blake(m.data(), m.size(), key, prover == Role::Host ? "orin peer host proof" : "orin peer member proof", memberNonce,
        hostNonce);
  return m;
}

bool CheckProof(const KeyBytes& key, Role prover, const Nonce& memberNonce, const Nonce& hostNonce, const Mac& proof) {
  Mac want = ProveKey(key, prover, memberNonce, hostNonce);
  // sodium_memcmp's running time does not depend on where the bytes differ. It returns 0 only when
  // all 32 bytes match.
  return sodium_memcmp(want.data(), proof.data(), want.size()) == 0;
}

FrameSeal::FrameSeal(const KeyBytes& key, Role self, const Nonce& memberNonce, const Nonce& hostNonce) {
  uint8_t m2h[kKeyBytes], h2m[kKeyBytes];
  // Each side derives both direction keys and its role only picks which one sends. The host's send
  // key is therefore the member's receive key.
  Blake(m2h, sizeof m2h, key, "orin peer member to host", memberNonce, hostNonce);
  Blake(h2m, sizeof h2m, key, "orin peer host to member", memberNonce, hostNonce);
  std::memcpy(sendKey_, self == Role::Host ? h2m : m2h, kKeyBytes);
  std::memcpy(recvKey_, self == Role::Host ? m2h : h2m, kKeyBytes);
  // The temporaries held key material; it now lives only in the members.
  sodium_memzero(m2h, sizeof m2h);
  sodium_memzero(h2m, sizeof h2m);
}

FrameSeal::~FrameSeal() {
  // Both direction keys are wiped when the seal is destroyed.
  sodium_memzero(sendKey_, sizeof sendKey_);
  sodium_memzero(recvKey_, sizeof recvKey_);
}

std::string FrameSeal::Seal(std::string_view frame) {
  std::string out;
  SealTo(out, frame);
  return out;
}

void FrameSeal::SealTo(std::string& out, std::string_view frame) {
  // clear is the type and fields that follow the length prefix, and the sealed length adds the
  // 16-byte tag. For example, 10 bytes of type and fields give a sealedLen of 26.
  const size_t clear = frame.size() - kHeaderBytes;
  const uint32_t sealedLen = static_cast<uint32_t>(clear + kSealBytes);
  // Appends after whatever out already holds, so several frames can share one buffer.
  const size_t start = out.size();
  out.resize(start + kHeaderBytes + sealedLen);
  auto* dst = reinterpret_cast<uint8_t*>(out.data()) + start;
  // The new length prefix is written little-endian and then passed as associated data. The length
  // stays readable but is authenticated.
  for (size_t i = 0; i < kHeaderBytes; ++i) dst[i] = static_cast<uint8_t>((sealedLen >> (8 * i)) & 0xFF);
  uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES];
  // The post-increment gives the first frame nonce 0. The receiver's count must advance in step,
  // frame by frame.
  NonceOf(sent_++, nonce);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(dst + kHeaderBytes, &written,
                                            reinterpret_cast<const uint8_t*>(frame.data()) + kHeaderBytes, clear,
                                            dst, kHeaderBytes, nullptr, nonce, sendKey_);
}

bool FrameSeal::Open(std::vector<uint8_t>& body) {
  // A body no longer than the tag holds no clear bytes, so it is refused before decryption.
  if (body.size() <= kSealBytes) return false;
  uint8_t header[kHeaderBytes];
  const uint32_t sealedLen = static_cast<uint32_t>(body.size());
  // The header is rebuilt from the body's size, so it matches what SealTo authenticated only when
  // the prefix that was read agrees with the body.
  for (size_t i = 0; i < kHeaderBytes; ++i) header[i] = static_cast<uint8_t>((sealedLen >> (8 * i)) & 0xFF);
  uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES];
  // received_ advances only after the tag checks, so a rejected frame leaves the count as it was.
  NonceOf(received_, nonce);
  unsigned long long clear = 0;
  // libsodium allows the clear text to overwrite the sealed text it comes from.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(body.data(), &clear, nullptr, body.data(), body.size(), header,
                                                kHeaderBytes, nonce, recvKey_) != 0)
    return false;
  ++received_;
  // Drops the 16 tag bytes that remain at the end after in-place decryption.
  body.resize(clear);
  return true;
}

}  // namespace orin::peer
