#pragma once
// Data built into a program: shaders, models and pictures, each found by a name and a type, as a
// program's own resources are. A name is its file's name without the extension, the type the extension
// without the dot; both are matched without regard to case ("Graphics.fx" is GRAPHICS of type FX).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct TResourceItem {
    std::string_view Name;
    std::string_view Type;
    std::span<const std::uint8_t> Bytes;
};

class TResourceModule {
public:
    // Items must outlive the module: they are the program's own static data.
    explicit TResourceModule(std::span<const TResourceItem> Items) noexcept : FItems(Items) {}

    std::optional<std::span<const std::uint8_t>> Find(std::string_view Name, std::string_view Type) const noexcept;
    std::span<const TResourceItem> Items() const noexcept { return FItems; }
    // The program the resources are built into, as a path; "" when the system cannot tell.
    std::string FileName() const;

private:
    std::span<const TResourceItem> FItems;
};

// The name and type of a file name as a resource: "shaders/Graphics.fx" is ("Graphics", "fx").
std::pair<std::string, std::string> ResourceNameOf(std::string_view FileName);
