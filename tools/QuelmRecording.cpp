// quelmlite-recording: what a recording holds, and its readings.
//
//   quelmlite-recording info PATH
//   quelmlite-recording export PATH [--format json|csv]
//
// PATH is a sensor recording's catalog file (its samples are in PATH + ".dat"), or for info also a
// session's record catalog (".rec"), shown with its media, its data sets and the settings it was recorded
// with. A damaged recording exports what is whole, then ends with exit status 2 and one line naming the
// file and what is wrong.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "Quelm.Record.Catalog.h"
#include "ToolCommandLine.h"
#include "Velt.Sensor.Names.h"
#include "Velt.Sensor.Persistent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace {

// A year of 0 marks a time that was never set and is shown as "-"; any other time is written as
// UTC with milliseconds.
std::string SystemTimeText(const TSystemTime& T)
{
    if (T.wYear == 0)
        return "-";
    // 96 bytes holds even the widest values the seven unsigned fields can take.
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", T.wYear, T.wMonth, T.wDay, T.wHour, T.wMinute, T.wSecond,
                  T.wMilliseconds);
    return text;
}

// Converts a time stamp to calendar time, then formats it as SystemTimeText does.
std::string TimeText(TTimeStamp Stamp)
{
    return SystemTimeText(TimeStampToSystemTime(Stamp));
}

// A property key as its format GUID's text, a slash and the decimal property id.
std::string KeyText(const TPropertyKey& Key)
{
    return Key.fmtid.ToString() + "/" + std::to_string(Key.pid);
}

// A recording that was not closed (its recorder killed, its disk full) is read as far as it is whole: said on
// standard error, so that an export stays a clean list of readings.
void SayRecovery(const TRecordingRecovery& Recovery, TTimeStamp Start)
{
    // The two counts are reported even for a closed recording; only the recovered-until line needs
    // an unclosed one.
    if (Recovery.DroppedIndexRecords != 0)
        std::cerr << "warning: " << Recovery.DroppedIndexRecords
                  << " index records are not whole, or name readings the files do not hold, and were left out\n";
    if (Recovery.MissingSamples != 0)
        std::cerr << "warning: the sample data file was cut short: its last " << Recovery.MissingSamples
                  << " readings are missing; what it holds is played\n";
    if (Recovery.Closed)
        return;
    char seconds[32];
    // RecoveredUntil counts 100 ns units from the start, so 25,000,000 is printed as "2.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(Recovery.RecoveredUntil) / 1e7);
    std::cerr << "warning: the recording was not closed; it was recovered up to its last reading, at "
              << TimeText(Start + static_cast<TTimeStamp>(Recovery.RecoveredUntil)) << " (" << seconds << " s after its start)\n";
}

// Empty and null become JSON null, and arrays are converted element by element. Unsigned base
// types go through AsUInt64, the floating, currency and date types through AsDouble, and any other
// type through AsInt64.
nlohmann::json ValueJson(const TVariant& V)
{
    if (V.IsEmpty() || V.IsNull())
        return nullptr;
    if (V.IsArray()) {
        nlohmann::json a = nlohmann::json::array();
        for (const TVariant& e : V.Elements())
            a.push_back(ValueJson(e));
        return a;
    }
    switch (V.BaseType()) {
    case varBoolean: return V.AsBoolean();
    case varOleStr:
    case varString:
    case varUString: return V.AsString();
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: return V.AsDouble();
    case varUInt64:
    case varLongWord:
    case varWord:
    case varByte: return V.AsUInt64();
    default: return V.AsInt64();
    }
}

// The type of the typed catalog in a file, or nothing when it has none.
std::optional<TGUID> CatalogTypeOf(const std::string& Path)
{
    // Reads only the catalog's information entry. The first 16 bytes of its content are the type
    // GUID, so a shorter entry, or none, gives nothing.
    TFileStream stream(Path, TFileMode::Read);
    TCatalog catalog(stream, stream);
    catalog.OpenCatalog(0);
    catalog.LoadCatalog();
    const PCatalogEntryItem information = catalog.FindEntry(CatalogInformationID);
    if (!information || information->Entry.Size < 16)
        return std::nullopt;
    std::array<std::uint8_t, 16> type{};
    catalog.ReadContent(*information, type);
    return TGUID::FromBytes(type);
}

// A program has no one to ask: each block of another layout is kept as read, and said so.
class TKeepAsRead final : public IRecordCatalogHost {
public:
    // Every question is printed as a warning. A Yes/No/Cancel question is answered No and any
    // other Yes, so the block is kept as read without stopping.
    TMessageAnswer Ask(const TMessageQuestion& Question) override
    {
        std::cerr << "warning: " << Question.Text << " (kept as recorded)\n";
        return Question.Buttons == TMessageButtons::YesNoCancel ? TMessageAnswer::No : TMessageAnswer::Yes;
    }
    // No station configuration exists here; each of these returns a default-built value.
    TQuelmInformations ConfiguredQuelmInformations() override { return {}; }
    TQuelmDroneSpecifications ConfiguredSpecifications() override { return {}; }
    TQuelmDroneMedias ConfiguredMedias() override { return {}; }
    TQuelmDroneAlarms ConfiguredAlarms() override { return {}; }
};

// %g gives the shortest form, so 1500.0 prints as "1500" and 0.5 as "0.5".
std::string FloatText(double Value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", Value);
    return text;
}

// Bit i names Names[i], and bits beyond the list are ignored. For example, Bits 5 with the gauge
// names gives "speedometer, voltmeter", and 0 gives "none".
template <class TNames>
std::string SetText(std::uint32_t Bits, const TNames& Names)
{
    std::string text;
    for (size_t i = 0; i < std::size(Names); ++i)
        if (Bits & (1u << i))
            text += (text.empty() ? "" : ", ") + std::string(Names[i]);
    return text.empty() ? "none" : text;
}

// Where a named file lies, and whether it is there.
std::string FileText(const std::string& Catalog, const std::string& Stored)
{
    // A stored name that SessionFilePath does not resolve is reported and never opened.
    const auto path = SessionFilePath(Catalog, Stored);
    if (!path)
        return Stored + " (outside the session's folder: not opened)";
    return Stored + (std::filesystem::exists(*path) ? "" : " (missing)");
}

// What a data set's recording holds, in a few words.
std::string SensorFileSummary(const std::string& Catalog, const std::string& Stored)
{
    // Gives nothing when the file cannot be found, since FileText already says so. The summary is
    // appended right after that text, so it starts with a comma.
    const auto path = SessionFilePath(Catalog, Stored);
    if (!path || !std::filesystem::exists(*path))
        return "";
    try {
        auto recording = TSensorCatalog::Open(*path);
        recording->OpenCatalog(0);
        if (Failed(recording->LoadCatalog()) || Failed(recording->LoadRecording()))
            return ", not a sensor recording this program reads";
        const TSensorProperties& p = recording->Properties();
        // The count of changes comes from the recording's announced PSamplesCount.
        return ", " + std::to_string(recording->DataTypes().size()) + " data types, " + std::to_string(p.PSamplesCount) + " changes";
    } catch (const std::exception& e) {
        return std::string(", unreadable: ") + e.what();
    }
}

void ShowSettings(TQuelmRecordCatalogFile& Catalog)
{
    // Each list is in bit or value order, as SetText and the drone-type lookup index it.
    static constexpr const char* Instruments[] = {
        "FLIR", "water line", "velocity vector", "guidance marker", "pitch ladder", "warning", "compass", "speed indicator",
        "indicated air speed", "ground speed", "altimeter", "radar altimeter", "variometer", "camera space", "compass info",
        "GPS info", "operating mode info", "flight mode info", "line of sight"};
    static constexpr const char* Gauges[] = {"speedometer", "amperemeter", "voltmeter", "fuel", "tachometer"};
    static constexpr const char* DroneTypes[] = {"undefined", "rover", "boat", "submarine", "aircraft", "rocket", "airplane",
                                                 "helicopter", "multicopter"};
    static constexpr const char* MediaTypes[] = {"video", "audio"};
    const TQuelmInformations display = Catalog.GetQuelmInformations();
    std::cout << "Display: ";
    if (display.QuelmType == otDigital) {
        char colour[16];
        // The colour's low byte is printed first, so a value of 0x0000FF shows as #FF0000.
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", display.Digital.Color & 0xFF, (display.Digital.Color >> 8) & 0xFF,
                      (display.Digital.Color >> 16) & 0xFF);
        std::cout << "digital, opacity " << FloatText(display.Digital.Alpha) << ", colour " << colour << ", instruments: "
                  << SetText(display.Digital.Instruments, Instruments) << "\n";
    } else if (display.QuelmType == otAnalog) {
        std::cout << "analog, gauges: " << SetText(display.Analog.Gauges, Gauges) << "\n";
    } else {
        std::cout << "none\n";
    }
    std::cout << "Motion between readings: " << (display.IMUEnabled ? "extrapolated" : "not extrapolated") << "\n";

    TQuelmDroneSensors roles = Catalog.GetSensors();
    int served = 0;
    // A role counts as served when its provider is set.
    for (const TSensorInformation* role : roles.Roles())
        served += role->Provider.IsEmpty() ? 0 : 1;
    std::cout << "Sensor roles served: " << served << " of " << roles.Roles().size() << "\n";

    const TQuelmDroneSpecifications drone = Catalog.GetSpecifications();
    // A drone type past the end of the names is shown as "unknown".
    std::cout << "Drone: " << (drone.DroneType < std::size(DroneTypes) ? DroneTypes[drone.DroneType] : "unknown")
              << ", ceiling " << FloatText(drone.AbsoluteCeiling) << " m, stall " << FloatText(drone.StallAirSpeed)
              << " m/s, maximum " << FloatText(drone.MaxAirSpeed) << " m/s\n";
    const TQuelmDroneMedias cameras = Catalog.GetMedias();
    // The pilot's and the copilot's cameras are printed with the same layout.
    for (const auto& [name, camera] : {std::pair{"Pilot camera", cameras.PilotCamera}, std::pair{"Copilot camera", cameras.CopilotCamera}})
        std::cout << name << ": " << camera.ID.ToString() << " (" << SetText(camera.MediaTypes, MediaTypes) << "), focal "
                  << FloatText(camera.Focal) << ", overscan " << FloatText(camera.OverScan) << "\n";
    const TQuelmDroneAlarms alarms = Catalog.GetAlarms();
    std::cout << "Alarms: minimum speed " << FloatText(alarms.MinSpeed) << " m/s, minimum altitude " << FloatText(alarms.MinAltitude)
              << " m, reaction time " << FloatText(alarms.ReactionTime) << " s, low altitude " << FloatText(alarms.LowAltitude)
              << " m, low fuel " << FloatText(alarms.LowFuel) << " %\n";
}

int SessionInfo(const std::string& Path)
{
    // The host is set before LoadCatalog so that any layout question raised while loading goes to
    // TKeepAsRead.
    TQuelmRecordCatalogFile catalog(Path, true);
    TKeepAsRead host;
    catalog.SetHost(&host);
    catalog.OpenCatalog(0);
    const HRESULT loaded = catalog.LoadCatalog();
    // E_FAIL is checked before the general failure test so that it gets its own message.
    if (loaded == E_FAIL)
        throw Exception("the media or sensor informations do not match their counts");
    if (Failed(loaded))
        throw Exception("not a record catalog of a version this program reads");
    const TVeltRecordInformation r = catalog.GetRecordInformation();
    std::cout << "Title: " << r.Title << "\n"
              << "Author: " << r.Author << "\n"
              << "Drone name: " << r.Drone << "\n"
              << "Description: " << r.Description << "\n"
              << "Recorder: " << r.Recorder << "\n"
              << "Start: " << SystemTimeText(r.Time) << "\n"
              << "Home: latitude " << FloatText(r.Location.Latitude) << ", longitude " << FloatText(r.Location.Longitude)
              << ", altitude " << FloatText(r.Location.Altitude) << " m, heading " << FloatText(r.Location.Heading) << "\n";
    std::cout << "Media: " << catalog.MediaInformations().size() << "\n";
    // Each media file is listed with whether it exists and when it starts.
    for (size_t i = 0; i < catalog.MediaInformations().size(); ++i) {
        const TVeltMediaInformation& m = catalog.MediaInformations()[i];
        std::cout << "  #" << i << " " << m.MediaName << ": " << FileText(Path, m.FileName) << ", "
                  << m.Video.Resolution.Width << "x" << m.Video.Resolution.Height << ", starts "
                  << SystemTimeText(catalog.GetMediaStartTime(static_cast<int>(i))) << "\n";
    }
    std::cout << "Data sets: " << catalog.SensorInformations().size() << "\n";
    for (size_t i = 0; i < catalog.SensorInformations().size(); ++i) {
        const TVeltSensorInformation& d = catalog.SensorInformations()[i];
        std::cout << "  #" << i << " " << d.SensorName << ": " << FileText(Path, d.FileName)
                  << SensorFileSummary(Path, d.FileName) << "\n";
    }
    ShowSettings(catalog);
    return 0;
}

int Info(const std::string& Path)
{
    // A record catalog goes to SessionInfo; anything else is read as a sensor recording.
    if (CatalogTypeOf(Path) == RecordCatalogType)
        return SessionInfo(Path);
    auto catalog = TSensorCatalog::Open(Path);
    catalog->OpenCatalog(0);
    const HRESULT checked = catalog->LoadCatalog();
    if (Failed(checked))
        throw Exception("not a sensor recording of a version this program reads");
    // Loading the samples fills the recovery data, which is reported next, before the properties.
    catalog->LoadRecording();
    const TSensorProperties& p = catalog->Properties();
    // A start time that is not a date gives 0 as the base for the recovered-until time.
    SayRecovery(catalog->Recovery(), StoredTimeStamp(p.StartTime).value_or(0));
    std::cout << "Name: " << p.Name << "\n"
              << "Category: " << p.SensorCategory.ToString() << "\n"
              << "Type: " << p.SensorType.ToString() << "\n"
              << "Sensor: " << p.SensorID.ToString() << "\n"
              << "Provider: " << p.ProviderID.ToString() << "\n"
              << "Start: " << SystemTimeText(p.StartTime) << "\n"
              << "End: " << SystemTimeText(p.EndTime) << (p.EndTime.wYear == 0 ? " (never stopped)" : "") << "\n"
              << "Report interval: " << p.ReportInterval << " ms\n"
              << "Snapshot interval: " << p.ISamplesInterval / 10000 << " ms\n";
    const TRecordingRecovery& recovery = catalog->Recovery();
    const auto start = StoredTimeStamp(p.StartTime), end = StoredTimeStamp(p.EndTime);
    // Both times known gives their difference. A set time that is not a date gives "unknown". With
    // no end time but some snapshots, the last recovered reading stands in; with no snapshots no
    // duration is printed.
    if (start && end)
        std::cout << "Duration: " << (*end - *start) / 10000 << " ms\n";
    else if ((p.StartTime.wYear != 0 && !start) || (p.EndTime.wYear != 0 && !end))
        std::cout << "Duration: unknown (the start or end time is not a date)\n";
    else if (!catalog->ISamples().empty())
        std::cout << "Duration: " << recovery.RecoveredUntil / 10000 << " ms, to the last reading recovered\n";
    // Each snapshot is indexed when written and again when it ends: its last record counts its changes.
    std::map<std::uint32_t, std::uint32_t> snapshots;
    // Keyed by data position, so a later record for the same snapshot overwrites the earlier one.
    // For example, records at position 40 with counts 0 and then 12 leave 12.
    for (const TSensorISample& r : catalog->ISamples())
        snapshots[r.DataPosition] = r.PSampleCount;
    std::uint64_t changes = 0;
    for (const auto& [position, count] : snapshots)
        changes += count;
    // Prints the distinct snapshots next to the index records read and the count the catalog
    // announces, so a gap between them shows.
    std::cout << "Snapshots: " << snapshots.size() << " (" << catalog->ISamples().size() << " index records, " << p.ISamplesCount
              << " announced)\n"
              << "Changes: " << changes
              << (recovery.RecoveredSamples != 0 ? " (" + std::to_string(recovery.RecoveredSamples) + " recovered)" : "") << "\n"
              << "Data types: " << catalog->DataTypes().size() << "\n";
    for (size_t i = 0; i < catalog->DataTypes().size(); ++i) {
        const TSensorDataType& t = catalog->DataTypes()[i];
        std::string keys = KeyText(t.PropertyKey);
        // The subkey's text is added only when the type has one.
        if (t.PropertySubKey != NullPropertyKey)
            keys += " " + KeyText(t.PropertySubKey);
        std::cout << "  #" << i << " " << DataTypeName(t.PropertyKey, t.PropertySubKey) << " (" << keys << ", VARTYPE " << t.VarType
                  << ")\n";
    }
    return 0;
}

// Prints every reading the recording sets, in time order.
class TExportSensor final : public TCustomSensor {
public:
    TExportSensor(TSensorDataSet& DataSet, bool Csv) : TCustomSensor(DataSet), FCsv(Csv) {}
    // The CSV header, once: before the first row, or alone for a recording without readings.
    void Header()
    {
        // exchange returns the old flag and sets it, so the header is printed at most once, and
        // never for JSON.
        if (FCsv && !std::exchange(FHeaderWritten, true))
            std::cout << "time,key,subkey,value\n";
    }
    void DataChanged(TSensorData& Data) override
    {
        // The base class handles the change first; the printing below only reads Data.
        TCustomSensor::DataChanged(Data);
        if (Data.FPropertyKey.fmtid == SensorFamilyTransaction)
            return;   // the transaction markers carry no value
        Header();
        const std::string key = KeyText(Data.FPropertyKey);
        const std::string subKey = Data.FPropertySubKey == NullPropertyKey ? "" : KeyText(Data.FPropertySubKey);
        const nlohmann::json value = ValueJson(Data.Value);
        if (FCsv) {
            // Each value is written as JSON text, so strings appear quoted and escaped in the
            // value column.
            std::cout << TimeText(Data.TimeStamp) << "," << key << "," << subKey << ","
                      << (value.is_string() ? nlohmann::json(value.get<std::string>()).dump() : value.dump()) << "\n";
        } else {
            // ordered_json keeps time, key, subkey and value in that order in each line; the
            // subkey is left out when there is none.
            nlohmann::ordered_json line;
            line["time"] = TimeText(Data.TimeStamp);
            line["key"] = key;
            if (!subKey.empty())
                line["subkey"] = subKey;
            line["value"] = value;
            std::cout << line.dump() << "\n";
        }
    }

private:
    bool FCsv;
    bool FHeaderWritten = false;
};

int Export(const std::string& Path, bool Csv)
{
    TPersistentSensorDataSet player;
    // The sensor is attached to the player before playback starts, so it receives the first
    // reading.
    TExportSensor& sensor = MakeSensor<TExportSensor>(player, Csv);
    // Nothing is written for a recording that cannot be played: a file holding only a header would pass
    // for an empty recording.
    const HRESULT started = player.StartPlayback(Path);
    // E_INVALIDARG means the recording has no snapshot to start from; any other failure is
    // reported as an unreadable version.
    if (Failed(started))
        throw Exception(started == E_INVALIDARG ? "no snapshot to start from" : "not a sensor recording of a version this program reads");
    // Called here as well as in DataChanged, so a CSV export of a recording without readings still
    // prints its header.
    sensor.Header();
    SayRecovery(player.PlaybackRecovery(), player.PlaybackStartTime());
    // Forward play takes every change and every snapshot in the order recorded: each change once.
    player.Play(std::numeric_limits<std::int64_t>::max());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    TToolCommandLine cli("quelmlite-recording",
                         "Shows what a sensor recording or a session's record catalog (.rec) holds, or writes the readings of a\n"
                         "sensor recording with their time stamps, one per line.");
    cli.require_subcommand(0, 1);   // none at all is said by the callback below, more plainly than CLI11 says it
    std::string path;
    bool csv = false;
    // An empty PATH, as from an empty quoted argument, is rejected with this text.
    const auto needsPath = [](const std::string& Text) { return Text.empty() ? std::string("needs a path") : std::string(); };
    CLI::App* info = cli.add_subcommand("info", "Shows what a sensor recording or a session's record catalog (.rec) holds");
    info->add_option("PATH", path, "a sensor recording's catalog (its samples are in PATH.dat), or a session's .rec")
        ->required()
        ->check(needsPath)
        ->type_name("");
    CLI::App* exportCommand = cli.add_subcommand("export", "Writes a sensor recording's readings with their time stamps, one per line");
    exportCommand->add_option("PATH", path, "a sensor recording's catalog (its samples are in PATH.dat)")
        ->required()
        ->check(needsPath)
        ->type_name("");
    // Maps --format json to false and csv to true in csv; without the option csv stays false.
    AddChoice(*exportCommand, "--format", csv, {{"json", false}, {"csv", true}}, "json, one object per line (default), or csv")
        ->type_name("FORMAT");
    cli.callback([&cli] {
        if (cli.get_subcommands().empty())
            throw CLI::ValidationError("give info PATH or export PATH");
    });
    if (const std::optional<int> status = cli.Parse(argc, argv))
        return *status;
    TDiagnosticLog::Instance().OutputThreshold = 2;
    std::error_code ec;
    // A folder is refused with exit status 2 before any file is opened.
    if (std::filesystem::is_directory(path, ec)) {
        std::cerr << path << ": a folder: give one of its recordings (ROLE.sensor) or a session's .rec\n";
        return 2;
    }
    // For example, "x.sensor.dat" given while "x.sensor" exists is refused with a pointer to
    // "x.sensor".
    if (path.size() > 4 && path.ends_with(".dat") && std::filesystem::exists(path.substr(0, path.size() - 4), ec)) {
        std::cerr << path << ": the sample data of a recording: give its catalog, " << path.substr(0, path.size() - 4) << "\n";
        return 2;
    }
    try {
        // The callback ensures exactly one subcommand was given, so when info was not parsed it
        // was export.
        return info->parsed() ? Info(path) : Export(path, csv);
    } catch (const std::exception& e) {
        // Standard output is flushed first, so readings already exported come before the error
        // line when both streams go to one terminal.
        std::cout.flush();
        std::cerr << path << ": " << e.what() << "\n";
        return 2;
    }
}
