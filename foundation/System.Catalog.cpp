/*
 * Keeps a table of 36-byte slots and the blocks they point to, in two streams or in one. Slot 0 is
 * the description, and its 4-byte block stores the slot count. Either CreateCatalog, or
 * OpenCatalog followed by LoadCatalog, must run before any entry call. Loaded slots are mirrored
 * in a list sorted by GUID hash, and each move or resize of a block rewrites its slot at once.
 * LoadCatalog ends in the virtual Check, which TCustomVeltCatalog uses to judge the file's kind
 * and version.
 */
#include "System.Catalog.h"

#include "Diagnostics.Log.h"
#include "System.Format.h"

#include <algorithm>
#include <array>

namespace {

// Folds the GUID's two 64-bit halves into 32 bits by XOR of their four 32-bit words. Equal GUIDs
// always hash alike, so the hash can lead the sort order.
std::int32_t EntryHash(const TGUID& ID) noexcept
{
    const std::uint64_t p = GuidLow(ID), q = GuidHigh(ID);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>((p >> 32) ^ (p & 0xFFFFFFFFu) ^ (q >> 32) ^ (q & 0xFFFFFFFFu)));
}

// Keeps a stream's position across a read or write elsewhere in it.
class TKeepPosition {
public:
    // Records the position now and seeks back to it in the destructor, so the stream is restored
    // even when the read or write in between throws.
    explicit TKeepPosition(TStream& Stream) : FStream(Stream), FPosition(Stream.Position()) {}
    ~TKeepPosition() { FStream.Seek(FPosition); }
    TKeepPosition(const TKeepPosition&) = delete;
    TKeepPosition& operator=(const TKeepPosition&) = delete;

private:
    TStream& FStream;
    std::int64_t FPosition;
};

// Reads one slot in stored order: 16 GUID bytes, then five 32-bit numbers. The stream advances, so
// successive calls walk the table.
TCatalogEntry ReadEntry(TStream& Stream)
{
    std::array<std::uint8_t, 16> id{};
    Stream.Read(id);
    TCatalogEntry e;
    e.ID = TGUID::FromBytes(id);
    e.Position = Stream.ReadU32();
    e.Size = Stream.ReadU32();
    e.Capacity = Stream.ReadU32();
    e.Reserved1 = Stream.ReadU32();
    e.Reserved2 = Stream.ReadU32();
    return e;
}

// Block positions are stored in 32 bits, so content past 4 GB cannot be addressed and is refused
// instead of being truncated.
std::uint32_t ContentEnd(const TStream& Content)
{
    const std::int64_t size = Content.Size();
    if (size > 0xFFFFFFFFll)
        throw Exception("Catalog content beyond 4 GB");
    return static_cast<std::uint32_t>(size);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Entries

TEntryDataList::TEntryDataList() : TDataList(dlFreePointers | dlSorted | dlCompareContent) {}

// Sorts by hash first and falls back to the full GUID only when hashes collide, so two different
// GUIDs never compare equal.
int TEntryDataList::CompareItemContent(const TCatalogEntryItem* Item1, const TCatalogEntryItem* Item2) const
{
    const std::int32_t h1 = EntryHash(Item1->Entry.ID), h2 = EntryHash(Item2->Entry.ID);
    if (h1 != h2)
        return h1 < h2 ? -1 : 1;
    const auto order = Item1->Entry.ID <=> Item2->Entry.ID;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// A probe with only the ID set is enough, because the comparison reads nothing but the ID.
PCatalogEntryItem TEntryDataList::Find(const TGUID& ID) const
{
    TCatalogEntryItem probe;
    probe.Entry.ID = ID;
    const int at = IndexOf(&probe);
    return at < 0 ? nullptr : Get(at);
}

// ---------------------------------------------------------------------------------------------------
// Catalog

TCatalog::TCatalog(TStream& Catalog, TStream& Content) : FCatalog(Catalog), FContent(Content), FPosition(Catalog.Position()) {}

namespace {

// Appends exactly CatalogEntrySize bytes, least significant byte first. Capacity and both reserved
// fields are written as 0 whatever the item holds.
void EncodeEntry(std::vector<std::uint8_t>& Bytes, const TCatalogEntry& Entry)
{
    const auto id = Entry.ID.ToBytes();
    Bytes.insert(Bytes.end(), id.begin(), id.end());
    for (const std::uint32_t field : {Entry.Position, Entry.Size, 0u, 0u, 0u})   // capacity, reserved: 0
        for (int i = 0; i < 4; ++i)
            Bytes.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
}

} // namespace

void TCatalog::WriteEntry(const TCatalogEntryItem& Item)
{
    // One write: a writer stopped at any moment leaves the slot as it was or as it is meant to be.
    std::vector<std::uint8_t> bytes;
    EncodeEntry(bytes, Item.Entry);
    const TKeepPosition keep(FCatalog);
    // Slot Index lies 36 × Index bytes after the table start, so slot 2 of a table at 1000 is
    // written at 1072.
    FCatalog.Seek(FPosition + std::int64_t{CatalogEntrySize} * Item.Index);
    FCatalog.Write(bytes);
}

void TCatalog::UpdateEntries(std::span<const TEntryUpdate> Updates)
{
    // Adjacent slots, written together: blocks that must change at once (a format change) never mix.
    if (Updates.empty())
        return;
    // Indexes 3, 4, 5 pass, while 3, 5 or 4, 3 throw before anything is written.
    for (std::size_t i = 1; i < Updates.size(); ++i)
        if (Updates[i].Item->Index != Updates[0].Item->Index + i)
            throw Exception("Catalog entries updated together must be adjacent");
    std::vector<std::uint8_t> bytes;
    for (const TEntryUpdate& u : Updates) {
        TCatalogEntry entry = u.Item->Entry;
        entry.Position = u.Position;
        entry.Size = u.Size;
        EncodeEntry(bytes, entry);
    }
    {
        const TKeepPosition keep(FCatalog);
        FCatalog.Seek(FPosition + std::int64_t{CatalogEntrySize} * Updates[0].Item->Index);
        FCatalog.Write(bytes);
    }
    // The items change only after the write has returned, so a write that throws leaves them as
    // they were.
    for (const TEntryUpdate& u : Updates) {
        u.Item->Entry.Position = u.Position;
        u.Item->Entry.Size = u.Size;
    }
}

void TCatalog::CreateCatalog(std::uint32_t MaxEntryCount)
{
    FEntries.Clear();
    FCount = 0;
    // One slot more than asked for, to hold the description entry itself.
    FSlots = MaxEntryCount + 1;
    // When table and blocks share a stream, the table space is reserved first, so the first block,
    // placed at the content end, lands after it.
    if (OneStream()) {
        const std::int64_t end = FPosition + std::int64_t{CatalogEntrySize} * FSlots;
        FCatalog.SetSize(end);
        FCatalog.Seek(end);
    }
    // The description takes slot 0. Its block, written next, stores FSlots, which OpenCatalog
    // reads back as the count.
    const PCatalogEntryItem description = AddEntry(CatalogDescriptionID, 4);
    std::array<std::uint8_t, 4> slots{};
    for (int i = 0; i < 4; ++i)
        slots[static_cast<size_t>(i)] = static_cast<std::uint8_t>(FSlots >> (8 * i));
    FContent.Seek(description->Entry.Position);
    FContent.Write(slots);
}

// Reads slot 0 at Position, then the count stored in its block. A failed read of either, a wrong
// ID or a size other than 4 all give the same exception. The entries themselves are read by
// LoadCatalog.
void TCatalog::OpenCatalog(std::int64_t Position)
{
    FPosition = Position;
    FEntries.Clear();
    FCount = 0;
    FSlots = 0;
    const TKeepPosition keep(FCatalog);
    TCatalogEntry description;
    try {
        FCatalog.Seek(Position);
        description = ReadEntry(FCatalog);
    } catch (const EReadError&) {
        throw Exception("Catalog description not found");
    }
    if (description.ID != CatalogDescriptionID || description.Size != 4)
        throw Exception("Catalog description not found");
    std::array<std::uint8_t, 4> slots{};
    try {
        const TKeepPosition keepContent(FContent);
        FContent.Seek(description.Position);
        FContent.Read(slots);
    } catch (const EReadError&) {
        throw Exception("Catalog description not found");
    }
    const std::uint32_t count = std::uint32_t{slots[0]} | std::uint32_t{slots[1]} << 8 | std::uint32_t{slots[2]} << 16 |
                                std::uint32_t{slots[3]} << 24;
    // The count comes from the file: a table larger than the file is damage, not a reason to read for ever.
    if (count == 0 || Position + std::int64_t{CatalogEntrySize} * count > FCatalog.Size())
        throw Exception(Format("Invalid catalog entry count %u", count));
    // Both take the stored count, so LoadCatalog reads every stored slot and AddEntry never goes
    // past them.
    FCount = count;
    FSlots = count;
}

// Reads FCount slots in order, keeping each slot's Index, then leaves the verdict on the content
// to the virtual Check.
HRESULT TCatalog::LoadCatalog()
{
    FEntries.Clear();
    {
        const TKeepPosition keep(FCatalog);
        FCatalog.Seek(FPosition);
        for (std::uint32_t i = 0; i < FCount; ++i) {
            auto item = std::make_unique<TCatalogEntryItem>();
            item->Index = i;
            item->Entry = ReadEntry(FCatalog);
            if (FEntries.Find(item->Entry.ID))
                continue;   // a slot never filled, or a second copy: the first one stands
            FEntries.Add(item.get());
            // Released only after Add, so the unique_ptr still frees the item if Add throws. A
            // skipped item is freed the same way when the iteration ends.
            item.release();
        }
    }
    return Check();
}

PCatalogEntryItem TCatalog::GetEntry(const TGUID& ID) const
{
    const PCatalogEntryItem item = FindEntry(ID);
    if (!item)
        throw Exception(Format("Entry \"%s\" not found", ID.ToString()));
    return item;
}

PCatalogEntryItem TCatalog::AddEntry(const TGUID& ID, std::uint32_t DataSize)
{
    if (FindEntry(ID))
        throw Exception(Format("Duplicate entry \"%s\"", ID.ToString()));
    // The new slot is the number of entries already held, because slots are filled in order from
    // 0.
    const auto slot = static_cast<std::uint32_t>(FEntries.Count());
    // Beyond the reserved table the entry would overwrite the first blocks.
    if (slot >= FSlots)
        throw Exception(Format("Catalog is full (%u entries)", FSlots));
    auto item = std::make_unique<TCatalogEntryItem>();
    item->Index = slot;
    item->Entry.ID = ID;
    FEntries.Add(item.get());
    TCatalogEntryItem& added = *item.release();
    FCount = std::max(FCount, slot + 1);
    // The block goes at the current end of the content, which moves only when bytes are written
    // there. Each new block must therefore be written before the next AddEntry, as both
    // CreateCatalog methods do.
    UpdateEntry(added, ContentEnd(FContent), DataSize);
    return &added;
}

void TCatalog::UpdateEntry(TCatalogEntryItem& Item, std::uint32_t DataPosition, std::uint32_t DataSize)
{
    Item.Entry.Position = DataPosition;
    Item.Entry.Size = DataSize;
    WriteEntry(Item);
}

void TCatalog::UpdateEntry(const TGUID& ID, std::uint32_t DataPosition, std::uint32_t DataSize)
{
    UpdateEntry(*GetEntry(ID), DataPosition, DataSize);
}

void TCatalog::ResizeEntry(TCatalogEntryItem& Item, std::uint32_t DataSize)
{
    UpdateEntry(Item, Item.Entry.Position, DataSize);
}

void TCatalog::ResizeEntry(const TGUID& ID, std::uint32_t DataSize)
{
    ResizeEntry(*GetEntry(ID), DataSize);
}

// The update path keeps the slot and points it at DataPosition. The add path ignores DataPosition
// and places the block at the content end.
PCatalogEntryItem TCatalog::SetEntry(const TGUID& ID, std::uint32_t DataPosition, std::uint32_t DataSize)
{
    if (const PCatalogEntryItem item = FindEntry(ID)) {
        UpdateEntry(*item, DataPosition, DataSize);
        return item;
    }
    return AddEntry(ID, DataSize);
}

// A block at position 1000 with Size 200 in 1100 bytes of content reports 100 of 200; a block
// starting past the end reports 0.
void TCatalog::CheckHeld(const TCatalogEntryItem& Item, std::int64_t Size) const
{
    // A file cut short by a crash or a copy: name the block that is missing, not just the failed read.
    if (std::int64_t{Item.Entry.Position} + Size > FContent.Size())
        throw EReadError(Format("Catalog entry %s is cut short (%d of %d bytes)", Item.Entry.ID.ToString(),
                                std::max<std::int64_t>(0, FContent.Size() - Item.Entry.Position), Size));
}

std::vector<std::uint8_t> TCatalog::ReadBlock(const TCatalogEntryItem& Item)
{
    CheckHeld(Item, Item.Entry.Size);
    // The buffer is allocated only after CheckHeld has matched the slot's size against the real
    // stream size.
    std::vector<std::uint8_t> block(Item.Entry.Size);
    ReadContent(Item, block);
    return block;
}

void TCatalog::ReadContent(const TCatalogEntryItem& Item, std::span<std::uint8_t> Data)
{
    // Data may be shorter than the block; only its length is read, starting at the beginning of
    // the block.
    if (Item.Entry.Size < Data.size())
        throw Exception(Format("Invalid entry size %d/%d", static_cast<int>(Data.size()), static_cast<int>(Item.Entry.Size)));
    CheckHeld(Item, static_cast<std::int64_t>(Data.size()));
    const TKeepPosition keep(FContent);
    FContent.Seek(Item.Entry.Position);
    FContent.Read(Data);
}

void TCatalog::ReadContent(const TGUID& ID, std::span<std::uint8_t> Data)
{
    ReadContent(*GetEntry(ID), Data);
}

// Unlike ReadContent there is no CheckHeld here, because a new block at the content end holds no
// bytes until this write.
void TCatalog::WriteContent(const TCatalogEntryItem& Item, std::span<const std::uint8_t> Data)
{
    if (Item.Entry.Size < Data.size())
        throw Exception(Format("Invalid entry size %d/%d", static_cast<int>(Data.size()), static_cast<int>(Item.Entry.Size)));
    const TKeepPosition keep(FContent);
    FContent.Seek(Item.Entry.Position);
    FContent.Write(Data);
}

void TCatalog::WriteContent(const TGUID& ID, std::span<const std::uint8_t> Data)
{
    WriteContent(*GetEntry(ID), Data);
}

// ---------------------------------------------------------------------------------------------------
// Typed catalog

TCustomVeltCatalog::TCustomVeltCatalog(TStream& Catalog, TStream& Content, const TGUID& CatalogType, std::uint32_t Version,
                                       std::uint32_t CompatibleVersion)
    : TCatalog(Catalog, Content), FCatalogType(CatalogType), FVersion(Version), FCompatibleVersion(CompatibleVersion),
      FSync(FastSynchronizerClass.Create())
{
}

void TCustomVeltCatalog::CreateCatalog(std::uint32_t EntryCount)
{
    // The extra slot holds the information block and the base adds one more for the description,
    // so EntryCount 3 reserves 5 slots.
    TCatalog::CreateCatalog(EntryCount + 1);
    // 24 bytes: the 16-byte type GUID, then Version and CompatibleVersion as 32-bit numbers, the
    // layout Check reads back.
    const PCatalogEntryItem information = AddEntry(CatalogInformationID, VeltCatalogInformationSize);
    TMemoryStream block;
    block.Write(FCatalogType.ToBytes());
    block.WriteU32(FVersion);
    block.WriteU32(FCompatibleVersion);
    FContent.Seek(information->Entry.Position);
    FContent.Write(block.Bytes());
    FCatalogInformation = {FCatalogType, FVersion, FCompatibleVersion};
}

// Reads back the information block and compares its kind and versions with those this object was
// built with. The values read stay in FCatalogInformation even when they are rejected.
HRESULT TCustomVeltCatalog::Check()
{
    const PCatalogEntryItem information = FindEntry(CatalogInformationID);
    if (!information) {
        Trace(*this, TEventType::Warning, "Catalog does not contains informations");
        return S_FALSE;
    }
    std::array<std::uint8_t, VeltCatalogInformationSize> bytes{};
    ReadContent(*information, bytes);
    TMemoryStream block(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::array<std::uint8_t, 16> type{};
    block.Read(type);
    FCatalogInformation.CatalogType = TGUID::FromBytes(type);
    FCatalogInformation.Version = block.ReadU32();
    FCatalogInformation.CompatibleVersion = block.ReadU32();
    if (FCatalogInformation.CatalogType != FCatalogType) {
        Trace(*this, TEventType::Warning, "Incompatible Catalog \"%s\" (expected \"%s\")", FCatalogInformation.CatalogType.ToString(),
              FCatalogType.ToString());
        return E_INVALIDARG;
    }
    // Each side must reach the other's floor. With ours at version 5, compatible 3, a file at 4/2
    // passes, and one at 2/1 fails because 2 < 3.
    if (FCatalogInformation.Version < FCompatibleVersion || FVersion < FCatalogInformation.CompatibleVersion) {
        Trace(*this, TEventType::Warning, "Unsupported Catalog version %d/%d (Current %d/%d)", FCatalogInformation.CompatibleVersion,
              FCatalogInformation.Version, FCompatibleVersion, FVersion);
        return E_NOTIMPL;
    }
    return S_OK;
}
