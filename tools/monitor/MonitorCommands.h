#pragma once
// The pilot's commands, one per line, carried out on the vehicle through the protocol: arm, disarm,
// mode NAME, rtl, land, takeoff [METRES], home, and mission download. Each waits for the vehicle's answer
// and gives a result a pilot can read.

#include "Velt.MAVLink.h"

#include <functional>
#include <string>
#include <string_view>

struct TCommandResult {
    std::string Command;   // as typed, trimmed
    bool Ok = false;
    std::string Text;      // "ok", or what went wrong
};

class TMonitorCommands {
public:
    static constexpr const char* Help = "arm, disarm, mode NAME, rtl, land, takeoff [METRES], home, mission download";

    explicit TMonitorCommands(TMAVLinkProtocol& Protocol) : FProtocol(Protocol) {}
    // Blocks until the vehicle answered or the request gave up.
    TCommandResult Execute(std::string_view Line);

private:
    // Runs a request of the protocol and says how it ended: a refusal by name, or no answer.
    TCommandResult Run(std::string Command, const std::function<HRESULT()>& Request);
    TCommandResult SetMode(std::string Command, std::string_view Name);
    TCommandResult DownloadMission(std::string Command);

    TMAVLinkProtocol& FProtocol;
};
