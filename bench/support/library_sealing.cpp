/*
 * Turns a frame payload into unpadded base64url text and back, calling OpenSSL directly. Both
 * directions take a context from one helper, which loads the fixed key, nonce and header text, so
 * a text sealed by one object opens in another. The object keeps its work buffers between calls,
 * so repeated frames of one size reuse their memory.
 */
#include "bench/support/library_sealing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qx_remote_bench {

namespace {

constexpr std::size_t tag_size = 16;
constexpr std::array<unsigned char, 32> key{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                            7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
constexpr std::array<unsigned char, 12> nonce{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 1};
// About the size of a frame header, which the frame cipher authenticates with each payload.
constexpr std::string_view aad =
    R"({"session_id":"5a5a5a5a-5a5a-5a5a-5a5a-5a5a5a5a5a5a","sequence":1,"width":1920,"height":1080,)"
    R"("monitor_index":0,"monitor_count":1,"pixel_format":"rgba8","compressed":true})";

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Passing a null output makes the update authenticate the header without producing bytes. It has
// to come before the payload, and both directions need the same header or the tag will not match.
Context start(int encrypt) {
  Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), encrypt);
  EVP_CipherUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                   static_cast<int>(aad.size()));
  return context;
}

}  // namespace

// The returned reference points at a member, so the next call overwrites the text.
const std::string& LibrarySealing::seal(std::span<const std::uint8_t> payload) {
  sealed_.resize(payload.size() + tag_size);
  const Context context = start(1);
  int length = 0;
  EVP_CipherUpdate(context.get(), sealed_.data(), &length, payload.data(), static_cast<int>(payload.size()));
  EVP_CipherFinal_ex(context.get(), sealed_.data() + payload.size(), &length);
  // The tag exists only after the final call. It goes straight behind the ciphertext, where open
  // looks for it.
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tag_size, sealed_.data() + payload.size());
  // Standard base64, then the URL-safe alphabet without padding.
  text_.resize(4 * ((sealed_.size() + 2) / 3) + 1);
  // The encoder also writes a terminating NUL that its result does not count, hence the extra byte
  // above. A 1-byte payload seals to 17 bytes and encodes to 24 characters, 23 once the "=" is
  // gone.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text_.data()), sealed_.data(),
                                      static_cast<int>(sealed_.size()));
  text_.resize(static_cast<std::size_t>(written));
  while (!text_.empty() && text_.back() == '=') text_.pop_back();
  std::replace(text_.begin(), text_.end(), '+', '-');
  std::replace(text_.begin(), text_.end(), '/', '_');
  return text_;
}

bool LibrarySealing::open(std::string_view text, std::vector<std::uint8_t>& payload) {
  padded_.assign(text);
  std::replace(padded_.begin(), padded_.end(), '-', '+');
  std::replace(padded_.begin(), padded_.end(), '_', '/');
  // 23 characters need one "=", while a multiple of four needs none.
  const std::size_t padding = (4 - padded_.size() % 4) % 4;
  padded_.append(padding, '=');
  sealed_.resize(padded_.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(sealed_.data(), reinterpret_cast<const unsigned char*>(padded_.data()),
                                      static_cast<int>(padded_.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) < padding + tag_size) return false;
  // The decoder counts padding as zero bytes: 24 characters give 18, less one for the padding
  // leaves 17, so the payload is 1 byte.
  const std::size_t sealed_size = static_cast<std::size_t>(decoded) - padding;
  payload.resize(sealed_size - tag_size);
  const Context context = start(0);
  int length = 0;
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, tag_size, sealed_.data() + payload.size());
  // The payload is written before the final call checks the tag, so its contents count only when
  // this returns true.
  return EVP_CipherUpdate(context.get(), payload.data(), &length, sealed_.data(),
                          static_cast<int>(payload.size())) == 1 &&
         EVP_CipherFinal_ex(context.get(), sealed_.data() + sealed_size, &length) == 1;
}

}  // namespace qx_remote_bench
