/*
 * Splits a pilot's typed line into words, matches the first word against a fixed set of commands
 * regardless of case, and carries each out through the protocol held by reference. Every request
 * goes through Run, which turns the protocol's HRESULT into a readable result. Run tells a refusal
 * by the vehicle from silence by whether the protocol's refusal counter moved during the call. A
 * mode name is looked up first among the vehicle's own names, then among the application's,
 * ignoring case, blanks and punctuation. A mission download, once accepted, is polled until every
 * item is in, a failure is counted or a deadline passes.
 */
#include "MonitorCommands.h"

#include "Velt.Sensor.FMS.h"
#include "Velt.Sensor.MAVLink.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Any run of whitespace separates words, so "  arm  " gives the single word "arm".
std::vector<std::string> Words(std::string_view Line)
{
    std::istringstream in{std::string(Line)};
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string Lower(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

// Letters and digits only, lower case: "Altitude hold", "altitude_hold" and "AltitudeHold" are one name.
std::string Folded(std::string_view Text)
{
    std::string folded;
    for (const unsigned char c : Text)
        if (std::isalnum(c))
            folded.push_back(static_cast<char>(std::tolower(c)));
    return folded;
}

// The name of a command's refusal, as MAV_RESULT gives it.
const char* RefusalName(std::uint8_t Result)
{
    switch (Result) {
    case 1: return "temporarily rejected";
    case 2: return "denied";
    case 3: return "unsupported";
    case 4: return "failed";
    case 6: return "cancelled";
    default: return "refused";
    }
}

} // namespace

TCommandResult TMonitorCommands::Execute(std::string_view Line)
{
    const std::vector<std::string> words = Words(Line);
    if (words.empty())
        return {"", false, std::string("type a command: ") + Help};
    // The echoed command is rebuilt with single spaces: "mode   ALT_HOLD" becomes "mode ALT_HOLD".
    std::string command = words[0];
    for (size_t i = 1; i < words.size(); ++i)
        command += " " + words[i];
    const std::string verb = Lower(words[0]);
    // These verbs match only when typed alone; "arm now" falls through to the unknown-command
    // answer.
    if (words.size() == 1) {
        if (verb == "arm" || verb == "disarm")
            return Run(command, [&] { return FProtocol.ArmMotors(verb == "arm"); });
        if (verb == "rtl")
            return Run(command, [&] { return FProtocol.ReturnToLaunch(); });
        if (verb == "land")
            return Run(command, [&] { return FProtocol.Land(); });
        if (verb == "home")
            return Run(command, [&] { return FProtocol.ResetHome(); });
    }
    if (verb == "takeoff" && words.size() <= 2) {
        float metres = 10;   // a safe height above home when none is given
        if (words.size() == 2) {
            // The whole word must parse: "12m" fails because end stops short of the word's end.
            // The range test is negated, so zero, negatives and NaN are all rejected, while 1000
            // itself is accepted.
            const auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), metres);
            if (ec != std::errc() || end != words[1].data() + words[1].size() || !(metres > 0 && metres <= 1000))
                return {command, false, "takeoff needs a height in metres, from 0 to 1000"};
        }
        return Run(command, [&] { return FProtocol.TakeOff(metres); });
    }
    if (verb == "mode" && words.size() >= 2)
        return SetMode(command, std::string_view(Line).substr(Line.find(words[1])));
    if (verb == "mission" && words.size() == 2 && Lower(words[1]) == "download")
        return DownloadMission(command);
    return {command, false, std::string("unknown command; the commands are: ") + Help};
}

TCommandResult TMonitorCommands::Run(std::string Command, const std::function<HRESULT()>& Request)
{
    // Read before the request, so a change seen afterwards belongs to this request alone.
    const std::uint32_t refusals = FProtocol.CommandRefusals();
    switch (Request()) {
    case S_OK: return {std::move(Command), true, "ok"};
    case S_FALSE: return {std::move(Command), true, "ok (nothing to change)"};
    case E_PENDING: return {std::move(Command), false, "busy: the link is serving another request"};
    case E_INVALIDARG: return {std::move(Command), false, "invalid request"};
    default:
        // A refusal is the vehicle's answer; anything else, silence.
        if (FProtocol.CommandRefusals() != refusals)
            return {std::move(Command), false, std::string("refused by the vehicle: ") + RefusalName(FProtocol.LastCommandResult())};
        return {std::move(Command), false, "no answer from the vehicle"};
    }
}

TCommandResult TMonitorCommands::SetMode(std::string Command, std::string_view Name)
{
    const TMAVType type = FProtocol.DroneType();
    // The vehicle's own name first ("ALT_HOLD"), then the application's ("Altitude hold").
    std::optional<std::uint32_t> custom = CustomModeByName(type, Name);
    if (!custom) {
        // Modes are tried from value 1 up to FlyByWire, and the first folded match ends the loop.
        // A name that matches but has no custom mode on this vehicle type is answered at once
        // instead of as unknown.
        for (int m = 1; m <= static_cast<int>(TAutoPilotMode::FlyByWire) && !custom; ++m)
            if (Folded(AutoPilotModeName(static_cast<TAutoPilotMode>(m))) == Folded(Name)) {
                custom = CustomModeOf(type, static_cast<TAutoPilotMode>(m));
                if (!custom)
                    return {Command, false, "this vehicle has no " + std::string(Name) + " mode"};
            }
    }
    if (!custom)
        return {Command, false, "unknown mode \"" + std::string(Name) + "\""};
    TMAVModes modes = FProtocol.OperatingModes();
    modes.Include(mCustom);   // the custom mode is what selects the mode on these autopilots
    return Run(std::move(Command), [&] { return FProtocol.SetModes(modes, *custom); });
}

TCommandResult TMonitorCommands::DownloadMission(std::string Command)
{
    const std::uint32_t failures = FProtocol.MissionDownloadsFailed();
    TCommandResult asked = Run(Command, [&] { return FProtocol.LoadMission(); });
    if (!asked.Ok)
        return asked;
    const auto failed = [&] { return FProtocol.MissionDownloadsFailed() != failures; };
    // The count came back; the items follow, each asked for on its own.
    const auto complete = [this] {
        const int count = FProtocol.MissionItems().Count();
        for (int i = 0; i < count; ++i)
            if (!FProtocol.MissionItems().ItemAt(i))
                return false;
        return true;
    };
    // The item count is read after LoadMission succeeded, so the wait grows with the mission: 10
    // items give 5 s + 10 × 200 ms = 7 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5) +
                          std::chrono::milliseconds(200) * FProtocol.MissionItems().Count();
    // Polls every 20 ms; each pass rereads every item, since items arrive one by one.
    while (!complete() && !failed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A counted failure is reported ahead of an incomplete mission, naming the item the vehicle
    // never sent.
    if (failed())
        return {Command, false, "the download failed: the vehicle never sent item #" + std::to_string(FProtocol.LastMissionItemMissing())};
    if (!complete())
        return {Command, false, "the mission did not arrive whole"};
    return {Command, true, "ok, " + std::to_string(FProtocol.MissionItems().Count()) + " items"};
}
