#pragma once
// Builds tar archives in memory, header by header, so tests can make both
// well-formed archives and deliberately broken ones.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TestTar {

enum class Magic { Posix, Gnu, None };
enum class Sum { Unsigned, Signed, Wrong };

struct Header {
  std::string name;
  std::string prefix;
  char type = '0';
  Magic magic = Magic::Posix;
  Sum sum = Sum::Unsigned;
  std::string sizeField;  // raw text of the size field; empty = octal of the data size
};

inline void PutText(std::vector<uint8_t>& block, size_t offset, size_t size, const std::string& text) {
  std::memcpy(block.data() + offset, text.data(), std::min(size, text.size()));
}

inline std::vector<uint8_t> MakeHeader(const Header& h, uint64_t dataSize) {
  std::vector<uint8_t> block(512, 0);
  PutText(block, 0, 100, h.name);
  PutText(block, 100, 8, "0000644");
  PutText(block, 108, 8, "0001750");
  PutText(block, 116, 8, "0001750");
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%011llo", static_cast<unsigned long long>(dataSize));
  PutText(block, 124, 12, h.sizeField.empty() ? std::string(buffer) : h.sizeField);
  PutText(block, 136, 12, "14574031107");
  block[156] = static_cast<uint8_t>(h.type);
  if (h.magic == Magic::Posix) {
    PutText(block, 257, 6, std::string("ustar\0", 6));
    PutText(block, 263, 2, "00");
  } else if (h.magic == Magic::Gnu) {
    PutText(block, 257, 8, std::string("ustar  \0", 8));
  }
  PutText(block, 345, 155, h.prefix);

  std::memset(block.data() + 148, ' ', 8);
  long sum = 0;
  for (uint8_t b : block)
    sum += (h.sum == Sum::Signed) ? static_cast<int8_t>(b) : b;
  if (h.sum == Sum::Wrong)
    sum += 1;
  std::snprintf(buffer, sizeof buffer, "%06lo", static_cast<unsigned long>(sum) & 0x3FFFF);
  PutText(block, 148, 7, std::string(buffer, 6) + std::string(1, '\0'));
  return block;
}

class Builder {
public:
  Builder& File(const std::string& path, const std::string& data, Header h = {}) {
    if (h.name.empty())
      h.name = path;
    Append(MakeHeader(h, data.size()));
    std::vector<uint8_t> body(data.begin(), data.end());
    body.resize((data.size() + 511) / 512 * 512, 0);
    Append(body);
    return *this;
  }
  Builder& Raw(const std::vector<uint8_t>& bytes) {
    Append(bytes);
    return *this;
  }
  Builder& End() {
    Append(std::vector<uint8_t>(1024, 0));
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
  void Append(const std::vector<uint8_t>& bytes) { m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end()); }
  std::vector<uint8_t> m_Bytes;
};

}  // namespace TestTar
