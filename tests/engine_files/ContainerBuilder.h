#pragma once
// Writes chunk container files byte by byte (independently of the reader), so
// tests can describe a tree and get the exact bytes of versions 6, 7 and 8,
// plain or zlib-compressed, and then break them at will.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace TestContainer {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& out, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
inline void U8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void U16(Bytes& out, uint16_t v) { Put(out, &v, 2); }
inline void U32(Bytes& out, uint32_t v) { Put(out, &v, 4); }
inline void Varlen(Bytes& out, uint32_t v) {
  while (v > 127) {
    out.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
inline void String(Bytes& out, const std::string& s) {
  Varlen(out, static_cast<uint32_t>(s.size()));
  Put(out, s.data(), s.size());
}

// Attribute values of element data: strings, or (for tests) integers.
struct Attribute {
  std::string key;
  std::string text;
  bool integer = false;
  int32_t number = 0;
};

// The data block of an element chunk: text payload, then the attribute map.
inline Bytes ElementData(const std::string& text, const std::vector<Attribute>& attributes = {}) {
  Bytes out;
  String(out, text);
  Varlen(out, static_cast<uint32_t>(attributes.size()));
  for (const auto& a : attributes) {
    U8(out, a.integer ? 4 : 2);
    String(out, a.key);
    if (a.integer)
      U32(out, static_cast<uint32_t>(a.number));
    else
      String(out, a.text);
  }
  return out;
}

struct Node {
  uint32_t type = 93;
  std::string name;
  Bytes data;
  std::vector<Node> children;
  uint16_t extraHeader = 0;  // version 6: bytes of padding after the name
  uint32_t extraBody = 0;    // version 6: bytes of padding after the data
};

inline Node Element(const std::string& name, const std::string& text = "", std::vector<Attribute> attributes = {},
                    std::vector<Node> children = {}) {
  Node n;
  n.name = name;
  n.data = ElementData(text, attributes);
  n.children = std::move(children);
  return n;
}

// One chunk record (without its type id) and its descendants.
inline void Record(Bytes& out, const Node& node, int version) {
  if (version == 6) {
    Bytes name;
    String(name, node.name);
    U16(out, static_cast<uint16_t>(node.name.size() + 1 + node.extraHeader));
    Put(out, name.data(), name.size());
    out.insert(out.end(), node.extraHeader, 0xEE);
    U32(out, static_cast<uint32_t>(4 + node.data.size() + node.extraBody));
    U32(out, static_cast<uint32_t>(node.data.size()));
    Put(out, node.data.data(), node.data.size());
    out.insert(out.end(), node.extraBody, 0xDD);
    U16(out, static_cast<uint16_t>(node.children.size()));
  } else {
    String(out, node.name);
    U32(out, static_cast<uint32_t>(node.data.size()));
    Put(out, node.data.data(), node.data.size());
    U32(out, static_cast<uint32_t>(node.children.size()));
  }
  for (const auto& child : node.children) {
    U32(out, child.type);
    Record(out, child, version);
  }
}

// A whole file: header, then the root record whose children are `top`.
inline Bytes File(const std::vector<Node>& top, int version, bool compressed) {
  Node root;
  root.type = 0;
  root.children = top;
  Bytes body;
  U32(body, 0);  // root type id
  Record(body, root, version);

  Bytes out;
  Put(out, "HBF", 3);
  U8(out, compressed ? 0x5A : 0xFF);
  U32(out, static_cast<uint32_t>(version));
  if (version == 8)
    U32(out, 0x12345678);
  if (!compressed) {
    Put(out, body.data(), body.size());
    return out;
  }
  uLongf packedSize = compressBound(body.size());
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, body.data(), body.size(), 9);
  packed.resize(packedSize);
  U32(out, static_cast<uint32_t>(body.size()));
  U32(out, static_cast<uint32_t>(packed.size()));
  U32(out, 0xCAFEF00D);
  Put(out, packed.data(), packed.size());
  return out;
}

}  // namespace TestContainer
