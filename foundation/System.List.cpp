/*
 * Raises the list family's errors and compares item names byte by byte, letting the lengths decide
 * only when the shorter string is a prefix of the other.
 */
#include "System.List.h"

#include <string>

void RaiseListIndexError(std::int64_t Index)
{
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void RaiseListDuplicateError()
{
    throw EListError("List does not allow duplicates");
}

int CompareDataListStrings(std::string_view S1, std::string_view S2, bool CaseSensitive) noexcept
{
    const auto fold = [CaseSensitive](unsigned char c) -> unsigned {
        // Only 'a' to 'z' fold to upper case, so "a" against "B" compares 'A' with 'B' and gives
        // -1; bytes above 127 compare unchanged.
        return !CaseSensitive && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    };
    const size_t n = std::min(S1.size(), S2.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned a = fold(static_cast<unsigned char>(S1[i]));
        const unsigned b = fold(static_cast<unsigned char>(S2[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    // A common prefix ranks the shorter string first: "ab" against "abc" gives -1.
    return S1.size() < S2.size() ? -1 : S1.size() > S2.size() ? 1 : 0;
}
