#pragma once
// The command line of every program in tools/: CLI11, set up alike, so that --help and a mistake end each
// program the same way.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

class TToolCommandLine : public CLI::App {
public:
    // Name heads the usage and every error line. An option given twice takes its last value.
    TToolCommandLine(const std::string& Name, const std::string& Description);

    // Nothing when the program goes on; else the status it ends with: 0 after --help (the usage on standard
    // output), 2 after a mistake (one line "<name>: <what is wrong>" on standard error, then a pointer to
    // --help). A check that throws CLI::ValidationError from callback() ends the same way.
    std::optional<int> Parse(int argc, const char* const* argv);

private:
    // What is wrong, as one line says it.
    std::string Mistake(const CLI::ParseError& Error);
};

// Text as std::from_chars reads it, whole: no locale, no leading '+' or blank, no hex, no octal.
template <class T>
std::optional<T> ReadDecimal(std::string_view Text)
{
    T value{};
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || error != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

// Value as text that reads back the same: integers plainly, floating point to 17 digits.
template <class T>
std::string DecimalText(T Value)
{
    if constexpr (std::is_floating_point_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(Value));
        return text;
    } else {
        return std::to_string(Value);
    }
}

// A transform for a number option: its text must be a decimal number that Accept takes; else the error
// says it "must be <Wanted>". The number goes on to CLI11 as plain digits, because CLI11 alone would read
// 010 as octal and a decimal point by the locale.
template <class T, class TAccept>
CLI::Validator Decimal(TAccept Accept, std::string Wanted)
{
    return CLI::Validator(
        [Accept, Wanted](std::string& Text) {
            const std::optional<T> value = ReadDecimal<T>(Text);
            if (!value || !Accept(*value))
                return "must be " + Wanted + ", not '" + Text + "'";
            Text = DecimalText(*value);
            return std::string();
        },
        "");
}

// The same, for a number from Min to Max.
template <class T>
CLI::Validator DecimalIn(T Min, T Max)
{
    return Decimal<T>([Min, Max](T Value) { return Value >= Min && Value <= Max; },
                      "a number from " + DecimalText(Min) + " to " + DecimalText(Max));
}

// An option that takes one of the names in Choices and sets Value to the value paired with it.
template <class T>
CLI::Option* AddChoice(CLI::App& App, const std::string& Name, T& Value, std::vector<std::pair<std::string, T>> Choices,
                       const std::string& Description)
{
    std::vector<std::string> names;
    for (const auto& choice : Choices)
        names.push_back(choice.first);
    std::string list, braced;
    for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        braced += (i == 0 ? "{" : ",") + names[i];
    }
    braced += "}";
    // Like the numbers' errors: the value given is quoted, so that an empty one shows.
    const CLI::Validator oneOf(
        [names, list](std::string& Text) {
            return std::find(names.begin(), names.end(), Text) != names.end() ? std::string() : "must be " + list + ", not '" + Text + "'";
        },
        braced);
    return App
        .add_option_function<std::string>(
            Name,
            [&Value, Choices](const std::string& Text) {
                for (const auto& [name, value] : Choices)
                    if (name == Text)
                        Value = value;
            },
            Description)
        ->check(oneOf);
}
