/*
 * Encrypts and authenticates byte messages with ChaCha20-Poly1305 through OpenSSL's EVP interface.
 * Sealing and opening share one path: start sets up a context with key, nonce and associated data,
 * update runs the text through it, and the final call completes or checks the tag. Buffer sizes
 * are checked first, and a failing step ends the chain with false. Nothing is kept between calls,
 * so using a nonce only once per key is up to the caller.
 */
#include "protocol/chacha20_poly1305.hpp"

#include <climits>

#include "protocol/openssl_handles.hpp"

namespace qx_remote_protocol {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// EVP lengths are int: larger messages are refused rather than truncated.
bool fits_int(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}

CipherCtxPtr start(std::span<const std::uint8_t, 32> key, const AeadNonce& nonce, std::string_view aad,
                   int encrypt) {
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The order matters: the cipher is chosen without a key first, because the nonce length must be
  // set before the nonce is loaded. Associated data goes in last with a null output, which makes
  // OpenSSL authenticate it without producing bytes.
  if (!context || !fits_int(aad.size()) ||
      EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
          1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) != 1 ||
      (!aad.empty() &&
       EVP_CipherUpdate(context.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) != 1)) {
    return nullptr;
  }
  return context;
}

// Empty input counts as done without calling OpenSSL. Otherwise the output must be as long as the
// input, as a stream cipher gives one byte per byte.
bool update(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) return true;
  int length = 0;
  return fits_int(in.size()) &&
         EVP_CipherUpdate(context, out, &length, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(length) == in.size();
}

}  // namespace

bool chacha20_poly1305_seal(std::span<const std::uint8_t, 32> key, const AeadNonce& nonce,
                            std::string_view aad, std::span<const std::uint8_t> plaintext,
                            std::span<std::uint8_t> out) {
  // The size must match exactly: a 100-byte plaintext needs a 116-byte `out`.
  if (out.size() != plaintext.size() + kAeadTagSize) return false;
  const CipherCtxPtr context = start(key, nonce, aad, 1);
  int length = 0;
  return context && update(context.get(), plaintext, out.data()) &&
         EVP_CipherFinal_ex(context.get(), out.data() + plaintext.size(), &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize,
                             out.data() + plaintext.size()) == 1;
}

bool chacha20_poly1305_open(std::span<const std::uint8_t, 32> key, const AeadNonce& nonce,
                            std::string_view aad, std::span<const std::uint8_t> sealed,
                            std::span<std::uint8_t> out) {
  // Testing the minimum first keeps the subtraction from wrapping. A 16-byte input is a valid
  // empty message and needs an empty `out`.
  if (sealed.size() < kAeadTagSize || out.size() != sealed.size() - kAeadTagSize) return false;
  const std::size_t ciphertext_size = sealed.size() - kAeadTagSize;
  const CipherCtxPtr context = start(key, nonce, aad, 0);
  int length = 0;
  // The expected tag must be set before the final call, which compares it. By then update has
  // already written to `out`, so the bytes there count only if this returns true.
  return context && update(context.get(), sealed.first(ciphertext_size), out.data()) &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagSize,
                             const_cast<std::uint8_t*>(sealed.data() + ciphertext_size)) == 1 &&
         EVP_CipherFinal_ex(context.get(), out.data() + ciphertext_size, &length) == 1;
}

}  // namespace qx_remote_protocol
