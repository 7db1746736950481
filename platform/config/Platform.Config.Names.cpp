/*
 * Converts between key paths, their parts and the names GKeyFile stores. Paths split and join on
 * backslashes, with at most MaxKeyDepth parts. Group and value names are escaped as %XX wherever
 * GKeyFile would refuse or change a byte, and decoding an encoded name gives the original back.
 * FoldName gives the case-free form that every index compares.
 */
#include "Platform.Config.Names.h"

#include "Platform.Config.Value.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace {

std::string Escape(unsigned char Byte)
{
    char text[4];
    // Writes '%' and two uppercase hex digits; four bytes hold the three characters and the
    // terminator.
    std::snprintf(text, sizeof text, "%%%02X", Byte);
    return text;
}

bool IsBlank(char c)
{
    // Only space and tab count: the blanks GKeyFile strips around a name.
    return c == ' ' || c == '\t';
}

// Every byte of Name that GKeyFile would refuse or misread, as %XX. Special says which other characters a
// group or a value name must escape.
template <class TSpecial>
std::string EncodeName(std::string_view Name, TSpecial Special)
{
    // In a name that is not valid UTF-8, every byte from 0x80 up is escaped so the stored name is
    // valid UTF-8; valid multibyte characters stay as they are.
    const bool utf8 = g_utf8_validate(Name.data(), static_cast<gssize>(Name.size()), nullptr);
    // The blanks at each end are escaped so GKeyFile's trimming cannot lose them, while inner
    // blanks stay: " a b" becomes "%20a b".
    size_t first = 0, last = Name.size();
    while (first < last && IsBlank(Name[first]))
        ++first;
    while (last > first && IsBlank(Name[last - 1]))
        --last;
    std::string encoded;
    for (size_t i = 0; i < Name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Name[i]);
        const bool edge = i < first || i >= last;
        if (edge || byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80) || Name[i] == '%' || Name[i] == '[' ||
            Name[i] == ']' || Special(Name[i], i))
            encoded += Escape(byte);
        else
            encoded += Name[i];
    }
    return encoded;
}

// A '%' followed by two hexadecimal digits is an escape; any other '%' a hand-written file holds is itself.
std::string DecodeName(std::string_view Name)
{
    std::string decoded;
    for (size_t i = 0; i < Name.size(); ++i) {
        // Both digits must be present, so a trailing "%4" stays as it is.
        if (Name[i] == '%' && i + 2 < Name.size() && g_ascii_isxdigit(Name[i + 1]) && g_ascii_isxdigit(Name[i + 2])) {
            decoded += static_cast<char>(g_ascii_xdigit_value(Name[i + 1]) * 16 + g_ascii_xdigit_value(Name[i + 2]));
            i += 2;
        } else {
            decoded += Name[i];
        }
    }
    return decoded;
}

} // namespace

std::vector<std::string> SplitKeyPath(std::string_view Path)
{
    // A leading backslash means the root, so "\\A\\B" and "A\\B" give the same parts, and an empty
    // path gives none.
    if (!Path.empty() && Path[0] == '\\')
        Path.remove_prefix(1);
    std::vector<std::string> parts;
    if (Path.empty())
        return parts;
    for (size_t start = 0;;) {
        const size_t end = Path.find('\\', start);
        const std::string_view part = Path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A doubled or trailing backslash makes an empty part and throws.
        if (part.empty())
            throw EConfigError("The key path \"" + std::string(Path) + "\" has an empty part");
        parts.emplace_back(part);
        // The depth is checked as each part is added, so an over-long path fails before the rest
        // of it is split.
        if (parts.size() > MaxKeyDepth)
            throw EConfigError("The key path \"" + std::string(Path.substr(0, 60)) + "...\" has more than " + std::to_string(MaxKeyDepth) + " parts");
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string JoinKeyPath(const std::vector<std::string>& Parts)
{
    std::string path;
    for (const std::string& part : Parts)
        path += (path.empty() ? "" : "\\") + part;
    return path;
}

std::string FoldName(std::string_view Name)
{
    // Valid UTF-8 is case-folded; otherwise only ASCII letters are lowered and all other bytes are
    // kept.
    if (g_utf8_validate(Name.data(), static_cast<gssize>(Name.size()), nullptr)) {
        const std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(Name.data(), static_cast<gssize>(Name.size())), g_free);
        return folded.get();
    }
    std::string lower(Name);
    for (char& c : lower)
        c = g_ascii_tolower(c);
    return lower;
}

std::string EncodeGroupName(const std::vector<std::string>& Parts)
{
    std::string group;
    for (const std::string& part : Parts)
        group += (group.empty() ? "" : "\\") + EncodeName(part, [](char, size_t) { return false; });
    return group;
}

std::optional<std::vector<std::string>> DecodeGroupName(std::string_view Group)
{
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        // Splits before decoding, so an escaped backslash stays inside its part; an empty part
        // makes the whole name invalid.
        const size_t end = Group.find('\\', start);
        const std::string_view part = Group.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return std::nullopt;
        parts.push_back(DecodeName(part));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string EncodeValueName(std::string_view Name)
{
    // The empty name is the default value, stored as "@".
    if (Name.empty())
        return "@";
    // A line that begins with '#' is a comment, and '@' alone is the default value.
    return EncodeName(Name, [](char c, size_t i) { return c == '=' || (i == 0 && (c == '#' || c == '@')); });
}

std::string DecodeValueName(std::string_view Name)
{
    // Only "@" itself is the empty default name; an escaped '@' decodes to "@".
    return Name == "@" ? std::string() : DecodeName(Name);
}
