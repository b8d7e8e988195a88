// The layout of the secrets that the core-dump audit sends to the holder: a text for the
// secure string, a Twofish key, a message of which SHA256 compresses one block and buffers
// the rest, and the text of the planted plain std::string.
#pragma once

#include <cstddef>

namespace core_dump {

constexpr std::size_t kTextAt = 0, kTextSize = 32;
constexpr std::size_t kKeyAt = kTextAt + kTextSize, kKeySize = 32;
constexpr std::size_t kMessageAt = kKeyAt + kKeySize, kMessageSize = 100;
constexpr std::size_t kPlantedAt = kMessageAt + kMessageSize, kPlantedSize = 32;
constexpr std::size_t kTotal = kPlantedAt + kPlantedSize;

}  // namespace core_dump
