#include "Platform.HostSensors.IIO.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>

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
    return NameBasedHostSensorID(IIOSensorIDNamespace, name);
}

// ---- TIIOHostSensor --------------------------------------------------------------------------------------------

TIIOHostSensor::TIIOHostSensor(const TKind& Kind, std::string DeviceName, fs::path Folder, const TGUID& ID)
    : THostSensorBase({.ID = ID,
                       .Type = Kind.Type,
                       .Category = Kind.Category,
                       .FriendlyName = std::move(DeviceName) + " " + Kind.Label,
                       .State = THostSensorState::Ready,
                       .SupportedEvents = 0}),
      FKind(Kind), FFolder(std::move(Folder))
{
}

HRESULT TIIOHostSensor::Refusal(TCall Call, HRESULT Arguments) const
{
    // Once gone, its fixed name and its (absent) events still answer and a sink is still taken: nothing in them
    // touches the device. The rest fails.
    switch (Call) {
    case TCall::FriendlyName:
    case TCall::SupportsEvent:
    case TCall::EventInterest:
    case TCall::EventSink: return Arguments;
    default: return THostSensorBase::Refusal(Call, Arguments);
    }
}

HRESULT TIIOHostSensor::FetchData(THostDataReport& Report)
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
        const std::unique_lock lock(Sync());
        if (const HRESULT refused = Refusal(TCall::Data, S_OK); refused != S_OK)
            return refused;
        FLastError = errors;
        StoreState(ok ? THostSensorState::Ready : THostSensorState::Error);
    }
    if (!ok)
        return E_FAIL;
    Report = {HostTimeStampNow(), std::move(values)};
    return S_OK;
}

std::string TIIOHostSensor::LastError() const
{
    const std::shared_lock lock(Sync());
    return FLastError;
}

fs::path TIIOHostSensor::Folder() const
{
    const std::shared_lock lock(Sync());
    return FFolder;
}

void TIIOHostSensor::MoveTo(fs::path Folder)
{
    const std::unique_lock lock(Sync());
    FFolder = std::move(Folder);
}

// ---- TIIOHostSensorProvider ------------------------------------------------------------------------------------

TIIOHostSensorProvider::TIIOHostSensorProvider(fs::path Root) : FRoot(std::move(Root)) { Rescan(); }

void TIIOHostSensorProvider::Rescan()
{
    const std::vector<TFound> found = ScanRoot(FRoot);
    TSensors entered, left;
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        const std::unique_lock lock(Sync());
        TSensors now;
        for (const auto& f : found) {
            if (auto it = FindListed(f.ID); it != Listed().end()) {
                (*it)->MoveTo(f.Folder);
                now.push_back(*it);
                Listed().erase(it);
            } else {
                now.push_back(std::make_shared<TIIOHostSensor>(*f.Kind, f.Name, f.Folder, f.ID));
                entered.push_back(now.back());
            }
        }
        left.swap(Listed());   // what was not found again
        Listed() = std::move(now);
        sink = ManagerSink();
    }
    for (const auto& s : left)
        s->Leave();
    if (sink)
        for (const auto& s : entered)
            sink->OnSensorEnter(s, THostSensorState::Ready);
}
