#pragma once
// Catalog files: a table of fixed 36-byte entries, each naming a block of content by a GUID, followed by the
// blocks. TCatalog keeps the table and reads and writes blocks by entry; TCustomVeltCatalog adds the block
// that says what kind of catalog the file is and in which format version, and refuses other kinds and
// incompatible versions. Recordings are typed catalogs: a damaged one must give a clear error, never a crash.

#include "System.Guid.h"
#include "System.HResult.h"
#include "System.List.h"
#include "System.Streams.h"
#include "System.Synchronizer.h"

#include <cstdint>
#include <memory>
#include <span>

constexpr int CatalogEntrySize = 36;
constexpr TGUID CatalogDescriptionID{0xFFB71F72, 0xD6DF, 0x4948, {0xAA, 0x09, 0x9A, 0xF2, 0xE8, 0xFA, 0x47, 0x05}};
constexpr TGUID CatalogInformationID{0x91B6D691, 0x7413, 0x48EB, {0xA5, 0xB3, 0x41, 0x54, 0x01, 0x47, 0xE3, 0x10}};

// One table slot, as stored: the GUID in Windows byte order, then five 32-bit numbers.
struct TCatalogEntry {
    TGUID ID;
    std::uint32_t Position = 0;
    std::uint32_t Size = 0;
    std::uint32_t Capacity = 0;   // written as 0, never read
    std::uint32_t Reserved1 = 0;
    std::uint32_t Reserved2 = 0;
};

struct TCatalogEntryItem {
    std::uint32_t Index = 0;   // its slot
    TCatalogEntry Entry;
};
using PCatalogEntryItem = TCatalogEntryItem*;

// The entries by the hash of their GUID, ties broken on the GUID itself.
class TEntryDataList final : public TDataList<TCatalogEntryItem> {
public:
    TEntryDataList();
    PCatalogEntryItem Find(const TGUID& ID) const;

protected:
    int CompareItemContent(const TCatalogEntryItem* Item1, const TCatalogEntryItem* Item2) const override;
};

class TCatalog : public TObject {
public:
    // The streams are not owned; the catalog starts at the catalog stream's current position.
    TCatalog(TStream& Catalog, TStream& Content);

    // Run after loading; S_FALSE here.
    virtual HRESULT Check() { return S_FALSE; }
    // A new table with room for MaxEntryCount entries besides the description.
    virtual void CreateCatalog(std::uint32_t MaxEntryCount);
    // Exception "Catalog description not found" unless a description starts at Position; the table it
    // announces must fit in the file.
    void OpenCatalog(std::int64_t Position);
    // The entries of an opened table, then Check.
    HRESULT LoadCatalog();

    PCatalogEntryItem FindEntry(const TGUID& ID) const { return FEntries.Find(ID); }
    // Exception "Entry \"%s\" not found".
    PCatalogEntryItem GetEntry(const TGUID& ID) const;
    // The next slot, its block at the end of the content. Exception "Duplicate entry \"%s\"", or
    // "Catalog is full (%d entries)" when the table has no slot left.
    PCatalogEntryItem AddEntry(const TGUID& ID, std::uint32_t DataSize);
    void UpdateEntry(TCatalogEntryItem& Item, std::uint32_t DataPosition, std::uint32_t DataSize);
    void UpdateEntry(const TGUID& ID, std::uint32_t DataPosition, std::uint32_t DataSize);
    void ResizeEntry(TCatalogEntryItem& Item, std::uint32_t DataSize);
    // Several adjacent entries moved in one write of the table, so that no reader sees some moved and not
    // the others. Exception when the slots are not adjacent, in order.
    struct TEntryUpdate {
        TCatalogEntryItem* Item;
        std::uint32_t Position, Size;
    };
    void UpdateEntries(std::span<const TEntryUpdate> Updates);
    void ResizeEntry(const TGUID& ID, std::uint32_t DataSize);
    // An update when the entry exists; otherwise a new entry at the end of the content.
    PCatalogEntryItem SetEntry(const TGUID& ID, std::uint32_t DataPosition, std::uint32_t DataSize);
    // Exception "Invalid entry size %d/%d" when the block is shorter than Data; the stream position is kept.
    void ReadContent(const TCatalogEntryItem& Item, std::span<std::uint8_t> Data);
    void ReadContent(const TGUID& ID, std::span<std::uint8_t> Data);
    // The whole block. EReadError naming it when the file ends before the block does, found before
    // anything is allocated: a size field from a damaged file never asks for gigabytes.
    std::vector<std::uint8_t> ReadBlock(const TCatalogEntryItem& Item);
    void WriteContent(const TCatalogEntryItem& Item, std::span<const std::uint8_t> Data);
    void WriteContent(const TGUID& ID, std::span<const std::uint8_t> Data);

    TStream& Catalog() const noexcept { return FCatalog; }
    TStream& Content() const noexcept { return FContent; }
    std::int64_t Position() const noexcept { return FPosition; }
    std::uint32_t Count() const noexcept { return FCount; }
    std::uint32_t Size() const noexcept { return FCount * CatalogEntrySize; }
    // Slots the table has, the description's included.
    std::uint32_t Slots() const noexcept { return FSlots; }

protected:
    TStream& FCatalog;
    TStream& FContent;
    std::int64_t FPosition;
    std::uint32_t FCount = 0;
    std::uint32_t FSlots = 0;
    TEntryDataList FEntries;

private:
    void CheckHeld(const TCatalogEntryItem& Item, std::int64_t Size) const;
    void WriteEntry(const TCatalogEntryItem& Item);
    bool OneStream() const noexcept { return &FCatalog == &FContent; }
};

struct TVeltCatalogInformation {
    TGUID CatalogType;
    std::uint32_t Version = 0;
    std::uint32_t CompatibleVersion = 0;
};
constexpr int VeltCatalogInformationSize = 24;

class TCustomVeltCatalog : public TCatalog {
public:
    TCustomVeltCatalog(TStream& Catalog, TStream& Content, const TGUID& CatalogType, std::uint32_t Version,
                       std::uint32_t CompatibleVersion);

    // Room for EntryCount entries of the descendant's, plus the information block.
    void CreateCatalog(std::uint32_t EntryCount) override;
    // S_OK; S_FALSE without information; E_INVALIDARG for another kind; E_NOTIMPL for an incompatible version.
    HRESULT Check() override;

    const TGUID& CatalogType() const noexcept { return FCatalogType; }
    std::uint32_t Version() const noexcept { return FVersion; }
    std::uint32_t CompatibleVersion() const noexcept { return FCompatibleVersion; }
    const TVeltCatalogInformation& CatalogInformation() const noexcept { return FCatalogInformation; }

protected:
    const TGUID FCatalogType;
    const std::uint32_t FVersion, FCompatibleVersion;
    TVeltCatalogInformation FCatalogInformation;
    std::unique_ptr<TCustomFastSynchronizer> FSync;   // for the descendants' blocks
};
