#include "RavlinProtocol/Values.h"

namespace RavlinProtocol {

namespace {

constexpr unsigned kMaxDepth = 32;

bool ReadFloats(BodyReader& reader, size_t count, Value& value) {
  value.floats.resize(count);
  for (float& f : value.floats)
    if (!reader.F32(f))
      return false;
  return true;
}

bool ReadCounted(BodyReader& reader, std::string& text) {
  uint32_t length = 0;
  if (!reader.SevenBit(length) || length > reader.Remaining())
    return false;
  text.resize(length);
  return length == 0 || reader.Raw(text.data(), length);
}

}  // namespace

bool ReadValuePayload(BodyReader& reader, uint8_t type, Value& value, unsigned depth) {
  value = Value{};
  value.type = type;
  switch (type) {
    case kValueNil:
    case kValueUndefined:
    case kValueFunction: return true;
    case kValueBoolean: {
      uint8_t b = 0;
      if (!reader.U8(b))
        return false;
      value.boolean = b != 0;
      return true;
    }
    case kValueString:
    case kValueBytes: return ReadCounted(reader, value.text);
    case kValueInteger:
    case kValueElement: {
      int32_t i = 0;
      if (!reader.I32(i))
        return false;
      value.integer = i;
      return true;
    }
    case kValueLong: {
      uint64_t i = 0;
      if (!reader.U64(i))
        return false;
      value.integer = static_cast<int64_t>(i);
      return true;
    }
    case kValueFloat: {
      float f = 0;
      if (!reader.F32(f))
        return false;
      value.number = f;
      return true;
    }
    case kValueDouble: return reader.F64(value.number);
    case kValueVector2: return ReadFloats(reader, 2, value);
    case kValueVector3: return ReadFloats(reader, 3, value);
    case kValueMatrix: return ReadFloats(reader, 16, value);
    case kValueArray: {
      uint8_t count = 0;
      if (depth >= kMaxDepth || !reader.U8(count))
        return false;
      for (uint8_t i = 0; i < count; ++i) {
        uint8_t elementType = 0;
        Value element;
        if (!reader.U8(elementType) || !ReadValuePayload(reader, elementType, element, depth + 1))
          return false;
        value.items.push_back(std::move(element));
      }
      return true;
    }
    case kValueMap: {
      uint32_t count = 0;
      if (depth >= kMaxDepth || !reader.SevenBit(count) || count > reader.Remaining())
        return false;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t elementType = 0;
        std::string key;
        Value element;
        if (!reader.U8(elementType) || !ReadCounted(reader, key) ||
            !ReadValuePayload(reader, elementType, element, depth + 1))
          return false;
        value.keys.push_back(std::move(key));
        value.items.push_back(std::move(element));
      }
      return true;
    }
    default: return false;
  }
}

bool ReadTypedValue(BodyReader& reader, Value& value) {
  uint8_t type = 0;
  return reader.U8(type) && ReadValuePayload(reader, type, value);
}

void WriteTypedValue(BodyWriter& writer, const Value& value) {
  writer.U8(value.type);
  switch (value.type) {
    case kValueBoolean: writer.Bool(value.boolean); break;
    case kValueString:
    case kValueBytes: writer.String(value.text); break;
    case kValueInteger:
    case kValueElement: writer.I32(static_cast<int32_t>(value.integer)); break;
    case kValueLong: writer.U64(static_cast<uint64_t>(value.integer)); break;
    case kValueFloat: writer.F32(static_cast<float>(value.number)); break;
    case kValueDouble: writer.F64(value.number); break;
    case kValueVector2:
    case kValueVector3:
    case kValueMatrix:
      for (float f : value.floats)
        writer.F32(f);
      break;
    case kValueArray:
      writer.U8(static_cast<uint8_t>(value.items.size()));
      for (const Value& item : value.items)
        WriteTypedValue(writer, item);
      break;
    case kValueMap:
      writer.SevenBit(static_cast<uint32_t>(value.items.size()));
      for (size_t i = 0; i < value.items.size(); ++i) {
        writer.U8(value.items[i].type);
        writer.String(i < value.keys.size() ? value.keys[i] : std::string());
        // The payload alone: write the typed form and drop its type byte.
        BodyWriter payload;
        WriteTypedValue(payload, value.items[i]);
        writer.Raw(payload.Bytes().data() + 1, payload.Size() - 1);
      }
      break;
    default: break;
  }
}

bool ReadDataBlock(BodyReader& reader, DataEntries& entries) {
  uint16_t count = 0;
  if (!reader.U16(count))
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    std::string key;
    Value value;
    if (!reader.String(key) || !ReadTypedValue(reader, value))
      return false;
    entries.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

std::optional<std::vector<ElementCreate>> ReadElementCreates(std::span<const uint8_t> body) {
  BodyReader reader(body);
  uint16_t count = 0;
  if (!reader.U16(count))
    return std::nullopt;
  std::vector<ElementCreate> creates;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    if (!reader.U16(length) || length > reader.Remaining())
      return std::nullopt;
    BodyReader block(reader.Rest().subspan(0, length));
    reader.Skip(length);
    ElementCreate create;
    if (!block.I32(create.type) || !block.I32(create.id) || !block.I32(create.syncer) || !block.I32(create.parent) ||
        !block.I32(create.dimension) || !block.String(create.name) || !ReadDataBlock(block, create.data))
      return std::nullopt;
    const std::span<const uint8_t> rest = block.Rest();
    create.rest.assign(rest.begin(), rest.end());
    creates.push_back(std::move(create));
  }
  return creates;
}

std::optional<DataChange> ReadDataChange(std::span<const uint8_t> body) {
  BodyReader reader(body);
  uint16_t owners = 0, entries = 0;
  DataChange change;
  if (!reader.U16(owners) || owners != 1 || !reader.I32(change.owner) || !reader.U16(entries) || entries != 1 ||
      !reader.String(change.key) || !ReadTypedValue(reader, change.value))
    return std::nullopt;
  return change;
}

std::optional<NetworkEvent> ReadNetworkEvent(std::span<const uint8_t> body) {
  BodyReader reader(body);
  NetworkEvent event;
  Value args;
  if (!reader.String(event.name) || !ReadValuePayload(reader, kValueArray, args))
    return std::nullopt;
  event.args = std::move(args.items);
  return event;
}

std::vector<uint8_t> BuildNetworkEvent(const std::string& name, const std::vector<Value>& args) {
  BodyWriter writer;
  writer.String(name);
  writer.U8(static_cast<uint8_t>(args.size()));
  for (const Value& arg : args)
    WriteTypedValue(writer, arg);
  return writer.Take();
}

}  // namespace RavlinProtocol
