#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quarvex {

/// Owned bytes of a file, a download or a resource.
using ByteBuffer = std::vector<uint8_t>;

/// Non-owning view of contiguous bytes; the viewed memory must outlive the view.
class ByteBufferView
{
public:
    constexpr ByteBufferView() = default;
    constexpr ByteBufferView(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    ByteBufferView(const void *data, size_t size)
        : m_data(static_cast<const uint8_t *>(data))
        , m_size(size)
    {
    }
    ByteBufferView(const ByteBuffer &buffer)
        : m_data(buffer.data())
        , m_size(buffer.size())
    {
    }
    ByteBufferView(std::string_view text)
        : m_data(reinterpret_cast<const uint8_t *>(text.data()))
        , m_size(text.size())
    {
    }
    ByteBufferView(const std::string &text)
        : ByteBufferView(std::string_view(text))
    {
    }
    ByteBufferView(const char *text)
        : ByteBufferView(std::string_view(text ? text : ""))
    {
    }

    constexpr const uint8_t *data() const { return m_data; }
    constexpr size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr const uint8_t *begin() const { return m_data; }
    constexpr const uint8_t *end() const { return m_data + m_size; }
    constexpr uint8_t operator[](size_t index) const { return m_data[index]; }

    /// Bytes [offset, offset + count), clamped to the view; an offset past the end gives an empty
    /// view.
    ByteBufferView subView(size_t offset, size_t count = std::string_view::npos) const
    {
        if (offset >= m_size)
            return ByteBufferView(m_data + m_size, size_t(0));
        const size_t available = m_size - offset;
        return ByteBufferView(m_data + offset, count < available ? count : available);
    }

    std::string_view toStringView() const
    {
        return std::string_view(reinterpret_cast<const char *>(m_data), m_size);
    }

    ByteBuffer toBuffer() const { return ByteBuffer(begin(), end()); }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace Quarvex
