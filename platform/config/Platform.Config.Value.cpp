/*
 * Turns configuration values to and from the text of a key-file line, and converts between their
 * types. ParseConfigValue infers a type from how the text is written: quotes, brackets, hex:, a
 * number, or true and false. FormatConfigValue writes each type in a form that this inference
 * reads back as the same type. ParseTypedText reads text meant as a given type, as typed on a
 * command line. The As* functions give a stored value as the type a reader asks for and otherwise
 * raise EConfigError quoting the value's written form. TypeOf depends on the variant's
 * alternatives being in the order of TConfigValueType.
 */
#include "Platform.Config.Value.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string_view Trim(std::string_view Text)
{
    // The blanks GKeyFile itself strips around a value (g_ascii_isspace), so that both read the same text.
    const auto blank = [](char c) { return g_ascii_isspace(c) != 0; };
    while (!Text.empty() && blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// Only ASCII letters change; other bytes, including those of UTF-8 characters, stay as they are.
std::string Lower(std::string_view Text)
{
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return lower;
}

// Decimal with an optional sign, or hexadecimal after 0x: "40", "+40", "-40", "0x1F" (31).
// Anything after the digits, as in "40px" or "4.0", gives nothing, and so does a value beyond 64
// bits, which from_chars reports as out of range.
std::optional<std::int64_t> ParseInteger(std::string_view Text)
{
    Text = Trim(Text);
    int base = 10;
    // size > 2 leaves a bare "0x" to the decimal parse, which stops at the x and fails.
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Text.remove_prefix(2);
        base = 16;
    } else if (!Text.empty() && Text[0] == '+') {
        Text.remove_prefix(1);
    }
    // A second sign, as in "++5" or "0x+5", is refused here, and so is text that was only "+" or
    // empty.
    if (Text.empty() || Text[0] == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value, base);
    if (error != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

// A finite decimal number with a point or an exponent, or written by hand with a decimal comma. "nan" and
// "inf" are not numbers here: no reader of the store could use them.
std::optional<double> ParseFloat(std::string_view Text, bool IntegerToo)
{
    Text = Trim(Text);
    std::string text(Text);
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    const size_t comma = text.find(',');
    // A single comma with no point is a decimal comma, so "0,75" becomes "0.75". With two commas,
    // or a point as well as in "1,000.5", nothing is replaced and the comma makes the parse fail.
    if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos && text.find('.') == std::string::npos)
        text[comma] = '.';
    const size_t digitAt = !text.empty() && text[0] == '-' ? 1 : 0;
    // from_chars alone would accept "inf" and "nan". Requiring a digit or a point first, after an
    // optional minus, refuses them.
    const bool startsWell = digitAt < text.size() && (g_ascii_isdigit(text[digitAt]) || text[digitAt] == '.');
    const bool floatForm = text.find_first_of(".eE") != std::string::npos;
    // Without IntegerToo, text with no point or exponent is refused. In ParseConfigValue this
    // keeps an integer too large for 64 bits, such as "99999999999999999999", a string instead of
    // turning it into a float.
    if (!startsWell || (!floatForm && !IntegerToo))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An exponent too large for a double is reported as out of range, so "1e999" gives nothing.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> ParseBoolean(std::string_view Text)
{
    const std::string lower = Lower(Trim(Text));
    if (lower == "true" || lower == "yes" || lower == "on")
        return true;
    if (lower == "false" || lower == "no" || lower == "off")
        return false;
    return std::nullopt;
}

// Escapes exactly what Unquote understands, so Unquote gives back the same bytes: a tab becomes \t
// and the byte 0x01 becomes \x01.
std::string Quote(std::string_view Text)
{
    // Validity is judged on the whole text. In valid UTF-8 an "é" is written as it is, but if any
    // sequence is invalid, every byte from 0x80 up is escaped, valid characters included.
    const bool utf8 = g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), nullptr);
    std::string quoted = "\"";
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            // The key file must stay UTF-8 text: control characters and the bytes of a text that is not
            // UTF-8 are written as escapes.
            if (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

// One quoted string at the start of Text; Text moves past it.
std::optional<std::string> Unquote(std::string_view& Text, std::string* Error)
{
    const auto fail = [Error](const char* Why) -> std::optional<std::string> {
        if (Error)
            *Error = Why;
        return std::nullopt;
    };
    // Text moves only on success. On any failure it is left as given, and Error, when not null,
    // says why.
    if (Text.empty() || Text[0] != '"')
        return fail("a quoted string was expected");
    std::string value;
    for (size_t i = 1; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '"') {
            Text.remove_prefix(i + 1);
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character ends the loop and is reported as a missing closing
        // quote.
        if (++i == Text.size())
            break;
        switch (Text[i]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'x': {
            unsigned byte = 0;
            // At most two digits are read and both must be used: "\x41" gives the byte 0x41, while
            // "\x4" at the end or "\x4g" fail.
            const auto [end, error] = std::from_chars(Text.data() + i + 1, Text.data() + std::min(Text.size(), i + 3), byte, 16);
            if (error != std::errc() || end != Text.data() + i + 3)
                return fail("\\x needs two hexadecimal digits");
            value += static_cast<char>(byte);
            i += 2;
            break;
        }
        default: return fail("unknown escape after a backslash");
        }
    }
    return fail("the closing quote is missing");
}

std::optional<TConfigValue> ParseList(std::string_view Text, std::string* Error)
{
    // The caller has trimmed the text and checked that it starts with '['. "[]" gives an empty
    // list, and one trailing comma, as in ["a", ], is accepted. An item that is not a quoted
    // string fails with Unquote's reason.
    Text = Trim(Text.substr(1));   // past '['
    std::vector<std::string> items;
    while (!Text.empty() && Text[0] != ']') {
        std::optional<std::string> item = Unquote(Text, Error);
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
        Text = Trim(Text);
        if (!Text.empty() && Text[0] == ',')
            Text = Trim(Text.substr(1));
        else if (Text.empty() || Text[0] != ']')
            break;
    }
    // The text was trimmed at both ends, so anything after the closing bracket leaves more than
    // "]" and fails.
    if (Text != "]") {
        if (Error)
            *Error = "a list is quoted strings between [ and ], separated by commas";
        return std::nullopt;
    }
    return TConfigValue(std::in_place_index<3>, std::move(items));
}

std::optional<TConfigValue> ParseHex(std::string_view Text, std::string* Error)
{
    std::vector<std::uint8_t> bytes;
    // Text must begin with the four characters "hex:" in any case, which callers check. Pairs may
    // be separated by commas, blanks or nothing: "hex:01,ff", "hex:01 ff" and "hex:01ff" each give
    // 0x01 and 0xff, and "hex:" alone gives no bytes.
    Text = Trim(Text.substr(4));
    while (!Text.empty()) {
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(Text.data(), Text.data() + std::min<size_t>(2, Text.size()), byte, 16);
        // The size check catches a single digit at the end, as in "hex:1", which from_chars alone
        // would accept as a whole byte.
        if (error != std::errc() || end != Text.data() + std::min<size_t>(2, Text.size()) || Text.size() < 2) {
            if (Error)
                *Error = "binary data is hex: and pairs of hexadecimal digits separated by commas";
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
        Text = Trim(Text.substr(2));
        if (!Text.empty() && Text[0] == ',')
            Text = Trim(Text.substr(1));
    }
    return TConfigValue(std::in_place_index<5>, std::move(bytes));
}

std::string Describe(const TConfigValue& Value)
{
    return FormatConfigValue(Value);
}

[[noreturn]] void NotA(const TConfigValue& Value, const char* Wanted)
{
    // The value appears in its written form, so a string shows in quotes: "big" is not a finite
    // number.
    throw EConfigError(Describe(Value) + " is not " + Wanted);
}

} // namespace

TConfigValueType TypeOf(const TConfigValue& Value) noexcept
{
    // The variant's index is taken as the enum value, which holds only while TConfigValue lists
    // its alternatives in the order of TConfigValueType.
    return static_cast<TConfigValueType>(Value.index());
}

std::string_view TypeName(TConfigValueType Type) noexcept
{
    switch (Type) {
    case TConfigValueType::Integer: return "integer";
    case TConfigValueType::Float: return "float";
    case TConfigValueType::String: return "string";
    case TConfigValueType::MultiString: return "multi-string";
    case TConfigValueType::Boolean: return "boolean";
    case TConfigValueType::Binary: return "binary";
    }
    return "?";
}

std::optional<TConfigValueType> TypeByName(std::string_view Name) noexcept
{
    // Exact match on the names TypeName gives, so "Integer" or "int" give nothing.
    for (const auto type : {TConfigValueType::Integer, TConfigValueType::Float, TConfigValueType::String,
                            TConfigValueType::MultiString, TConfigValueType::Boolean, TConfigValueType::Binary})
        if (TypeName(type) == Name)
            return type;
    return std::nullopt;
}

// Widens a float through its shortest decimal text, so 0.1f becomes the double 0.1 rather than
// 0.10000000149011612 and is written back as "0.1". Non-finite values pass through unchanged.
double FloatValue(float Value)
{
    if (!std::isfinite(Value))
        return Value;
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, Value);
    double value = Value;
    std::from_chars(text, end, value);
    return value;
}

std::string FormatConfigValue(const TConfigValue& Value)
{
    // For every type except a non-finite float, the form is one ParseConfigValue reads back as the
    // same type: integers plain, floats with a point or exponent, strings quoted, lists in
    // brackets, booleans as words, bytes after hex:.
    switch (TypeOf(Value)) {
    case TConfigValueType::Integer: return std::to_string(std::get<0>(Value));
    case TConfigValueType::Float: {
        char text[40];
        const auto [end, error] = std::to_chars(text, text + sizeof text, std::get<1>(Value));
        std::string formatted(text, end);
        // to_chars gives the shortest text that reads back exactly, so 40.0 comes out as "40".
        // ".0" is added so that it is not read back as an integer, while "1e+20" already has its
        // exponent.
        if (formatted.find_first_of(".en") == std::string::npos)   // "n": nan and inf stay as they are
            formatted += ".0";
        return formatted;
    }
    case TConfigValueType::String: return Quote(std::get<2>(Value));
    case TConfigValueType::MultiString: {
        std::string list = "[";
        for (const std::string& item : std::get<3>(Value))
            list += (list.size() > 1 ? ", " : "") + Quote(item);
        return list + "]";
    }
    case TConfigValueType::Boolean: return std::get<4>(Value) ? "true" : "false";
    case TConfigValueType::Binary: {
        std::string hex = "hex:";
        for (const std::uint8_t byte : std::get<5>(Value)) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x", byte);
            // hex.size() > 4 once a pair follows "hex:", so commas go only between pairs: the
            // bytes 1 and 255 give "hex:01,ff".
            hex += (hex.size() > 4 ? "," : "") + std::string(pair);
        }
        return hex;
    }
    }
    return {};
}

std::optional<TConfigValue> ParseConfigValue(std::string_view Text, std::string* Error)
{
    // The order decides the type: quoted string, list, hex, integer, float with a point or
    // exponent, then exactly true or false. Anything else, such as yes, TRUE or an unquoted word,
    // is kept as a string of the trimmed text, so only malformed quotes, lists and hex fail.
    Text = Trim(Text);
    if (!Text.empty() && Text[0] == '"') {
        std::string_view rest = Text;
        std::optional<std::string> text = Unquote(rest, Error);
        if (!text)
            return std::nullopt;
        // A quoted string followed by more text, as in "a" b, fails rather than being read as a
        // bare string.
        if (!Trim(rest).empty()) {
            if (Error)
                *Error = "text follows the closing quote";
            return std::nullopt;
        }
        return TConfigValue(std::in_place_index<2>, std::move(*text));
    }
    if (!Text.empty() && Text[0] == '[')
        return ParseList(Text, Error);
    if (Lower(Text.substr(0, 4)) == "hex:")
        return ParseHex(Text, Error);
    if (const std::optional<std::int64_t> integer = ParseInteger(Text))
        return TConfigValue(std::in_place_index<0>, *integer);
    if (const std::optional<double> real = ParseFloat(Text, false))
        return TConfigValue(std::in_place_index<1>, *real);
    if (Text == "true" || Text == "false")
        return TConfigValue(std::in_place_index<4>, Text == "true");
    return TConfigValue(std::in_place_index<2>, std::string(Text));
}

// With no type, the text is read as a key-file value would be, and a malformed one raises. With a
// type, it is read as that type only. A string keeps the text exactly, untrimmed and unquoted, and
// a boolean also accepts yes, no, on and off in any case.
TConfigValue ParseTypedText(std::string_view Text, std::optional<TConfigValueType> Type)
{
    const auto wrong = [Text](std::string_view What) {
        return EConfigError("\"" + std::string(Text) + "\" is not " + std::string(What));
    };
    if (!Type) {
        std::string error;
        std::optional<TConfigValue> value = ParseConfigValue(Text, &error);
        if (!value)
            throw EConfigError("\"" + std::string(Text) + "\" is malformed: " + error);
        return std::move(*value);
    }
    switch (*Type) {
    case TConfigValueType::Integer:
        if (const auto value = ParseInteger(Text))
            return TConfigValue(std::in_place_index<0>, *value);
        throw wrong("an integer");
    case TConfigValueType::Float:
        if (const auto value = ParseFloat(Text, true))
            return TConfigValue(std::in_place_index<1>, *value);
        throw wrong("a finite decimal number");
    case TConfigValueType::String: return TConfigValue(std::in_place_index<2>, std::string(Text));
    case TConfigValueType::MultiString: {
        // On a command line, the entries of a multi-string are given one per line.
        std::vector<std::string> items;
        // Each newline separates two entries: "a\nb" gives two, a trailing newline adds an empty
        // last entry, and empty text gives one empty entry.
        for (size_t start = 0; start <= Text.size();) {
            const size_t end = std::min(Text.find('\n', start), Text.size());
            items.emplace_back(Text.substr(start, end - start));
            start = end + 1;
        }
        return TConfigValue(std::in_place_index<3>, std::move(items));
    }
    case TConfigValueType::Boolean:
        if (const auto value = ParseBoolean(Text))
            return TConfigValue(std::in_place_index<4>, *value);
        throw wrong("true or false");
    case TConfigValueType::Binary: {
        // The hex: prefix is optional here, so "01,ff" and "hex:01,ff" give the same bytes.
        std::string hex = Lower(Text.substr(0, 4)) == "hex:" ? std::string(Text) : "hex:" + std::string(Text);
        if (auto value = ParseHex(hex, nullptr))
            return std::move(*value);
        throw wrong("pairs of hexadecimal digits separated by commas");
    }
    }
    throw wrong("of a known type");
}

// Accepts integers, booleans as 1 or 0, and strings ParseInteger reads, so "0x10" gives 16. A
// float, even 2.0, is refused rather than rounded.
std::int64_t AsInteger(const TConfigValue& Value)
{
    switch (TypeOf(Value)) {
    case TConfigValueType::Integer: return std::get<0>(Value);
    case TConfigValueType::Boolean: return std::get<4>(Value) ? 1 : 0;
    case TConfigValueType::String:
        if (const auto value = ParseInteger(std::get<2>(Value)))
            return *value;
        break;
    default: break;
    }
    NotA(Value, "an integer");
}

// Integers widen to double, and strings may hold a plain integer, so "40" gives 40.0. A stored
// non-finite float is refused.
double AsFloat(const TConfigValue& Value)
{
    switch (TypeOf(Value)) {
    case TConfigValueType::Float:
        if (std::isfinite(std::get<1>(Value)))
            return std::get<1>(Value);
        break;
    case TConfigValueType::Integer: return static_cast<double>(std::get<0>(Value));
    case TConfigValueType::String:
        if (const auto value = ParseFloat(std::get<2>(Value), true))
            return *value;
        break;
    default: break;
    }
    NotA(Value, "a finite number");
}

// Numbers and booleans come back in their written form, so a float 40.0 reads as "40.0" and true
// as "true". Lists and bytes are refused.
std::string AsString(const TConfigValue& Value)
{
    switch (TypeOf(Value)) {
    case TConfigValueType::String: return std::get<2>(Value);
    case TConfigValueType::Integer:
    case TConfigValueType::Float:
    case TConfigValueType::Boolean: return FormatConfigValue(Value);
    default: break;
    }
    NotA(Value, "a string");
}

// A single string reads as a one-entry list.
std::vector<std::string> AsMultiString(const TConfigValue& Value)
{
    if (TypeOf(Value) == TConfigValueType::MultiString)
        return std::get<3>(Value);
    if (TypeOf(Value) == TConfigValueType::String)
        return {std::get<2>(Value)};
    NotA(Value, "a list of strings");
}

// Any nonzero integer is true. Strings accept true, yes, on, false, no and off in any case, with
// blanks around them.
bool AsBoolean(const TConfigValue& Value)
{
    switch (TypeOf(Value)) {
    case TConfigValueType::Boolean: return std::get<4>(Value);
    case TConfigValueType::Integer: return std::get<0>(Value) != 0;
    case TConfigValueType::String:
        if (const auto value = ParseBoolean(std::get<2>(Value)))
            return *value;
        break;
    default: break;
    }
    NotA(Value, "true or false");
}

std::vector<std::uint8_t> AsBinary(const TConfigValue& Value)
{
    // Only stored bytes convert; a string of hex digits is refused.
    if (TypeOf(Value) == TConfigValueType::Binary)
        return std::get<5>(Value);
    NotA(Value, "binary data");
}
