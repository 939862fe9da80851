/*
 * Computes, independently of the code under test, the key material and side file that the tests
 * compare against, next to small file and directory helpers. A KeySet fills its keys with fixed
 * values, and side() turns them into SideKeys for one of two modes. expectedSideFile() then cuts
 * the data into kBlock pieces and stores one blockValue() for each, with aesCbc() doing all the
 * encryption.
 */
#include "ksc_test_support.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace ksctest {

CwdGuard::CwdGuard(const std::string& dir) : m_previous(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
  // The error_code overload reports failure without throwing, since an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::current_path(m_previous, ec);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives an empty result, just like an empty file; fileExists() tells
  // them apart.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

Bytes aesCbc(const uint8_t* key, const uint8_t* iv, const Bytes& data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(data.size() + 16);
  int len = 0;
  int fin = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    throw std::runtime_error("EVP AES-128-CBC failed");
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

Key keyOf(const Bytes& bytes) {
  Key k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

Key mixCounter(const Key& key, uint32_t counter) {
  Key out = key;
  for (size_t i = 0; i < out.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, out.data() + i, 4);
    // Every 32-bit word gets the same mask: counter 3 gives 0x4B530003.
    w ^= counter | kTag;
    std::memcpy(out.data() + i, &w, 4);
  }
  return out;
}

Key blockValue(const SideKeys& keys, const uint8_t* block, uint32_t counter) {
  const Key key = keys.otp ? keys.otpKey : mixCounter(keys.dataKey, counter);
  const Bytes cipher = aesCbc(key.data(), keys.iv.data(), Bytes(block, block + kBlock), true);
  Key last{};
  // CBC chains the blocks, so the last 16 bytes depend on the whole input. Under otpKey the
  // counter plays no part, and equal blocks give equal values.
  std::memcpy(last.data(), cipher.data() + cipher.size() - 16, 16);
  return last;
}

namespace {
void putLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

Bytes expectedSideFile(const SideKeys& keys, const Bytes& data) {
  Bytes side = {'I', 'V', 'D', ' ', 'D', 'A', 'T', 'A'};
  side.insert(side.end(), keys.keyValue.begin(), keys.keyValue.end());
  const uint32_t blocks = static_cast<uint32_t>((data.size() + kBlock - 1) / kBlock);
  for (uint32_t k = 0; k < blocks; ++k) {
    // A short last block stays zero-filled up to kBlock before it is encrypted.
    Bytes block(kBlock, 0);
    const size_t n = std::min<size_t>(kBlock, data.size() - size_t{k} * kBlock);
    std::memcpy(block.data(), data.data() + size_t{k} * kBlock, n);
    const Key v = blockValue(keys, block.data(), k);
    side.insert(side.end(), v.begin(), v.end());
  }
  const char tail[] = "IVD TAIL";
  side.insert(side.end(), tail, tail + 8);
  putLe32(side, blocks);
  // Stores how many fill bytes the last block got: 65537 data bytes make 2 blocks and 65535 here,
  // while an exact multiple, or no data, gives 0.
  putLe32(side, data.size() % kBlock ? kBlock - static_cast<uint32_t>(data.size() % kBlock) : 0);
  return side;
}

KeySet::KeySet() {
  for (uint8_t i = 0; i < 16; ++i) {
    dataKey[i] = static_cast<uint8_t>(0x10 + i);
    wrapKey[i] = static_cast<uint8_t>(0xA0 ^ (i * 7));
    iv[i] = static_cast<uint8_t>(0x55 + 3 * i);
    otpKey[i] = static_cast<uint8_t>(0xC3 ^ (i * 13));
  }
  // Must follow the loop, as it encrypts the finished dataKey.
  wrapped = keyOf(aesCbc(wrapKey.data(), iv.data(), Bytes(dataKey.begin(), dataKey.end()), true));
}

SideKeys KeySet::side(bool otp) const {
  const Key& headerKey = otp ? otpKey : dataKey;
  const Key value = keyOf(aesCbc(headerKey.data(), iv.data(), Bytes(wrapKey.begin(), wrapKey.end()), true));
  return SideKeys{value, otp, dataKey, otpKey, iv};
}

MuxStreamInfo h264Track(const es::VideoStream& video) {
  MuxStreamInfo info{};
  info.u32TrackId = 1;
  info.u32Width = 320;
  info.u32Height = 240;
  info.u32Fourcc = MP4MUX_FOURCC('a', 'v', 'c', '1');
  info.pbyCodecPrivate = const_cast<uint8_t*>(video.config.data());
  info.u32CodecPrivateSize = static_cast<uint32_t>(video.config.size());
  return info;
}

}  // namespace ksctest
