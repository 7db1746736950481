// Catalog files: our writer against a golden file laid out field by field by a script of its own, our
// reader on it, the type and version checks, and damaged tables.

#include "System.Catalog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr TGUID RecordingType{0xAF89A1A6, 0xD3F9, 0x4D0F, {0x85, 0xF0, 0xA8, 0x9B, 0x23, 0x7D, 0x98, 0xC1}};
constexpr TGUID EntryA{0x0E5A1A90, 0x73B6, 0x4C52, {0x9B, 0x43, 0x2B, 0x8F, 0xB3, 0xC1, 0xA0, 0x01}};
constexpr TGUID EntryB{0x0E5A1A90, 0x73B6, 0x4C52, {0x9B, 0x43, 0x2B, 0x8F, 0xB3, 0xC1, 0xA0, 0x02}};

// The reference file; its bytes must equal what the writer produces.
std::vector<std::uint8_t> Golden()
{
    const std::string bytes = ReadWholeFile(std::string(QUELM_TEST_DATA) + "/catalog/golden_catalog.bin");
    return {bytes.begin(), bytes.end()};
}

// Bytes cycle through 0 to 250, so a block that is shifted or cut reads back different.
std::vector<std::uint8_t> Pattern(size_t Size)
{
    std::vector<std::uint8_t> bytes(Size);
    for (size_t i = 0; i < Size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// Uses one stream for both reading and writing. The file's type and versions can be set so that
// tests can write catalogs the default reader must accept or refuse.
class TRecordingCatalog : public TCustomVeltCatalog {
public:
    TRecordingCatalog(TStream& Stream, std::uint32_t Version = 3, std::uint32_t Compatible = 3,
                      const TGUID& Type = RecordingType)
        : TCustomVeltCatalog(Stream, Stream, Type, Version, Compatible)
    {
    }
};

// AddEntry reserves a slot and a block of Data's size; WriteContent then fills that block.
void WriteBlock(TCatalog& Catalog, const TGUID& ID, const std::vector<std::uint8_t>& Data)
{
    const PCatalogEntryItem item = Catalog.AddEntry(ID, static_cast<std::uint32_t>(Data.size()));
    Catalog.WriteContent(*item, Data);
}

} // namespace

// Entries are written in a fixed order, and the resulting bytes must match the golden file
// exactly, so any change to the layout or order breaks this test.
TEST(Catalog, OurWriterMakesTheGoldenFileAndOurReaderReadsIt)
{
    TMemoryStream stream;
    TRecordingCatalog catalog(stream);
    // CreateCatalog(2) reserves two entry slots beyond the two the typed catalog keeps for itself.
    catalog.CreateCatalog(2);
    WriteBlock(catalog, EntryA, Pattern(188));
    WriteBlock(catalog, EntryB, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(stream.Bytes(), Golden());

    TMemoryStream file(Golden());
    TRecordingCatalog reader(file);
    // OpenCatalog must come before LoadCatalog, which checks type and version.
    reader.OpenCatalog(0);
    ASSERT_EQ(reader.LoadCatalog(), S_OK);
    // There are 4 slots: the 2 entries plus the 2 kept by the catalog, which puts EntryB at index
    // 3.
    EXPECT_EQ(reader.Count(), 4u);
    EXPECT_EQ(reader.CatalogInformation().Version, 3u);
    std::vector<std::uint8_t> a(188), b(10);
    reader.ReadContent(EntryA, a);
    reader.ReadContent(EntryB, b);
    EXPECT_EQ(a, Pattern(188));
    EXPECT_EQ(std::string(b.begin(), b.end()), "0123456789");
    EXPECT_EQ(reader.GetEntry(EntryB)->Index, 3u);
}

TEST(Catalog, LayoutOfANewTypedCatalog)
{
    TMemoryStream stream;
    TRecordingCatalog catalog(stream);
    catalog.CreateCatalog(1);
    WriteBlock(catalog, EntryA, Pattern(188));
    // The table holds 3 slots of 36 bytes, 108 in all, followed by blocks of 4 + 24 + 188 = 216
    // bytes, for 324 in total.
    ASSERT_EQ(stream.Size(), 324);   // 3 slots, 4 + 24 + 188 bytes of blocks
    TMemoryStream read(stream.Bytes());
    EXPECT_EQ(TGUID::FromBytes(std::span<const std::uint8_t, 16>(stream.Bytes().data(), 16)), CatalogDescriptionID);
    read.Seek(16);
    // Slot 0 is a 16-byte GUID, then its block's position and size as 32-bit values.
    EXPECT_EQ(read.ReadU32(), 108u);   // the description block, right behind the table
    EXPECT_EQ(read.ReadU32(), 4u);
    read.Seek(108);
    // The 4-byte description block holds the slot count.
    EXPECT_EQ(read.ReadU32(), 3u);
    // A fourth entry has no slot: it would overwrite the description block.
    EXPECT_THROW(WriteBlock(catalog, EntryB, {1}), Exception);
    // The refused write leaves the stream exactly as it was.
    EXPECT_EQ(stream.Size(), 324);
}

// Checks size matching on read, duplicate and unknown IDs, and where SetEntry puts a block it does
// not know. An untyped TCatalog is enough for this.
TEST(Catalog, EntriesAndTheirBlocks)
{
    TMemoryStream stream;
    TCatalog catalog(stream, stream);
    catalog.CreateCatalog(3);
    WriteBlock(catalog, EntryA, std::vector<std::uint8_t>(20, 7));
    std::vector<std::uint8_t> bytes(24);
    try {
        catalog.ReadContent(EntryA, bytes);
        ADD_FAILURE();
    } catch (const Exception& e) {
        // The message gives the requested size, then the stored size.
        EXPECT_STREQ(e.what(), "Invalid entry size 24/20");
    }
    EXPECT_THROW(catalog.AddEntry(EntryA, 4), Exception);   // "Duplicate entry"
    try {
        catalog.GetEntry(EntryB);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Entry \"" + EntryB.ToString() + "\" not found");
    }
    // SetEntry of an unknown entry appends, whatever position it was given.
    const std::int64_t end = stream.Size();
    // Position 12 is ignored; the new block goes at the current end of the stream.
    const PCatalogEntryItem b = catalog.SetEntry(EntryB, 12, 8);
    EXPECT_EQ(b->Entry.Position, static_cast<std::uint32_t>(end));
    stream.Seek(5);
    catalog.WriteContent(*b, std::vector<std::uint8_t>(8, 9));
    // WriteContent seeks to the block and then restores the stream's position.
    EXPECT_EQ(stream.Position(), 5);   // the stream's position is kept
}

// Each writer makes an empty catalog with its own type and versions. The reader, at version 3 and
// compatible 3, refuses another type with E_INVALIDARG. It also refuses with E_NOTIMPL a file at
// version 2 or one whose compatible version is 4, but loads version 4 when the file says it is
// compatible with 3.
TEST(Catalog, TypeAndVersionChecks)
{
    struct Case {
        const char* what;
        TGUID type;
        std::uint32_t version, compatible;
        HRESULT result;
    } cases[] = {
        {"same", RecordingType, 3, 3, S_OK},
        {"another kind", EntryA, 3, 3, E_INVALIDARG},
        {"too old", RecordingType, 2, 2, E_NOTIMPL},
        {"newer, still compatible", RecordingType, 4, 3, S_OK},
        {"newer, incompatible", RecordingType, 5, 4, E_NOTIMPL},
    };
    // A fresh stream for each case keeps one case's bytes from reaching another.
    for (const auto& c : cases) {
        TMemoryStream stream;
        TRecordingCatalog writer(stream, c.version, c.compatible, c.type);
        writer.CreateCatalog(0);
        TMemoryStream file(stream.Bytes());
        TRecordingCatalog reader(file);
        reader.OpenCatalog(0);
        EXPECT_EQ(reader.LoadCatalog(), c.result) << c.what;
    }
    TMemoryStream plain;
    TCatalog untyped(plain, plain);
    untyped.CreateCatalog(1);
    TMemoryStream file(plain.Bytes());
    TRecordingCatalog reader(file);
    reader.OpenCatalog(0);
    // An untyped catalog opens but has no type or version to check, which is reported as S_FALSE.
    EXPECT_EQ(reader.LoadCatalog(), S_FALSE);   // no information block
}

// Each damaged copy of the golden file must fail in OpenCatalog with an exact message and never be
// read as data.
TEST(Catalog, DamagedTablesGiveClearErrors)
{
    auto golden = Golden();
    auto hugeCount = golden;
    // The golden table has 4 slots of 36 bytes, so the description block starts at 144. Its slot
    // count is little-endian, so bytes 144 and 147 give 0x7F0000FF.
    hugeCount[144] = 0xFF;   // the description block now announces 0x7F0000FF slots
    hugeCount[147] = 0x7F;
    auto longTable = golden;
    // 11 slots take 396 bytes, but the file is 144 + 4 + 24 + 188 + 10 = 370 bytes.
    longTable[144] = 11;     // 11 slots of 36 bytes: more than the 370 bytes of the file
    auto wrongDescription = golden;
    wrongDescription[0] ^= 1;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "Catalog description not found"},
        {"junk", std::vector<std::uint8_t>(100, 0xAB), "Catalog description not found"},
        {"cut in the table", std::vector<std::uint8_t>(golden.begin(), golden.begin() + 30), "Catalog description not found"},
        {"another first slot", wrongDescription, "Catalog description not found"},
        {"huge slot count", hugeCount, "Invalid catalog entry count 2130706687"},
        {"table longer than the file", longTable, "Invalid catalog entry count 11"},
        {"description block cut off", std::vector<std::uint8_t>(golden.begin(), golden.begin() + 140), "Catalog description not found"},
    };
    // Any of these files that opened without an exception would count as a failure.
    for (const auto& c : cases) {
        TMemoryStream file(c.bytes);
        TRecordingCatalog reader(file);
        try {
            reader.OpenCatalog(0);
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // A block cut short reads as a stream error naming the block, not as garbage.
    TMemoryStream cut(std::vector<std::uint8_t>(golden.begin(), golden.end() - 5));
    TRecordingCatalog reader(cut);
    reader.OpenCatalog(0);
    ASSERT_EQ(reader.LoadCatalog(), S_OK);
    std::vector<std::uint8_t> b(10);
    try {
        reader.ReadContent(EntryB, b);
        ADD_FAILURE();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Catalog entry {0E5A1A90-73B6-4C52-9B43-2B8FB3C1A002} is cut short (5 of 10 bytes)");
    }
}

// A writer holds a file exclusively while it is open. Readers can share a file, and a writer
// refused because of readers must not truncate it before failing.
TEST(CatalogFile, ReadersShareAndAWriterOwnsWithoutWipingWhatIsRead)
{
    TempFolder folder;
    const std::string path = folder / "flight.rec";
    {
        TFileStream writer(path, TFileMode::Create);
        TRecordingCatalog catalog(writer);
        catalog.CreateCatalog(1);
        WriteBlock(catalog, EntryA, Pattern(188));
        // A read open fails while the writer is still in this scope.
        EXPECT_THROW(TFileStream(path, TFileMode::Read), EFOpenError);   // being written
        writer.Flush();
    }
    const std::string before = ReadWholeFile(path);
    {
        TFileStream first(path, TFileMode::Read);
        TFileStream second(path, TFileMode::Read);   // readers share
        try {
            TFileStream writer(path, TFileMode::Create);
            ADD_FAILURE() << "a writer got in";
        } catch (const EFOpenError& e) {
            EXPECT_NE(std::string(e.what()).find("is being read or written by another program"), std::string::npos);
        }
        // Compares against the bytes saved before the refused Create.
        EXPECT_EQ(ReadWholeFile(path), before);   // not emptied
        TRecordingCatalog catalog(first);
        catalog.OpenCatalog(0);
        EXPECT_EQ(catalog.LoadCatalog(), S_OK);
    }
    // The open error names the missing file.
    try {
        TFileStream missing(folder / "missing.rec", TFileMode::Read);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.rec"), std::string::npos);
    }
}

// CreateNew refuses a file that already exists. Every write mode refuses a symbolic link, so the
// file it points to keeps its contents.
TEST(CatalogFile, AWriterNeverReplacesWhatItMustNotAndNeverFollowsALink)
{
    TempFolder folder;
    WriteWholeFile(folder / "outside.txt", "keep me");
    WriteWholeFile(folder / "session.rec", "an earlier session");
    std::filesystem::create_symlink(folder / "outside.txt", folder / "link.rec");
    const auto refused = [](const std::string& Path, TFileMode Mode) -> std::string {
        try {
            TFileStream writer(Path, Mode);
            return "opened";
        } catch (const EFOpenError& e) {
            return e.what();
        }
    };
    EXPECT_EQ(refused(folder / "session.rec", TFileMode::CreateNew),
              "Cannot create file \"" + (folder / "session.rec") + "\". File exists");
    EXPECT_EQ(ReadWholeFile(folder / "session.rec"), "an earlier session");
    // Each write mode is tried on the link, and none may open it.
    for (const TFileMode mode : {TFileMode::Create, TFileMode::CreateNew, TFileMode::Update})
        EXPECT_NE(refused(folder / "link.rec", mode), "opened") << static_cast<int>(mode);
    EXPECT_EQ(refused(folder / "link.rec", TFileMode::Create),
              "Cannot create file \"" + (folder / "link.rec") + "\". It is a symbolic link, which is never written through");
    EXPECT_EQ(ReadWholeFile(folder / "outside.txt"), "keep me");
    // CreateNew succeeds when the name is free.
    EXPECT_EQ(refused(folder / "new.rec", TFileMode::CreateNew), "opened");
}
