/*
 * Runs the two HKDF steps through OpenSSL's EVP_KDF interface. Both public functions go through
 * run_hkdf and differ in the mode and the inputs they supply: extraction condenses salt and key
 * material into a 32-byte key, and expansion stretches such a key, together with an info string,
 * over the caller's buffer.
 */
#include "protocol/hkdf_sha256.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "protocol/openssl_handles.hpp"

namespace qx_remote_protocol {
namespace {

// OpenSSL refuses a null pointer even for an empty octet string (an empty salt or info is valid).
OSSL_PARAM octet_param(const char* name, const void* data, std::size_t size) {
  // Static because the parameter stores only the address, which OpenSSL reads after this function
  // has returned.
  static unsigned char empty = 0;
  return OSSL_PARAM_construct_octet_string(name, size == 0 ? &empty : const_cast<void*>(data), size);
}

bool run_hkdf(int mode, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key,
              std::string_view info, std::span<std::uint8_t> out) {
  const KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  const KdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return false;
  char digest[] = "SHA256";
  // Room for exactly mode, digest, key, either salt or info, and the end marker; another parameter
  // needs a larger array.
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  // A size of 0 makes OpenSSL measure the string itself.
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = octet_param(OSSL_KDF_PARAM_KEY, key.data(), key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[count++] = octet_param(OSSL_KDF_PARAM_SALT, salt.data(), salt.size());
  } else {
    params[count++] = octet_param(OSSL_KDF_PARAM_INFO, info.data(), info.size());
  }
  params[count] = OSSL_PARAM_construct_end();
  // Expansion can yield at most 255 blocks of 32 bytes, so asking for more than 8160 bytes fails
  // here.
  return EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

std::optional<SecretBytes<32>> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                                   std::span<const std::uint8_t> input_key_material) {
  SecretBytes<32> pseudorandom_key;
  if (!run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, input_key_material, {}, pseudorandom_key.span())) {
    return std::nullopt;
  }
  return pseudorandom_key;
}

bool hkdf_sha256_expand(std::span<const std::uint8_t, 32> pseudorandom_key, std::string_view info,
                        std::span<std::uint8_t> out) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, pseudorandom_key, info, out);
}

}  // namespace qx_remote_protocol
