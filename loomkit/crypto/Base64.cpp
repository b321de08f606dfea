#include "loomkit/crypto/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>

namespace loomkit {

std::string Base64::encodeWithLineFeeds(std::span<const uint8_t> bytes) {
  // OpenSSL's encoder writes 48 input bytes (64 characters) and a line feed per line, as its
  // Base64 filter does; fed in blocks, so that the length always fits its int arguments.
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  if (!context) throw std::bad_alloc();
  EVP_EncodeInit(context.get());
  std::string out;
  out.reserve((bytes.size() + 47) / 48 * 65 + 66);
  constexpr size_t kBlock = 48 * 1024;
  unsigned char buffer[kBlock / 48 * 65 + 66];
  for (size_t offset = 0; offset < bytes.size(); offset += kBlock) {
    size_t length = std::min(kBlock, bytes.size() - offset);
    int written = 0;
    if (EVP_EncodeUpdate(context.get(), buffer, &written, bytes.data() + offset, static_cast<int>(length)) != 1) {
      throw std::bad_alloc();
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
  }
  int written = 0;
  EVP_EncodeFinal(context.get(), buffer, &written);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
  return out;
}

}  // namespace loomkit
