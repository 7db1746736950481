/*
 * Converts text between the UTF-8 held in memory and the stored encodings: UTF-16 (code units out,
 * little-endian bytes in) and the Windows-1252 code page. The UTF paths are decoded by hand. Each
 * malformed piece yields one U+FFFD, and decoding goes on at the next position. The code-page
 * paths go through iconv in Convert, which writes a replacement for each bad sequence and asks a
 * step function where input resumes: Utf8Length for UTF-8 input, a fixed single byte for the 8-bit
 * side.
 */
#include "System.Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

std::u16string Utf8ToUtf16(std::string_view S)
{
    std::u16string out;
    // Every input byte yields at most one UTF-16 unit (a four-byte sequence gives two), so the
    // byte count is always enough room.
    out.reserve(S.size());
    size_t i = 0;
    while (i < S.size()) {
        const auto b = static_cast<unsigned char>(S[i]);
        char32_t cp = 0xFFFD;
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4; a continuation byte or 0xF8 and above gives 0 and is treated as one bad byte.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 1) {
            cp = b;
        } else if (n > 1 && i + n <= S.size()) {
            // Keeps the payload bits of the lead byte: for n = 3, 0x7F >> 3 = 0x0F keeps the low
            // four bits of 1110xxxx.
            char32_t c = b & (0x7F >> n);
            bool ok = true;
            for (size_t k = 1; k < n && ok; ++k) {
                const auto cb = static_cast<unsigned char>(S[i + k]);
                ok = (cb & 0xC0) == 0x80;
                c = (c << 6) | (cb & 0x3F);
            }
            // Overlong forms fail against the smallest code point their length may carry: E0 80 80
            // decodes to 0, below 0x800, so it becomes U+FFFD; surrogates and values past 0x10FFFF
            // fail the same way.
            static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && c >= least[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF))
                cp = c;
            else
                n = 1;
        } else {
            n = 1;
        }
        // A failed sequence consumes only its lead byte, so a valid sequence starting inside it is
        // still decoded.
        i += n;
        // U+1F600 gives 0xF600 after the offset: high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00
        // + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

void AppendUtf8(std::string& Out, char32_t C)
{
    if (C < 0x80) {
        Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
        Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
}

} // namespace

std::string Utf16LEToUtf8(std::span<const std::uint8_t> Bytes)
{
    std::string out;
    // An odd trailing byte is dropped, as only whole units are read.
    const size_t units = Bytes.size() / 2;
    auto unit = [&](size_t k) { return static_cast<char16_t>(Bytes[2 * k] | (Bytes[2 * k + 1] << 8)); };
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A high surrogate directly followed by a low one becomes one code point and consumes both
        // units: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(k + 1)) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

namespace {

constexpr const char* AnsiCodePage = "WINDOWS-1252";

// Converts through iconv; a sequence that the target cannot hold, or a malformed one, becomes Replacement
// and the input goes on at its next character (StepOver gives that character's length).
template <class TStepOver>
std::string Convert(const char* To, const char* From, std::string_view S, std::string_view Replacement, TStepOver StepOver)
{
    const iconv_t cd = ::iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(S);   // no such converter on this system: keep the bytes
    const std::unique_ptr<void, int (*)(iconv_t)> close(cd, ::iconv_close);
    std::string out(S.size() * 4 + 4, '\0');
    // iconv takes a non-const input pointer but only reads through it.
    char* in = const_cast<char*>(S.data());
    size_t inLeft = S.size();
    char* at = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv advances in, at and both counts past what it converted; a result other than
        // (size_t)-1 means all input is done.
        if (::iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1))
            break;
        // Only an illegal sequence or one cut off at the end is replaced; any other error, such as
        // a full output buffer, ends with what was converted so far.
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // The step never goes past the remaining input.
        const size_t skip = std::min(inLeft, StepOver(std::string_view(in, inLeft)));
        in += skip;
        inLeft -= skip;
        for (const char c : Replacement)
            if (outLeft > 0) {
                *at++ = c;
                --outLeft;
            }
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Length of the sequence at the front, up to its first byte that is no continuation: E2 82
// followed by 'A' gives 2, so 'A' is converted next; a stray continuation byte gives 1. S is never
// empty here, since Convert calls it only while input is left.
size_t Utf8Length(std::string_view S)
{
    const auto b = static_cast<unsigned char>(S[0]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    for (size_t k = 1; k < n; ++k)
        if (k >= S.size() || (static_cast<unsigned char>(S[k]) & 0xC0) != 0x80)
            return k;
    return n;
}

} // namespace

std::string Utf8ToAnsi(std::string_view S)
{
    return Convert(AnsiCodePage, "UTF-8", S, "?", Utf8Length);
}

std::string AnsiToUtf8(std::string_view S)
{
    // The five bytes the code page leaves undefined.
    return Convert("UTF-8", AnsiCodePage, S, "\xEF\xBF\xBD", [](std::string_view) { return size_t{1}; });
}
