#pragma once

#include <cstdint>
#include <string_view>

namespace pw {

// 64-bit FNV-1a: a stable digest for keys kept on disk (std::hash may change
// between library versions).
inline std::uint64_t fnv1a64(std::string_view data, std::uint64_t hash = 14695981039346656037ull) {
  for (unsigned char byte : data) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace pw
