#pragma once
// The application's record catalog: the record catalog file with the configuration blocks of the session.
// Loading checks each block's size, and a block of another layout or a missing one is put to the user, who
// may take the configured settings instead, keep the block as read, or give up on the file.

#include "Quelm.Record.Settings.h"
#include "System.Dialogs.h"
#include "Velt.Record.Catalog.h"

#include <functional>

// What the load check needs of the application: the user's answers and the configured settings.
class IRecordCatalogHost : public IMessageBoxes {
public:
    virtual TQuelmInformations ConfiguredQuelmInformations() = 0;
    virtual TQuelmDroneSpecifications ConfiguredSpecifications() = 0;
    virtual TQuelmDroneMedias ConfiguredMedias() = 0;
    virtual TQuelmDroneAlarms ConfiguredAlarms() = 0;
};

class TQuelmRecordCatalogFile : public TVeltRecordCatalogFile {
public:
    // The five blocks start empty with their sizes set.
    TQuelmRecordCatalogFile(const std::string& FileName, bool ReadOnly);

    // The record catalog's entries, then the five configuration blocks, in this order.
    void CreateCatalog(std::uint32_t EntryCount) override;
    // After the record catalog's check, each block is read and its size checked. Without a host every
    // question is answered by keeping the block as read, with a warning in the log.
    HRESULT Check() override;
    void SetHost(IRecordCatalogHost* Host) noexcept { FHost = Host; }

    TQuelmInformations GetQuelmInformations();
    TQuelmDroneSensors GetSensors();
    TQuelmDroneSpecifications GetSpecifications();
    TQuelmDroneMedias GetMedias();
    TQuelmDroneAlarms GetAlarms();
    // Each stores the block and, once the catalog is created, writes it.
    void SetQuelmInformations(const TQuelmInformations& Value);
    void SetSensors(const TQuelmDroneSensors& Value);
    void SetSpecifications(const TQuelmDroneSpecifications& Value);
    void SetMedias(const TQuelmDroneMedias& Value);
    void SetAlarms(const TQuelmDroneAlarms& Value);

private:
    struct TBlocks {
        TQuelmInformations QuelmInformations;
        TQuelmDroneSensors Sensors;
        TQuelmDroneSpecifications Specifications;
        TQuelmDroneMedias Medias;
        TQuelmDroneAlarms Alarms;
    };
    template <class TBlock>
    TBlock ReadStoredBlock(const TGUID& ID);
    template <class TBlock>
    void WriteStoredBlock(const TGUID& ID, const TBlock& Block);
    template <class TBlock>
    void Set(TBlock& Field, const TGUID& ID, const TBlock& Value);
    template <class TBlock>
    TBlock Get(const TBlock& Field);
    template <class TBlock>
    using TConfigured = std::function<TBlock()>;   // empty: the block has no configured replacement
    // A block whose size is not its own is put to the user. S_OK to go on, E_NOTIMPL when the user stops.
    template <class TBlock>
    HRESULT Settle(TBlock& Block, const char* Text, const TConfigured<TBlock>& Configured);

    TBlocks FBlocks;
    IRecordCatalogHost* FHost = nullptr;
};
