#pragma once
// The typed values of the configuration store, and the text each takes in the key file. The text is meant
// to be read and edited by hand, so the type shows in the syntax rather than in a tag:
//   integer       40, -3 (a hand-written 0x7FFFF reads too)
//   float         0.75, 1.0, 2.5e-3 (always with a point or an exponent; a hand-written 12,6 reads as 12.6)
//   Boolean       true, false
//   string        "COM3", "" (quoted, with \" \\ \n \r \t and \xHH escapes); hand-written text that is none
//                 of the other forms reads as a string too
//   multi-string  ["a.rec", "", "b.rec"]
//   binary        hex:00,1f,ab

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class TConfigValueType : std::uint8_t { Integer, Float, String, MultiString, Boolean, Binary };

// The alternatives are in the order of TConfigValueType.
using TConfigValue = std::variant<std::int64_t, double, std::string, std::vector<std::string>, bool, std::vector<std::uint8_t>>;

// A value read as a type it cannot be, a name or path the store cannot hold, or a store that cannot be read
// or written. The message names what is wrong.
class EConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TConfigValueType TypeOf(const TConfigValue& Value) noexcept;
// "integer", "float", "string", "multi-string", "boolean", "binary".
std::string_view TypeName(TConfigValueType Type) noexcept;
std::optional<TConfigValueType> TypeByName(std::string_view Name) noexcept;

// The float a caller means by a single-precision value: 0.8333333f is stored as 0.8333333, not as the
// double nearest to the float's bits, so that the file reads as it was typed.
double FloatValue(float Value);

// The value's text in the key file.
std::string FormatConfigValue(const TConfigValue& Value);
// The value a key file's text holds; nothing when the text is malformed (an unterminated quote, a broken
// list or hex block). Why goes into Error.
std::optional<TConfigValue> ParseConfigValue(std::string_view Text, std::string* Error = nullptr);
// The value a user typed on a command line as Type, or in the key file's syntax when no type is given.
// Raises EConfigError naming the text and the type.
TConfigValue ParseTypedText(std::string_view Text, std::optional<TConfigValueType> Type);

// Reading a value as a type, with the conversions a hand-edited file needs (an integer read as a float, a
// number read as a string, 0 and 1 read as Booleans). Raise EConfigError when the value cannot be that type;
// a float is never NaN or infinite.
std::int64_t AsInteger(const TConfigValue& Value);
double AsFloat(const TConfigValue& Value);
std::string AsString(const TConfigValue& Value);
std::vector<std::string> AsMultiString(const TConfigValue& Value);
bool AsBoolean(const TConfigValue& Value);
std::vector<std::uint8_t> AsBinary(const TConfigValue& Value);
