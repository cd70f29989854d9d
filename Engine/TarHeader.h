#pragma once
// Field access for 512-byte tar header blocks (v7, GNU, ustar and pax headers
// all share this layout). Everything works on a fixed-size span, so a header
// can never be read out of bounds whatever bytes it holds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Corvel3D::Tar {

inline constexpr size_t BLOCK_SIZE = 512;
// Longest entry path kept (the table stores 255 characters and a terminator).
inline constexpr size_t MAX_PATH_LENGTH = 255;

using HeaderBlock = std::span<const uint8_t, BLOCK_SIZE>;

// Numeric field: the bytes before the first blank or zero byte, read as octal
// digits without validation (each byte adds its value minus '0'); an empty run
// gives 0. Unsigned arithmetic, so hostile bytes wrap instead of overflowing.
uint64_t ParseNumber(std::span<const uint8_t> field);

bool IsZeroBlock(HeaderBlock block);
// The stored checksum must equal the sum of the block (checksum field taken as
// eight blanks) as unsigned bytes or as signed bytes.
bool VerifyChecksum(HeaderBlock block);
uint64_t GetSize(HeaderBlock block);
// The type flag, with a zero byte (old archives) reported as '0'.
char GetType(HeaderBlock block);
// POSIX ustar headers ("ustar\0") join prefix, '/', name; older and GNU headers
// ("ustar ") use the name field alone. The result is cut at MAX_PATH_LENGTH.
std::string GetPath(HeaderBlock block);
// Bytes of padding after `size` bytes of data up to the next block boundary.
inline uint64_t GetPadding(uint64_t size) { return (BLOCK_SIZE - size % BLOCK_SIZE) % BLOCK_SIZE; }

}  // namespace Corvel3D::Tar
