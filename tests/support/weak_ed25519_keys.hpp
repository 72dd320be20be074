#pragma once

#include <array>
#include <string_view>

namespace qx_remote_test {

struct WeakEd25519Key {
  std::string_view name;
  std::string_view hex;  // the 32-byte encoding, little-endian y with the sign of x in the top bit
};

// Public keys that may not identify a device: the eight points of small order (every key among them
// lets anyone forge signatures) with both signs of x, and encodings of y at or above p = 2^255 - 19.
inline constexpr std::array<WeakEd25519Key, 14> kWeakEd25519Keys{{
    {"order 4, all zero", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"order 4, x negative", "0000000000000000000000000000000000000000000000000000000000000080"},
    {"neutral point", "0100000000000000000000000000000000000000000000000000000000000000"},
    {"neutral point, x negative", "0100000000000000000000000000000000000000000000000000000000000080"},
    {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"order 2, x negative", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    {"order 8, first y", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
    {"order 8, first y, x negative", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
    {"order 8, second y", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
    {"order 8, second y, x negative", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
    {"y = p, a second name of 0", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"y = p + 1, a second name of 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"y = p + 9", "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
}};

}  // namespace qx_remote_test
