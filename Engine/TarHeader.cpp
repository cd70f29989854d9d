#include "Engine/TarHeader.h"

#include <algorithm>
#include <cstring>

namespace Corvel3D::Tar {
namespace {

constexpr size_t NAME_OFFSET = 0, NAME_SIZE = 100;
constexpr size_t SIZE_OFFSET = 124, SIZE_SIZE = 12;
constexpr size_t CHECKSUM_OFFSET = 148, CHECKSUM_SIZE = 8;
constexpr size_t TYPE_OFFSET = 156;
constexpr size_t MAGIC_OFFSET = 257, MAGIC_SIZE = 6;
constexpr size_t PREFIX_OFFSET = 345, PREFIX_SIZE = 155;

// A text field is zero-terminated unless it fills its whole width.
std::string_view TextField(HeaderBlock block, size_t offset, size_t size) {
  auto* p = reinterpret_cast<const char*>(block.data() + offset);
  return std::string_view(p, strnlen(p, size));
}

}  // namespace

uint64_t ParseNumber(std::span<const uint8_t> field) {
  uint64_t value = 0;
  for (uint8_t byte : field) {
    if (byte == ' ' || byte == 0)
      break;
    value = value * 8 + static_cast<uint64_t>(byte) - static_cast<uint64_t>('0');
  }
  return value;
}

bool IsZeroBlock(HeaderBlock block) {
  return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

bool VerifyChecksum(HeaderBlock block) {
  const uint64_t stored = ParseNumber(block.subspan(CHECKSUM_OFFSET, CHECKSUM_SIZE));
  uint64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < BLOCK_SIZE; ++i) {
    const bool inChecksum = i >= CHECKSUM_OFFSET && i < CHECKSUM_OFFSET + CHECKSUM_SIZE;
    const uint8_t byte = inChecksum ? static_cast<uint8_t>(' ') : block[i];
    unsignedSum += byte;
    signedSum += static_cast<int8_t>(byte);
  }
  return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

uint64_t GetSize(HeaderBlock block) { return ParseNumber(block.subspan(SIZE_OFFSET, SIZE_SIZE)); }

char GetType(HeaderBlock block) {
  const char type = static_cast<char>(block[TYPE_OFFSET]);
  return type == '\0' ? '0' : type;
}

std::string GetPath(HeaderBlock block) {
  static constexpr uint8_t POSIX_MAGIC[MAGIC_SIZE + 1] = {'u', 's', 't', 'a', 'r', 0, 0};
  const bool posix = std::memcmp(block.data() + MAGIC_OFFSET, POSIX_MAGIC, MAGIC_SIZE) == 0;

  std::string path;
  if (posix) {
    const std::string_view prefix = TextField(block, PREFIX_OFFSET, PREFIX_SIZE);
    if (!prefix.empty()) {
      path.append(prefix);
      path.push_back('/');
    }
  }
  path.append(TextField(block, NAME_OFFSET, NAME_SIZE));
  if (path.size() > MAX_PATH_LENGTH)
    path.resize(MAX_PATH_LENGTH);
  return path;
}

}  // namespace Corvel3D::Tar
