#pragma once
// The record catalog: the file (extension "rec") that describes one recorded session. It holds who
// recorded what and when, one information block per media file and per sensor recording of the session,
// and is the typed catalog that the configuration blocks of the application's catalog join.

#include "System.Catalog.h"
#include "System.Time.h"
#include "Velt.OpticalFormat.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr TGUID RecordCatalogType{0x9568B731, 0x0FC8, 0x4D67, {0x80, 0xC1, 0x9A, 0x3D, 0xAF, 0x43, 0x81, 0x02}};
constexpr std::uint32_t RecordCatalogVersion = 4, RecordCatalogCompatibleVersion = 3;
constexpr TGUID RecordInformationID{0xADEE5152, 0x1DD7, 0x4921, {0x83, 0x25, 0x98, 0xBB, 0x25, 0x19, 0x37, 0x29}};
constexpr TGUID MediaInformationsID{0xDE163C7B, 0x423C, 0x4E99, {0x8D, 0x1A, 0x12, 0x8E, 0x5F, 0x8F, 0x44, 0x38}};
constexpr TGUID SensorInformationsID{0xD3D6139C, 0xD020, 0x4040, {0x80, 0x47, 0x52, 0xA2, 0x18, 0x34, 0xBF, 0x23}};

constexpr TSystemTime NoSystemTime{0, 0, 0, 0, 0, 0, 0, 0};

struct TLocation {
    double Longitude = 0;   // degrees
    double Latitude = 0;    // degrees
    float Altitude = 0;     // metres
    float Heading = 0;      // degrees
    friend bool operator==(const TLocation&, const TLocation&) = default;
};

enum TVeltRecordOption : std::uint8_t { roReserved = 0 };
enum TVeltMediaOption : std::uint8_t { moVirtualCamera = 0 };
enum TVeltSensorOption : std::uint8_t { soReserved = 0 };
enum TVeltMediaType : std::uint8_t { mtVideo = 0, mtAudio = 1 };
// Sets of the enumerations above: bit n is the value n.
using TVeltRecordOptions = std::uint8_t;
using TVeltMediaOptions = std::uint8_t;
using TVeltSensorOptions = std::uint8_t;
using TVeltMediaTypes = std::uint8_t;

// The image sensor's optical format, in inches.
enum TImageSensorType : std::uint8_t { istCCD = 0, istCMOS = 1 };
enum TVideoFormat : std::uint8_t { vfNTSC = 0, vfPAL = 1, vfSECAM = 2 };
enum TAudioFormat : std::uint8_t { afMono, afStereo, afQuad, afSurround, af51, af71, af51Surround, af71Surround };

struct TVeltRecordInformation {
    static constexpr int Size = 576;
    std::string Author, Drone, Title;   // at most 64 characters each are stored
    std::string Description;            // at most 255
    std::string Recorder;               // at most 64
    TSystemTime Time = NoSystemTime;    // UTC start of the recording
    TLocation Location;                 // the drone's home
    std::uint16_t MediaCount = 0, SensorCount = 0, ControllerCount = 0, ActuatorCount = 0;
    TVeltRecordOptions Options = 0;

    void Encode(TStream& S) const;
    static TVeltRecordInformation Decode(TStream& S);
    friend bool operator==(const TVeltRecordInformation&, const TVeltRecordInformation&) = default;
};

struct TResolution {
    std::int32_t Width = 0, Height = 0;   // pixels
    friend bool operator==(const TResolution&, const TResolution&) = default;
};

struct TVeltVideoInformation {
    float AspectRatio = 0, OverScan = 0, Focal = 0;
    TOpticalFormat OpticalFormat = ofUnknown;
    TImageSensorType SensorType = istCCD;
    TVideoFormat VideoFormat = vfNTSC;
    TResolution Resolution;
    friend bool operator==(const TVeltVideoInformation&, const TVeltVideoInformation&) = default;
};

struct TVeltAudioInformation {
    TAudioFormat AudioFormat = afMono;
    friend bool operator==(const TVeltAudioInformation&, const TVeltAudioInformation&) = default;
};

// File names are relative to the folder of the record catalog, with '/' here and '\' in the file, as the
// sessions recorded on Windows have them; either separator is read.
struct TVeltMediaInformation {
    static constexpr int Size = 648;
    std::string FileName;    // at most 259 UTF-16 units are stored
    std::string MediaName;   // at most 64 characters
    TGUID MediaID;
    TVeltMediaOptions Options = 0;
    TSystemTime StartTime = NoSystemTime;   // UTC of the first frame; year 0: unknown
    TVeltMediaTypes MediaTypes = 0;
    TVeltVideoInformation Video;
    TVeltAudioInformation Audio;

    void Encode(TStream& S) const;
    static TVeltMediaInformation Decode(TStream& S);
    friend bool operator==(const TVeltMediaInformation&, const TVeltMediaInformation&) = default;
};

struct TVeltSensorInformation {
    static constexpr int Size = 602;
    std::string FileName;     // the sensor recording
    std::string SensorName;   // at most 64 characters
    TGUID SensorID;
    TVeltSensorOptions Options = 0;

    void Encode(TStream& S) const;
    static TVeltSensorInformation Decode(TStream& S);
    friend bool operator==(const TVeltSensorInformation&, const TVeltSensorInformation&) = default;
};

using TVeltMediaInformations = std::vector<TVeltMediaInformation>;
using TVeltSensorInformations = std::vector<TVeltSensorInformation>;

// Where a file named in a catalog lies: in the catalog's folder or below it. Nothing for an absolute name
// or one that climbs out of the folder: a catalog from elsewhere never points playback at other files.
std::optional<std::string> SessionFilePath(const std::string& CatalogFileName, const std::string& StoredName);

class TVeltRecordCatalog : public TCustomVeltCatalog {
public:
    // One stream for the table and the blocks; not owned.
    explicit TVeltRecordCatalog(TStream& Catalog);

    // The table, the record information, then the media and sensor informations when there are any;
    // EntryCount is the number of entries a descendant adds after them. The counts written are those of
    // the arrays.
    void CreateCatalog(std::uint32_t EntryCount) override;
    // After the typed check: the record information, then the media and sensor informations, whose sizes
    // must match the counts (warning, E_FAIL).
    HRESULT Check() override;

    TVeltRecordInformation GetRecordInformation();
    // Sizes the arrays from its counts (new items empty, kept items kept) and, once the catalog is
    // created, rewrites the block. Once created, the stored counts stay those of the blocks.
    void SetRecordInformation(const TVeltRecordInformation& Value);
    // The catalog's own arrays, not copies: the recorder fills the items in place before creating it.
    TVeltMediaInformations& MediaInformations() noexcept { return FMediaInformations; }
    TVeltSensorInformations& SensorInformations() noexcept { return FSensorInformations; }
    // Once created, the items the block holds are rewritten: missing ones empty, extra ones left out.
    void SetMediaInformations(TVeltMediaInformations Value);
    void SetSensorInformations(TVeltSensorInformations Value);
    // The media's start time when known, else the record's, else all zero.
    TSystemTime GetMediaStartTime(int MediaIndex);

protected:
    PCatalogEntryItem FRecordInformationEntry = nullptr;
    PCatalogEntryItem FMediaInformationsEntry = nullptr;
    PCatalogEntryItem FSensorInformationsEntry = nullptr;
    TVeltRecordInformation FRecordInformation;
    TVeltMediaInformations FMediaInformations;
    TVeltSensorInformations FSensorInformations;

private:
    void WriteRecordInformation();
    template <class TItem>
    void WriteItems(PCatalogEntryItem Entry, const std::vector<TItem>& Items);
    template <class TItem>
    HRESULT LoadItems(const TGUID& ID, std::uint16_t& Count, std::vector<TItem>& Items, const char* Warning);
};

class TVeltRecordCatalogFile : public TVeltRecordCatalog {
public:
    // ReadOnly: opened for reading, shared with other readers. Otherwise an existing file is opened for
    // update, a missing one created, and the file is this writer's alone. EFOpenError naming the file.
    TVeltRecordCatalogFile(const std::string& FileName, bool ReadOnly);
    const std::string& FileName() const noexcept { return FStream->FileName(); }
    TFileStream& Stream() const noexcept { return *FStream; }

private:
    TVeltRecordCatalogFile(std::unique_ptr<TFileStream> Stream);
    std::unique_ptr<TFileStream> FStream;
};
