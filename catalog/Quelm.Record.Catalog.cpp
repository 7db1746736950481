/*
 * Loads and stores five configuration blocks in a record catalog file, next to its entries.
 * CreateCatalog adds one entry per block and writes each block from memory. Check reads every
 * block under the write lock, puts any block whose Size differs from its type's BlockSize to the
 * host without holding the lock, and then stores the settled blocks. Getters copy a block under
 * FSync's read guard. Setters assign under the write guard, then write the block if its entry
 * exists.
 */
#include "Quelm.Record.Catalog.h"

#include "Diagnostics.Log.h"

#include <algorithm>

namespace {

constexpr const char* Caption = "This recording format is no longer supported by QuelmLite";

// A block that may be replaced by the configured settings asks Yes (replace), No (keep), Cancel (stop);
// the drone sensors, which have no configured replacement here, ask Yes (keep) or No (stop, the default).
TMessageQuestion Question(const char* Text, bool MayReplace)
{
    if (MayReplace)
        return {Caption, Text, TMessageButtons::YesNoCancel, TMessageIcon::Warning, TMessageAnswer::Yes};
    return {Caption, Text, TMessageButtons::YesNo, TMessageIcon::Warning, TMessageAnswer::No};
}

} // namespace

TQuelmRecordCatalogFile::TQuelmRecordCatalogFile(const std::string& FileName, bool ReadOnly)
    : TVeltRecordCatalogFile(FileName, ReadOnly)
{
}

// Takes no lock itself. CreateCatalog calls it under a read guard; Set calls it after releasing
// its write guard.
template <class TBlock>
void TQuelmRecordCatalogFile::WriteStoredBlock(const TGUID& ID, const TBlock& Block)
{
    TMemoryStream bytes;
    Block.Encode(bytes);
    WriteContent(ID, bytes.Bytes());
}

void TQuelmRecordCatalogFile::CreateCatalog(std::uint32_t EntryCount)
{
    // Five extra entries, one per block, so the caller's count stays free for its own entries.
    TVeltRecordCatalog::CreateCatalog(EntryCount + 5);
    const TReadGuard guard(*FSync);
    const auto add = [this](const TGUID& ID, const auto& Block) {
        // The entry's size is the type's full BlockSize, the value Check later compares against.
        AddEntry(ID, static_cast<std::uint32_t>(std::decay_t<decltype(Block)>::BlockSize));
        WriteStoredBlock(ID, Block);
    };
    add(QuelmInformationsID, FBlocks.QuelmInformations);
    add(QuelmDroneSensorsID, FBlocks.Sensors);
    add(QuelmDroneSpecificationsID, FBlocks.Specifications);
    add(QuelmDroneMediasID, FBlocks.Medias);
    add(QuelmDroneAlarmsID, FBlocks.Alarms);
}

template <class TBlock>
TBlock TQuelmRecordCatalogFile::ReadStoredBlock(const TGUID& ID)
{
    // A missing block reads as one of size 0; a short one as what it holds, the rest zero.
    const PCatalogEntryItem entry = FindEntry(ID);
    // The buffer is always BlockSize zeros. A 40-byte entry for a 64-byte block fills the first 40
    // bytes, and a 100-byte entry reads only 64.
    std::vector<std::uint8_t> bytes(TBlock::BlockSize, 0);
    if (entry) {
        const std::uint32_t held = std::min<std::uint32_t>(entry->Entry.Size, TBlock::BlockSize);
        ReadContent(*entry, std::span(bytes).first(held));
    }
    TMemoryStream stream(std::move(bytes));
    return TBlock::Decode(stream);
}

template <class TBlock>
HRESULT TQuelmRecordCatalogFile::Settle(TBlock& Block, const char* Text, const TConfigured<TBlock>& Configured)
{
    // A block whose Size equals its type's BlockSize is accepted without a question.
    if (Block.Size == TBlock::BlockSize)
        return S_OK;
    const bool mayReplace = static_cast<bool>(Configured);
    const TMessageQuestion question = Question(Text, mayReplace);
    // Without a host, the answer means "keep": No for a replaceable block, Yes otherwise, matching
    // each question's buttons.
    TMessageAnswer answer = mayReplace ? TMessageAnswer::No : TMessageAnswer::Yes;   // keep
    if (FHost)
        answer = FHost->Ask(question);
    else
        Trace(*this, TEventType::Warning, "%s: kept as read", Text);
    // The stop answer is Cancel for a replaceable block and No for one without a replacement.
    if (answer == (mayReplace ? TMessageAnswer::Cancel : TMessageAnswer::No))
        return E_NOTIMPL;
    // Only Yes on a replaceable block swaps in the configured block; any other non-stop answer
    // keeps the block as read.
    if (mayReplace && answer == TMessageAnswer::Yes)
        Block = Configured();
    return S_OK;
}

HRESULT TQuelmRecordCatalogFile::Check()
{
    const HRESULT checked = TVeltRecordCatalog::Check();
    if (Failed(checked))
        return checked;
    // The blocks are read under the lock; the questions are asked without it, since an answer takes as
    // long as the user likes; what was settled is stored under it again.
    TBlocks read;
    std::uint16_t mediaCount = 0;
    {
        // ReadStoredBlock locks nothing, so all five reads and MediaCount are taken under one
        // guard.
        const TWriteGuard guard(*FSync);
        read.QuelmInformations = ReadStoredBlock<TQuelmInformations>(QuelmInformationsID);
        read.Sensors = ReadStoredBlock<TQuelmDroneSensors>(QuelmDroneSensorsID);
        read.Specifications = ReadStoredBlock<TQuelmDroneSpecifications>(QuelmDroneSpecificationsID);
        read.Medias = ReadStoredBlock<TQuelmDroneMedias>(QuelmDroneMediasID);
        read.Alarms = ReadStoredBlock<TQuelmDroneAlarms>(QuelmDroneAlarmsID);
        mediaCount = FRecordInformation.MediaCount;
    }
    // On a stop, the blocks settled before it are taken and the others keep what they held.
    TBlocks settled = Get(FBlocks);
    // The target is only overwritten on success, so a stopped block keeps its earlier value.
    const auto settle = [&](auto& Target, auto& Block, const char* Text, auto Configured) {
        const HRESULT result = Settle(Block, Text, Configured);
        if (Succeeded(result))
            Target = Block;
        return result;
    };
    IRecordCatalogHost* host = FHost;
    // Without a host, this yields an empty function, so Settle offers only keep or stop.
    const auto configured = [host](auto Member) {
        return host ? std::function([host, Member] { return (host->*Member)(); }) : nullptr;
    };
    HRESULT result = settle(settled.QuelmInformations, read.QuelmInformations,
                            "Quelm Informations may be incorrect. Use default settings ?",
                            configured(&IRecordCatalogHost::ConfiguredQuelmInformations));
    if (Succeeded(result))
        result = settle(settled.Sensors, read.Sensors, "Sensors association may be incorrect. Continue ?",
                        TConfigured<TQuelmDroneSensors>());
    if (Succeeded(result))
        result = settle(settled.Specifications, read.Specifications, "Drone Specifications may be incorrect. use default ?",
                        configured(&IRecordCatalogHost::ConfiguredSpecifications));
    if (Succeeded(result)) {
        // A session without media needs no cameras of its own: the configured ones serve, unasked.
        if (read.Medias.Size == 0 && mediaCount == 0 && host)
            read.Medias = host->ConfiguredMedias();
        result = settle(settled.Medias, read.Medias, "Medias association may be incorrect. use default ?",
                        configured(&IRecordCatalogHost::ConfiguredMedias));
    }
    if (Succeeded(result))
        result = settle(settled.Alarms, read.Alarms, "Alarms association may be incorrect. Use default settings ?",
                        configured(&IRecordCatalogHost::ConfiguredAlarms));
    {
        const TWriteGuard guard(*FSync);
        // This is written even after a stop, so blocks settled before it are kept.
        FBlocks = settled;
    }
    // Any success code, S_FALSE included, becomes S_OK.
    return Succeeded(result) ? S_OK : result;
}

template <class TBlock>
TBlock TQuelmRecordCatalogFile::Get(const TBlock& Field)
{
    const TReadGuard guard(*FSync);
    return Field;
}

template <class TBlock>
void TQuelmRecordCatalogFile::Set(TBlock& Field, const TGUID& ID, const TBlock& Value)
{
    {
        const TWriteGuard guard(*FSync);
        Field = Value;
    }
    // With no entry yet, the value is kept in memory only, and CreateCatalog writes it later.
    if (FindEntry(ID))
        WriteStoredBlock(ID, Value);
}

TQuelmInformations TQuelmRecordCatalogFile::GetQuelmInformations() { return Get(FBlocks.QuelmInformations); }
TQuelmDroneSensors TQuelmRecordCatalogFile::GetSensors() { return Get(FBlocks.Sensors); }
TQuelmDroneSpecifications TQuelmRecordCatalogFile::GetSpecifications() { return Get(FBlocks.Specifications); }
TQuelmDroneMedias TQuelmRecordCatalogFile::GetMedias() { return Get(FBlocks.Medias); }
TQuelmDroneAlarms TQuelmRecordCatalogFile::GetAlarms() { return Get(FBlocks.Alarms); }

void TQuelmRecordCatalogFile::SetQuelmInformations(const TQuelmInformations& Value) { Set(FBlocks.QuelmInformations, QuelmInformationsID, Value); }
void TQuelmRecordCatalogFile::SetSensors(const TQuelmDroneSensors& Value) { Set(FBlocks.Sensors, QuelmDroneSensorsID, Value); }
void TQuelmRecordCatalogFile::SetSpecifications(const TQuelmDroneSpecifications& Value) { Set(FBlocks.Specifications, QuelmDroneSpecificationsID, Value); }
void TQuelmRecordCatalogFile::SetMedias(const TQuelmDroneMedias& Value) { Set(FBlocks.Medias, QuelmDroneMediasID, Value); }
void TQuelmRecordCatalogFile::SetAlarms(const TQuelmDroneAlarms& Value) { Set(FBlocks.Alarms, QuelmDroneAlarmsID, Value); }
