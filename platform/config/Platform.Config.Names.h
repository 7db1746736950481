#pragma once
// Key paths and value names of the configuration store. Paths are backslash-separated, as the registry's
// were ("\SOFTWARE\Velt\QuelmLite\HUD"; the leading backslash is optional). Names compare without regard to
// case but keep the spelling they were written with, trailing spaces included.
//
// In the key file, a key is a [group] and a value a name=value line. GKeyFile refuses some of our names (an
// empty name, a name that begins or ends with a space, brackets, '='), so such characters are written as
// %XX, a '%' itself as %25, and the unnamed default value as @.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The deepest key the store holds: far beyond any key of ours, and a bound on the work a hand-edited key
// with thousands of parts would make.
inline constexpr size_t MaxKeyDepth = 64;

// The parts of a key path; raises EConfigError for an empty part ("A\\B", "A\") or more than MaxKeyDepth.
std::vector<std::string> SplitKeyPath(std::string_view Path);
// "A\B\C", without a leading backslash.
std::string JoinKeyPath(const std::vector<std::string>& Parts);
// The form two names are compared in: Unicode case folding of UTF-8, ASCII lower case otherwise.
std::string FoldName(std::string_view Name);

std::string EncodeGroupName(const std::vector<std::string>& Parts);
// The key path of a group as the file spells it; nothing when it holds an empty part.
std::optional<std::vector<std::string>> DecodeGroupName(std::string_view Group);
std::string EncodeValueName(std::string_view Name);
std::string DecodeValueName(std::string_view Name);
