// quelmlite-recording: what a sensor recording holds, and its readings.
//
//   quelmlite-recording info PATH
//   quelmlite-recording export PATH [--format json|csv]
//
// PATH is the sensor catalog file (its samples are in PATH + ".dat"). A damaged recording exports what is
// whole, then ends with exit status 2 and one line naming the file and what is wrong.

#include "Diagnostics.Log.h"
#include "Velt.Sensor.Persistent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* Usage = R"(Usage: quelmlite-recording info PATH
       quelmlite-recording export PATH [--format json|csv]
Shows what a sensor recording holds, or writes its readings with their time stamps, one per line.
)";

std::string SystemTimeText(const TSystemTime& T)
{
    if (T.wYear == 0)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", T.wYear, T.wMonth, T.wDay, T.wHour, T.wMinute, T.wSecond,
                  T.wMilliseconds);
    return text;
}

std::string TimeText(TTimeStamp Stamp)
{
    return SystemTimeText(TimeStampToSystemTime(Stamp));
}

std::string KeyText(const TPropertyKey& Key)
{
    return Key.fmtid.ToString() + "/" + std::to_string(Key.pid);
}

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

int Info(const std::string& Path)
{
    auto catalog = TSensorCatalog::Open(Path);
    catalog->OpenCatalog(0);
    const HRESULT checked = catalog->LoadCatalog();
    if (Failed(checked))
        throw Exception("not a sensor recording of a version this program reads");
    catalog->LoadRecording();
    const TSensorProperties& p = catalog->Properties();
    std::cout << "Name: " << p.Name << "\n"
              << "Category: " << p.SensorCategory.ToString() << "\n"
              << "Type: " << p.SensorType.ToString() << "\n"
              << "Sensor: " << p.SensorID.ToString() << "\n"
              << "Provider: " << p.ProviderID.ToString() << "\n"
              << "Start: " << SystemTimeText(p.StartTime) << "\n"
              << "End: " << SystemTimeText(p.EndTime) << (p.EndTime.wYear == 0 ? " (never stopped)" : "") << "\n"
              << "Report interval: " << p.ReportInterval << " ms\n"
              << "Snapshot interval: " << p.ISamplesInterval / 10000 << " ms\n";
    if (p.StartTime.wYear != 0 && p.EndTime.wYear != 0)
        std::cout << "Duration: " << (SystemTimeToTimeStamp(p.EndTime) - SystemTimeToTimeStamp(p.StartTime)) / 10000 << " ms\n";
    else if (!catalog->ISamples().empty())
        std::cout << "Duration: " << (catalog->ISamples().back().TimeStamp + p.ISamplesInterval) / 10000 << " ms at most\n";
    std::cout << "Snapshots: " << catalog->ISamples().size() << " index records (" << p.ISamplesCount << " announced)\n"
              << "Changes: " << p.PSamplesCount << "\n"
              << "Data types: " << catalog->DataTypes().size() << "\n";
    for (size_t i = 0; i < catalog->DataTypes().size(); ++i) {
        const TSensorDataType& t = catalog->DataTypes()[i];
        std::cout << "  #" << i << " " << KeyText(t.PropertyKey);
        if (t.PropertySubKey != NullPropertyKey)
            std::cout << " " << KeyText(t.PropertySubKey);
        std::cout << " (VARTYPE " << t.VarType << ")\n";
    }
    return 0;
}

// Prints every reading the recording sets, in time order.
class TExportSensor final : public TCustomSensor {
public:
    TExportSensor(TSensorDataSet& DataSet, bool Csv) : TCustomSensor(DataSet), FCsv(Csv) {}
    void DataChanged(TSensorData& Data) override
    {
        TCustomSensor::DataChanged(Data);
        if (Data.FPropertyKey.fmtid == SensorFamilyTransaction)
            return;   // the transaction markers carry no value
        const std::string key = KeyText(Data.FPropertyKey);
        const std::string subKey = Data.FPropertySubKey == NullPropertyKey ? "" : KeyText(Data.FPropertySubKey);
        const nlohmann::json value = ValueJson(Data.Value);
        if (FCsv) {
            std::cout << TimeText(Data.TimeStamp) << "," << key << "," << subKey << ","
                      << (value.is_string() ? nlohmann::json(value.get<std::string>()).dump() : value.dump()) << "\n";
        } else {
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
};

int Export(const std::string& Path, bool Csv)
{
    TPersistentSensorDataSet player;
    MakeSensor<TExportSensor>(player, Csv);
    if (Csv)
        std::cout << "time,key,subkey,value\n";
    const HRESULT started = player.StartPlayback(Path);
    if (Failed(started))
        throw Exception(started == E_INVALIDARG ? "no snapshot to start from" : "not a sensor recording of a version this program reads");
    // Each snapshot's changes, then the next snapshot: every recorded change once, in order.
    auto catalog = TSensorCatalog::Open(Path);
    catalog->OpenCatalog(0);
    catalog->LoadCatalog();
    catalog->LoadRecording();
    const auto& index = catalog->ISamples();
    const std::int64_t interval = catalog->Properties().ISamplesInterval;
    // Within a snapshot's interval playback reads its changes in order; past it, it loads the next snapshot.
    for (size_t i = 1; i < index.size(); ++i) {
        const auto previous = static_cast<std::int64_t>(index[i - 1].TimeStamp);
        const auto time = static_cast<std::int64_t>(index[i].TimeStamp);
        if (time == previous)
            continue;   // the same snapshot, indexed twice
        player.Play(std::min(time - 1, previous + interval - 1));
        player.Play(time);
    }
    if (!index.empty())
        player.Play(static_cast<std::int64_t>(index.back().TimeStamp) + interval - 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << Usage;
        return 0;
    }
    if ((command != "info" && command != "export") || argc < 3) {
        std::cerr << "quelmlite-recording: give info PATH or export PATH (--help for more)\n";
        return 2;
    }
    const std::string path = argv[2];
    bool csv = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--format" && i + 1 < argc) {
            const std::string_view format = argv[++i];
            if (format != "json" && format != "csv") {
                std::cerr << "quelmlite-recording: --format is json or csv\n";
                return 2;
            }
            csv = format == "csv";
        } else {
            std::cerr << "quelmlite-recording: unknown option \"" << a << "\"\n";
            return 2;
        }
    }
    TDiagnosticLog::Instance().OutputThreshold = 2;
    try {
        return command == "info" ? Info(path) : Export(path, csv);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << path << ": " << e.what() << "\n";
        return 2;
    }
}
