#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Quarvex {

/// One dataset's value of one tag: eight bytes whose meaning comes from the tag's kind alone.
/// Bool in byte 0, enum as a 64-bit choice index, float in bytes 0..3; unused bytes are zero.
union TagValue {
    uint64_t enumIndex;
    bool boolValue;
    float floatValue;

    static TagValue fromBool(bool value) { return fromBytes(&value, sizeof value); }
    static TagValue fromEnum(uint64_t index) { return fromBytes(&index, sizeof index); }
    static TagValue fromFloat(float value) { return fromBytes(&value, sizeof value); }

    bool asBool() const
    {
        unsigned char byte = 0;
        std::memcpy(&byte, this, 1);
        return byte != 0;
    }
    uint64_t asEnum() const
    {
        uint64_t index = 0;
        std::memcpy(&index, this, sizeof index);
        return index;
    }
    float asFloat() const
    {
        float value = 0.0f;
        std::memcpy(&value, this, sizeof value);
        return value;
    }

private:
    static TagValue fromBytes(const void *bytes, size_t size)
    {
        TagValue value;
        value.enumIndex = 0;
        std::memcpy(&value, bytes, size);
        return value;
    }
};
static_assert(sizeof(TagValue) == 8 && std::is_trivially_copyable_v<TagValue>);

}  // namespace Quarvex
