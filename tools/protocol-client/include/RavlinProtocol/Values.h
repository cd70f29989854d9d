#pragma once
// Script values on the wire (a type byte, then the payload) and the messages that carry
// them: element and client data, network events, and the base part of element create
// blocks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "RavlinProtocol/Wire.h"

namespace RavlinProtocol {

// Type codes of values.
enum ValueType : uint8_t {
  kValueNil = 0,
  kValueBoolean = 1,
  kValueString = 2,
  kValueInteger = 4,
  kValueFloat = 5,
  kValueElement = 6,
  kValueVector2 = 8,
  kValueVector3 = 9,
  kValueMatrix = 11,
  kValueUndefined = 12,
  kValueLong = 15,
  kValueDouble = 16,
  kValueArray = 17,
  kValueMap = 18,
  kValueFunction = 19,
  kValueBytes = 21,
};

struct Value {
  uint8_t type = kValueNil;
  bool boolean = false;
  int64_t integer = 0;            // integer, long, element id
  double number = 0.0;            // float, double
  std::string text;               // string, bytes
  std::vector<float> floats;      // vectors and matrices
  std::vector<Value> items;       // array elements, map values
  std::vector<std::string> keys;  // map keys (parallel to items)

  static Value Nil() { return {}; }
  static Value Boolean(bool b) {
    Value v;
    v.type = kValueBoolean;
    v.boolean = b;
    return v;
  }
  static Value Integer(int32_t i) {
    Value v;
    v.type = kValueInteger;
    v.integer = i;
    return v;
  }
  static Value Long(int64_t i) {
    Value v;
    v.type = kValueLong;
    v.integer = i;
    return v;
  }
  static Value Float(float f) {
    Value v;
    v.type = kValueFloat;
    v.number = f;
    return v;
  }
  static Value Double(double d) {
    Value v;
    v.type = kValueDouble;
    v.number = d;
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.type = kValueString;
    v.text = std::move(s);
    return v;
  }
  static Value Vector3(float x, float y, float z) {
    Value v;
    v.type = kValueVector3;
    v.floats = {x, y, z};
    return v;
  }
  static Value Array(std::vector<Value> items) {
    Value v;
    v.type = kValueArray;
    v.items = std::move(items);
    return v;
  }
};

// The payload of a value of the given type (the type byte already read).
bool ReadValuePayload(BodyReader& reader, uint8_t type, Value& value, unsigned depth = 0);
// Type byte and payload.
bool ReadTypedValue(BodyReader& reader, Value& value);
void WriteTypedValue(BodyWriter& writer, const Value& value);

// A data block: uint16 count, then per entry key, type byte, payload.
using DataEntries = std::vector<std::pair<std::string, Value>>;
bool ReadDataBlock(BodyReader& reader, DataEntries& entries);

// The base of an element create block: type, id, syncer, parent, dimension, name, data;
// `rest` holds the class's own fields that follow.
struct ElementCreate {
  int32_t type = 0;
  int32_t id = -1;
  int32_t syncer = -1;
  int32_t parent = -1;
  int32_t dimension = 0;
  std::string name;
  DataEntries data;
  std::vector<uint8_t> rest;
};
// Every block of a create message (11).
std::optional<std::vector<ElementCreate>> ReadElementCreates(std::span<const uint8_t> body);

// Message 22 (element data) and 24 (client data): one changed entry of one owner (an
// element id or a client index). A removal has type kValueNil.
struct DataChange {
  int32_t owner = -1;
  std::string key;
  Value value;
};
std::optional<DataChange> ReadDataChange(std::span<const uint8_t> body);

// Message 10 both ways: the event name and its arguments.
struct NetworkEvent {
  std::string name;
  std::vector<Value> args;
};
std::optional<NetworkEvent> ReadNetworkEvent(std::span<const uint8_t> body);
std::vector<uint8_t> BuildNetworkEvent(const std::string& name, const std::vector<Value>& args);

}  // namespace RavlinProtocol
