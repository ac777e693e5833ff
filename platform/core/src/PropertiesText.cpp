// Byte-level helpers of the property readers and writers: UTF-8 checks, base64, error positions.
#include "PropertiesIODetail.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quarvex::PropertiesIO::detail {

namespace {

// Finds malformed UTF-8 or NUL in a text, decides which values have to be stored as base64,
// converts bytes to and from base64, and turns a byte offset into a line and column for an error
// message. findInvalidUtf8() and needsBase64() step through non-ASCII text by the lengths
// sequenceAt() returns, so they agree on what is well-formed. They differ on controls: the first
// stops just at NUL, the second also at other controls and at two noncharacters. No state is kept
// between calls.
constexpr uint64_t kHigh = 0x8080808080808080ull;
// For a word w, (w - kOnes) & ~w & kHigh is nonzero exactly when w holds a zero byte: 0x00 - 1
// borrows to 0xFF and keeps its high bit, while 0x01 - 1 gives 0x00. A borrow can also mark a 0x01
// above the zero, so the result tells that there is a NUL, not where.
constexpr uint64_t kOnes = 0x0101010101010101ull;

// Length of the UTF-8 sequence at `i`, 0 when it is malformed; `cp` receives the code point.
size_t sequenceAt(const unsigned char *s, size_t i, size_t n, uint32_t &cp)
{
    unsigned char c = s[i];
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // Has to precede the loop, which reads up to s[i + len - 1].
    if (i + len > n)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and ends as (3 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (d & 0x3F);
    }
    // The bit patterns alone let through overlong forms (C0 80 gives 0, below min 0x80),
    // surrogates, and values past the last code point (F4 90 80 80 gives 0x110000).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

size_t findInvalidUtf8(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Plain ASCII without NUL is by far the common case: 64 bytes at a time where the
        // processor has vectors, else 32, then eight.
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        while (i + 64 <= n) {
            const auto *v = reinterpret_cast<const __m128i *>(s + i);
            const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
            const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
            // The high bits of all bytes, and a byte of zero anywhere (the minimum is zero).
            const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            const __m128i low = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
            // A zero byte compares to 0xFF, so one mask of top bits covers both NUL and non-ASCII.
            // On a hit i stays put, and the narrower loops below close in on the byte.
            if (_mm_movemask_epi8(_mm_or_si128(any, _mm_cmpeq_epi8(low, zero))) != 0)
                break;
            i += 64;
        }
#endif
        while (i + 32 <= n) {
            uint64_t w[4];
            // memcpy because s + i need not be aligned for a uint64_t.
            std::memcpy(w, s + i, 32);
            uint64_t high = (w[0] | w[1] | w[2] | w[3]) & kHigh;
            uint64_t zero = ((w[0] - kOnes) & ~w[0]) | ((w[1] - kOnes) & ~w[1])
                            | ((w[2] - kOnes) & ~w[2]) | ((w[3] - kOnes) & ~w[3]);
            if (high || (zero & kHigh))
                break;
            i += 32;
        }
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if ((w & kHigh) || ((w - kOnes) & ~w & kHigh))
                break;
            i += 8;
        }
        if (i >= n)
            break;
        // sequenceAt() takes NUL as a valid one-byte sequence, so it needs its own test.
        if (s[i] == 0)
            return i;
        uint32_t cp;
        size_t len = sequenceAt(s, i, n, cp);
        if (len == 0)
            return i;
        i += len;
    }
    return std::string_view::npos;
}

bool needsBase64(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return true;
            ++i;
            continue;
        }
        uint32_t cp;
        size_t len = sequenceAt(s, i, n, cp);
        // U+FFFE and U+FFFF are well-formed UTF-8 but not characters that XML 1.0 allows.
        if (len == 0 || cp == 0xFFFE || cp == 0xFFFF)
            return true;
        i += len;
    }
    return false;
}

void appendBase64(std::string &out, std::string_view bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t n = bytes.size();
    // Every started group of three bytes takes four symbols: n = 4 gives 6 / 3 * 4 = 8.
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < n) {
        // One or two bytes remain, and the missing ones count as zero bits: the single byte 0x4D
        // gives indexes 19 and 16, hence "TQ==".
        uint32_t v = uint32_t(s[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(s[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

bool decodeBase64(std::string_view text, std::string &out)
{
    // Collected apart from `out`, which therefore stays unchanged when the text is refused.
    std::string result;
    result.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0, padding = 0;
    size_t symbols = 0;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')
            continue;
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == '=') {
            ++padding;
            ++symbols;
            continue;
        } else
            return false;
        if (padding > 0)
            return false;  // data after padding
        ++symbols;
        // Old bits may shift out at the top of acc: at most 12 pending bits are ever needed, and
        // `bits` is back to 6 or less after each symbol.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result += char((acc >> bits) & 0xFF);
        }
    }
    // Padding counts as symbols, so "TQ" without its "==" is refused, as is "A===" with three
    // signs. Empty or blank text passes and decodes to nothing.
    if (symbols % 4 != 0 || padding > 2)
        return false;
    // The bits left over must be the zero fill of the last group.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return false;
    out = std::move(result);
    return true;
}

std::string formatError(const Source &source, std::optional<size_t> offset, std::string_view reason)
{
    if (!offset)
        return fmt::format("{}: {}", source.name, reason);
    const std::string text = source.original ? source.original(*offset) : std::string();
    // The text can be shorter than the offset, or empty when the source has no `original`; line
    // counting then stops at its end.
    size_t end = std::min(*offset, text.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // The column counts bytes from 1: offset 4 in "ab\ncd" has lineStart 3 and is reported as 2:2.
    // Without a text the line is 1 and the column is the offset plus 1.
    return fmt::format("{}:{}:{}: {}", source.name, line, *offset - lineStart + 1, reason);
}

}  // namespace Quarvex::PropertiesIO::detail
