/*
 * Computes SHA-256 digests, of a string or of a file read in pieces of 64 KiB, and reads a list of
 * recorded digests. A Sha256 object is good for one message: add calls for its pieces, then a
 * single hex call, which pads the message through add and so uses up the state. add gathers bytes
 * into blocks of 64, and compress folds each block into state_. read_digests stands apart and only
 * parses text.
 */
#include "digest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace runner {

namespace {

constexpr std::array<std::uint32_t, 64> kRounds{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// by has to lie between 1 and 31, since a shift by 32 is undefined; the calls below pass 2 to 25.
constexpr std::uint32_t rotate_right(std::uint32_t value, int by) {
  return (value >> by) | (value << (32 - by));
}

// SHA-256 fed in pieces, so that a program of a few MB is never held whole.
class Sha256 {
 public:
  // Pieces may be cut anywhere. After each call filled_ is below 64: of 100 bytes, 64 are
  // compressed at once and 36 wait in block_; a next piece of 40 gives 28 to complete the block
  // and leaves 12.
  void add(const unsigned char* bytes, std::size_t size) {
    length_ += size;
    while (size > 0) {
      if (filled_ == 0 && size >= block_.size()) {
        compress(bytes);  // whole blocks straight from the caller's buffer
        bytes += block_.size();
        size -= block_.size();
        continue;
      }
      const std::size_t taken = std::min(size, block_.size() - filled_);
      std::copy_n(bytes, taken, block_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += taken;
      bytes += taken;
      size -= taken;
      if (filled_ == block_.size()) {
        compress(block_.data());
        filled_ = 0;
      }
    }
  }

  std::string hex() {
    // Taken before the padding, which add counts into length_ too.
    const std::uint64_t bits = length_ * 8;
    const unsigned char one = 0x80;
    add(&one, 1);
    // After "abc" and the 0x80 byte filled_ is 4, so 52 zeros bring it to 56 and the 8 length
    // bytes complete the block. After 60 bytes it is 61: 3 zeros finish that block and 56 more
    // start another.
    const unsigned char zero = 0;
    while (filled_ != 56) add(&zero, 1);
    for (int shift = 56; shift >= 0; shift -= 8) {
      const auto byte = static_cast<unsigned char>(bits >> shift);
      add(&byte, 1);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state_) {
      for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(word >> shift) & 0xf];
    }
    return text;
  }

 private:
  void compress(const unsigned char* block) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
      // not fit an int.
      w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
             (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
    }
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 =
          rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = state_;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t s1 =
          rotate_right(v[4], 6) ^ rotate_right(v[4], 11) ^ rotate_right(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + kRounds[i] + w[i];
      const std::uint32_t s0 =
          rotate_right(v[0], 2) ^ rotate_right(v[0], 13) ^ rotate_right(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + majority;
      // The right side is built in full before v is assigned, so its values all come from the
      // previous round.
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
  }

  std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  Sha256 digest;
  digest.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest.hex();
}

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 digest;
  std::vector<char> chunk(std::size_t{1} << 16);
  // The last read comes up short and ends the loop, so gcount, not the chunk's size, says how much
  // to add: 150000 bytes arrive as 65536, 65536 and 18928.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    digest.add(reinterpret_cast<const unsigned char*>(chunk.data()),
               static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets eof and fail but not bad; bad means that reading broke off, and a digest
  // of part of the file must not be returned.
  if (in.bad()) return std::nullopt;
  return digest.hex();
}

std::optional<std::map<std::string, std::string>> read_digests(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> digests;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first double space splits the line, so a name may hold further ones. Lines without one
    // are passed over, and of two lines for one name the later counts.
    const std::size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    digests[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return digests;
}

}  // namespace runner
