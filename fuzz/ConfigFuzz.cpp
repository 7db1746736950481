// The settings file as a person may have edited it: any bytes. Reading never fails; what is read survives
// being written out and read again unchanged, and every value reads back from its own text.

#include "Platform.Config.KeyFile.h"

#include <cstdlib>
#include <map>
#include <string_view>

namespace {

using TContents = std::map<std::string, std::map<std::string, TConfigValue>>;

TContents ContentsOf(const TConfigKeyFile& File)
{
    TContents contents;
    for (const std::string& path : File.KeyPaths()) {
        auto& values = contents[path];
        for (const std::string& name : File.ValueNames(path)) {
            const std::optional<TConfigValue> value = File.Value(path, name);
            if (!value)
                std::abort();   // a value listed must read
            values.emplace(name, *value);
        }
    }
    return contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, size_t Size)
{
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    const TConfigKeyFile file(text, "fuzz");
    const TContents contents = ContentsOf(file);
    for (const auto& [path, values] : contents)
        for (const auto& [name, value] : values)
            if (ParseConfigValue(FormatConfigValue(value)) != value)
                std::abort();
    const TConfigKeyFile again(file.ToText(), "fuzz again");
    if (!again.Problems().empty() || ContentsOf(again) != contents)
        std::abort();
    return 0;
}
