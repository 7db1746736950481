/*
 * Looks resources up by a linear scan of the program's item table, and splits file names into a
 * resource name and type.
 */
#include "Platform.Resources.h"

#include "System.SysUtils.h"

#include <climits>
#include <unistd.h>

std::optional<std::span<const std::uint8_t>> TResourceModule::Find(std::string_view Name, std::string_view Type) const noexcept
{
    for (const TResourceItem& item : FItems)
        if (SameText(item.Name, Name) && SameText(item.Type, Type))
            return item.Bytes;
    return std::nullopt;
}

std::string TResourceModule::FileName() const
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so its length builds the string; a failure (-1) gives
    // an empty one.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::pair<std::string, std::string> ResourceNameOf(std::string_view FileName)
{
    const std::size_t slash = FileName.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? FileName : FileName.substr(slash + 1);
    // Only the last dot splits: "a.b.fx" is ("a.b", "fx"), and a name with no dot has an empty
    // type.
    const std::size_t dot = file.find_last_of('.');
    if (dot == std::string_view::npos)
        return {std::string(file), std::string()};
    return {std::string(file.substr(0, dot)), std::string(file.substr(dot + 1))};
}
