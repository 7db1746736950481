#include "Platform.HostSensors.IIO.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>

#include <uuid/uuid.h>

namespace fs = std::filesystem;

// ---- Channel kinds ---------------------------------------------------------------------------------------------

struct TIIOHostSensor::TKind {
    const char* Channel;   // the sysfs name: in_<Channel>_<axis>_raw
    const char* Label;     // for the friendly name
    std::array<const char*, 3> Axes;   // "" for a channel without axis
    std::array<THostPropertyKey, 3> Keys;
    double Factor;         // from the kernel's unit to ours
    TGUID Type;
    TGUID Category;
};

namespace {

constexpr double StandardGravity = 9.80665;   // m/s^2 per g

const TIIOHostSensor::TKind Kinds[] = {
    {"accel", "accelerometer", {"x", "y", "z"},
     {HostKeys::AccelerationXG, HostKeys::AccelerationYG, HostKeys::AccelerationZG}, 1 / StandardGravity,
     HostKeys::TypeAccelerometer3D, HostKeys::CategoryMotion},
    {"anglvel", "gyrometer", {"x", "y", "z"},
     {HostKeys::AngularVelocityXDegreesPerSecond, HostKeys::AngularVelocityYDegreesPerSecond,
      HostKeys::AngularVelocityZDegreesPerSecond},
     180 / std::numbers::pi, HostKeys::TypeGyrometer3D, HostKeys::CategoryMotion},
    {"incli", "inclinometer", {"x", "y", "z"},
     {HostKeys::TiltXDegrees, HostKeys::TiltYDegrees, HostKeys::TiltZDegrees}, 1, HostKeys::TypeInclinometer3D,
     HostKeys::CategoryOrientation},
    {"pressure", "barometer", {"", nullptr, nullptr}, {HostKeys::AtmosphericPressureBar, {}, {}}, 1.0 / 100,
     HostKeys::TypeBarometer, HostKeys::CategoryEnvironmental},
};

// A sysfs attribute without its trailing newline; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& Path)
{
    std::ifstream in(Path);
    if (!in)
        return std::nullopt;
    std::string text;
    std::getline(in, text);
    if (in.bad())
        return std::nullopt;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// The whole text as a finite number; nullopt for anything else (empty, trailing garbage, "nan", "inf").
std::optional<double> ParseNumber(const std::string& Text)
{
    double value = 0;
    const char* end = Text.data() + Text.size();
    const auto [ptr, ec] = std::from_chars(Text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// One axis of one kind. Value empty and Error empty: the device has no such channel.
struct TChannelReading {
    std::optional<double> Value;
    std::string Error;
};

// An optional attribute: the per-channel file, else the kind's shared one, else Default.
// Error set when the file exists but holds no number.
std::optional<double> ReadFactor(const fs::path& Folder, const std::string& Channel, const std::string& Shared,
                                 const char* Suffix, double Default, std::string& Error)
{
    for (const auto& name : {Channel + Suffix, Shared + Suffix}) {
        const auto text = ReadAttribute(Folder / name);
        if (!text)
            continue;
        const auto value = ParseNumber(*text);
        if (!value)
            Error = "garbage in " + (Folder / name).string() + ": \"" + *text + "\"";
        return value;
    }
    return Default;
}

TChannelReading ReadChannel(const fs::path& Folder, const TIIOHostSensor::TKind& Kind, const char* Axis)
{
    const std::string shared = std::string("in_") + Kind.Channel;
    const std::string channel = *Axis ? shared + "_" + Axis : shared;
    TChannelReading r;
    // A processed value needs no offset or scale: some drivers give only that.
    const bool processed = !fs::exists(Folder / (channel + "_raw")) && fs::exists(Folder / (channel + "_input"));
    const fs::path valuePath = Folder / (channel + (processed ? "_input" : "_raw"));
    const auto text = ReadAttribute(valuePath);
    if (!text)
        return r;   // no such channel
    const auto raw = ParseNumber(*text);
    if (!raw) {
        r.Error = "garbage in " + valuePath.string() + ": \"" + *text + "\"";
        return r;
    }
    if (processed) {
        r.Value = *raw * Kind.Factor;
        return r;
    }
    const auto offset = ReadFactor(Folder, channel, shared, "_offset", 0, r.Error);
    const auto scale = ReadFactor(Folder, channel, shared, "_scale", 1, r.Error);
    if (offset && scale)
        r.Value = (*raw + *offset) * *scale * Kind.Factor;
    return r;
}

bool HasKind(const fs::path& Folder, const TIIOHostSensor::TKind& Kind)
{
    for (const char* axis : Kind.Axes) {
        if (!axis)
            break;
        const std::string channel = std::string("in_") + Kind.Channel + (*axis ? std::string("_") + axis : "");
        if (fs::exists(Folder / (channel + "_raw")) || fs::exists(Folder / (channel + "_input")))
            return true;
    }
    return false;
}

// The real path of the device the IIO device hangs off: its "device" link when present, else its parent.
std::string ParentRealPath(const fs::path& Folder)
{
    std::error_code ec;
    const fs::path link = Folder / "device";
    fs::path parent = fs::exists(link, ec) ? fs::canonical(link, ec) : fs::canonical(Folder / "..", ec);
    return ec ? std::string() : parent.string();
}

struct TFound {
    const TIIOHostSensor::TKind* Kind;
    std::string Name;
    fs::path Folder;
    TGUID ID;
};

std::vector<TFound> ScanRoot(const fs::path& Root)
{
    std::vector<TFound> found;
    std::error_code ec;
    for (fs::directory_iterator it(Root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (!folder.filename().string().starts_with("iio:device"))
            continue;
        // A device without a name cannot have a stable ID: it is left out.
        const auto name = ReadAttribute(folder / "name");
        const std::string parent = ParentRealPath(folder);
        if (!name || name->empty() || parent.empty())
            continue;
        for (const auto& kind : Kinds)
            if (HasKind(folder, kind))
                found.push_back({&kind, *name, folder, IIOSensorID(*name, parent, kind.Channel)});
    }
    // Directory order is arbitrary; a sorted list keeps enumeration the same from run to run.
    std::sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) { return a.Folder < b.Folder; });
    return found;
}

}   // namespace

TGUID IIOSensorID(std::string_view DeviceName, std::string_view ParentRealPath, std::string_view ChannelKind)
{
    std::string name;
    name.append(DeviceName).append("\n").append(ParentRealPath).append("\n").append(ChannelKind);
    uuid_t ns, out;
    const auto nsBytes = IIOSensorIDNamespace.ToBytes();
    // uuid_t holds the big-endian (RFC 4122) order; TGUID's bytes are little-endian in the first three fields.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        ns[i] = nsBytes[order[i]];
    uuid_generate_sha1(out, ns, name.data(), name.size());
    std::array<std::uint8_t, 16> idBytes;
    for (int i = 0; i < 16; ++i)
        idBytes[order[i]] = out[i];
    return TGUID::FromBytes(idBytes);
}

// ---- TIIOHostSensor --------------------------------------------------------------------------------------------

TIIOHostSensor::TIIOHostSensor(const TKind& Kind, std::string DeviceName, fs::path Folder, const TGUID& ID)
    : FKind(Kind), FDeviceName(std::move(DeviceName)), FID(ID), FFolder(std::move(Folder))
{
}

TGUID TIIOHostSensor::GetID() const { return FID; }
TGUID TIIOHostSensor::GetType() const { return FKind.Type; }
TGUID TIIOHostSensor::GetCategory() const { return FKind.Category; }

HRESULT TIIOHostSensor::GetFriendlyName(std::string& Name) const
{
    Name = FDeviceName + " " + FKind.Label;
    return S_OK;
}

HRESULT TIIOHostSensor::GetState(THostSensorState& State) const
{
    std::shared_lock lock(FSync);
    State = FState;
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

THostValueList TIIOHostSensor::StandardProperties() const
{
    return {
        {HostKeys::Type, FKind.Type.ToString()},
        {HostKeys::Category, FKind.Category.ToString()},
        {HostKeys::PersistentUniqueID, FID.ToString()},
        {HostKeys::FriendlyName, FDeviceName + " " + FKind.Label},
        {HostKeys::State, std::uint64_t(FState)},
        {HostKeys::CurrentReportInterval, FReportIntervalMs},
    };
}

HRESULT TIIOHostSensor::GetProperty(const THostPropertyKey& Key, THostValue& Value) const
{
    return GetHostProperty(*this, Key, Value);
}

HRESULT TIIOHostSensor::GetProperties(THostValueList& Values) const
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    Values = StandardProperties();
    return S_OK;
}

HRESULT TIIOHostSensor::SetProperties(const THostValueList& Values)
{
    std::optional<std::uint64_t> interval;
    if (const HRESULT hr = ReportIntervalOf(Values, interval); Failed(hr))
        return hr;
    std::unique_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    // The interval is the poller's business: the device keeps its own sampling frequency.
    if (interval)
        FReportIntervalMs = *interval;
    return S_OK;
}

HRESULT TIIOHostSensor::GetData(THostDataReport& Report)
{
    const fs::path folder = Folder();
    THostValueList values;
    std::string errors;
    for (std::size_t i = 0; i < FKind.Axes.size() && FKind.Axes[i]; ++i) {
        const TChannelReading r = ReadChannel(folder, FKind, FKind.Axes[i]);
        if (r.Value)
            values.push_back({FKind.Keys[i], *r.Value});
        if (!r.Error.empty())
            errors += (errors.empty() ? "" : "; ") + r.Error;
    }
    if (values.empty() && errors.empty())
        errors = "no " + std::string(FKind.Channel) + " channel readable in " + folder.string();
    const bool ok = !values.empty();
    {
        std::unique_lock lock(FSync);
        if (FLeft)
            return E_HOSTSENSOR_DISCONNECTED;
        FLastError = errors;
        FState = ok ? THostSensorState::Ready : THostSensorState::Error;
    }
    if (!ok)
        return E_FAIL;
    Report = {HostTimeStampNow(), std::move(values)};
    return S_OK;
}

HRESULT TIIOHostSensor::SupportsEvent(THostSensorEvent, bool& Supported) const
{
    Supported = false;
    return S_OK;
}

HRESULT TIIOHostSensor::SetEventInterest(THostSensorEventSet Interest) { return Interest == 0 ? S_OK : E_INVALIDARG; }

HRESULT TIIOHostSensor::SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink)
{
    std::unique_lock lock(FSync);
    FSink = Sink;
    return S_OK;
}

std::string TIIOHostSensor::LastError() const
{
    std::shared_lock lock(FSync);
    return FLastError;
}

fs::path TIIOHostSensor::Folder() const
{
    std::shared_lock lock(FSync);
    return FFolder;
}

void TIIOHostSensor::MoveTo(fs::path Folder)
{
    std::unique_lock lock(FSync);
    FFolder = std::move(Folder);
}

void TIIOHostSensor::Leave()
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::unique_lock lock(FSync);
        FLeft = true;
        FState = THostSensorState::NotAvailable;
        sink = FSink.lock();
        FSink.reset();
    }
    if (sink)
        sink->OnLeave(FID);
}

// ---- TIIOHostSensorProvider ------------------------------------------------------------------------------------

TIIOHostSensorProvider::TIIOHostSensorProvider(fs::path Root) : FRoot(std::move(Root)) { Rescan(); }

void TIIOHostSensorProvider::Rescan()
{
    const std::vector<TFound> found = ScanRoot(FRoot);
    std::vector<std::shared_ptr<TIIOHostSensor>> entered, left;
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        std::unique_lock lock(FSync);
        std::vector<std::shared_ptr<TIIOHostSensor>> now;
        for (const auto& f : found) {
            auto it = std::find_if(FSensors.begin(), FSensors.end(), [&](const auto& s) { return s->GetID() == f.ID; });
            if (it != FSensors.end()) {
                (*it)->MoveTo(f.Folder);
                now.push_back(*it);
                FSensors.erase(it);
            } else {
                now.push_back(std::make_shared<TIIOHostSensor>(*f.Kind, f.Name, f.Folder, f.ID));
                entered.push_back(now.back());
            }
        }
        left.swap(FSensors);   // what was not found again
        FSensors = std::move(now);
        sink = FSink.lock();
    }
    for (const auto& s : left)
        s->Leave();
    if (sink)
        for (const auto& s : entered)
            sink->OnSensorEnter(s, THostSensorState::Ready);
}

HRESULT TIIOHostSensorProvider::GetSensorsByType(const TGUID& Type, THostSensorList& Sensors)
{
    const bool all = Type.IsEmpty() || Type == HostKeys::CategoryAll;
    std::shared_lock lock(FSync);
    Sensors.clear();
    for (const auto& s : FSensors)
        if (all || s->GetType() == Type)
            Sensors.push_back(s);
    return S_OK;
}

HRESULT TIIOHostSensorProvider::GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor)
{
    std::shared_lock lock(FSync);
    for (const auto& s : FSensors)
        if (s->GetID() == ID) {
            Sensor = s;
            return S_OK;
        }
    Sensor.reset();
    return E_HOSTSENSOR_NOT_FOUND;
}

HRESULT TIIOHostSensorProvider::SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink)
{
    std::unique_lock lock(FSync);
    FSink = Sink;
    return S_OK;
}
