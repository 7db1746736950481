// Any bytes as a catalog file: opening, loading and reading every block, then adding a block, must end in a
// clear error or succeed; so must loading them as a session's record catalog. A crash, a hang, a read
// outside the input or a huge allocation is a fault.

#include "System.Catalog.h"
#include "Velt.Record.Catalog.h"
#include "Velt.Sensor.Catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

class TFuzzCatalog final : public TCustomVeltCatalog {
public:
    explicit TFuzzCatalog(TStream& Stream)
        : TCustomVeltCatalog(Stream, Stream, SensorCatalogType, SensorCatalogVersion, SensorCatalogCompatibleVersion)
    {
    }
    const TEntryDataList& Entries() const noexcept { return FEntries; }
};

constexpr TGUID AddedID{0xF0220001, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

void LoadAsRecordCatalog(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
    TVeltRecordCatalog catalog(stream);
    try {
        catalog.OpenCatalog(0);
        if (catalog.LoadCatalog() == S_OK && !catalog.MediaInformations().empty())
            catalog.GetMediaStartTime(0);
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    LoadAsRecordCatalog(Data, Size);
    TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
    TFuzzCatalog catalog(stream);
    try {
        catalog.OpenCatalog(0);
        catalog.LoadCatalog();
        for (const TCatalogEntryItem* item : catalog.Entries()) {
            // What the file holds of the block, at most a megabyte: a size field alone allocates nothing.
            const std::int64_t held = std::max<std::int64_t>(0, stream.Size() - item->Entry.Position);
            std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::int64_t>({held, item->Entry.Size, 1 << 20})));
            try {
                catalog.ReadContent(*item, block);
            } catch (const std::exception&) {
            }
        }
        const std::uint8_t bytes[16] = {0xAB};
        catalog.WriteContent(*catalog.AddEntry(AddedID, sizeof bytes), bytes);
    } catch (const std::exception&) {
    }
    return 0;
}
