/*
 * A MAVLink vehicle that runs one background thread on the given descriptor. The thread polls the
 * descriptor and an eventfd. It parses and logs each incoming frame, then dispatches it to a
 * handler, and between reads it sends whatever is due: heartbeats, data streams, parameter lists,
 * mission retries, delayed acknowledgements and radio reports. Shared state sits under three
 * locks. FWriteSync guards the sequence counter, the boot time and whole frames on the wire.
 * FStateSync guards the vehicle's modes, parameters, mission and schedules. FLogSync, with a
 * condition variable, guards the received log that test threads wait on. Setters that change the
 * loop's timing write to the eventfd so that poll returns early.
 */
#include "FakeVehicle.h"

#include "FakeVehicle.Wire.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FakeWire;

// ---- The vehicle -----------------------------------------------------------------------------------------

TFakeVehicle::TFakeVehicle(int Fd, TFakeVehicleOptions Options)
    : FFd(Fd), FOptions(std::move(Options)), FBootTime(std::chrono::steady_clock::now()),
      FParams(FOptions.Params), FMission(FOptions.Mission), FBaseMode(FOptions.BaseMode),
      FSystemStatus(FOptions.SystemStatus), FCustomMode(FOptions.CustomMode), FTelemetry(FOptions.Telemetry)
{
    // Each RadioMsgIDs entry must be one of the two radio messages. The check throws before the
    // thread is started, so a bad option never leaves a running thread behind.
    for (uint8_t id : FOptions.RadioMsgIDs)
        if (id != idRadioStatus && id != idRadio)
            throw std::invalid_argument("a radio reports with message 109 or 166, not " + std::to_string(id));
    if (FOptions.MAVLinkVersion != 1 && FOptions.MAVLinkVersion != 2)
        throw std::invalid_argument("MAVLink version 1 or 2, not " + std::to_string(FOptions.MAVLinkVersion));
    FVersion = FOptions.MAVLinkVersion;
    // Non-blocking, so the loop's read of the counter never stalls. Several wakes between two
    // polls add up and are drained by one read.
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        throw std::runtime_error("eventfd failed");
    struct stat st {};
    // A socket is written with send and MSG_NOSIGNAL, anything else (a pseudo-terminal's master)
    // with write. A failed fstat counts as not a socket.
    FIsSocket = fstat(FFd, &st) == 0 && S_ISSOCK(st.st_mode);
    FHeartbeatsOn = FOptions.HeartbeatPeriodMs > 0;
    // Started last, once every option has been checked and the eventfd exists, because Run uses
    // both at once.
    FThread = std::thread([this] { Run(); });
}

TFakeVehicle::~TFakeVehicle()
{
    // The flag is set before the wake so that the loop, returning from poll, sees it and leaves.
    // The eventfd is closed only after the join, since the loop polls it until then. FFd is left
    // open for its owner.
    FStopping = true;
    Wake();
    FThread.join();
    close(FWakeFd);
}

void TFakeVehicle::Wake()
{
    const uint64_t one = 1;
    // A failed write is ignored: it can only fail when the counter is already at its maximum, and
    // the eventfd is readable then anyway.
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TFakeVehicle::Run()
{
    using namespace std::chrono;
    TFakeFrameParser parser;
    auto nextHeartbeat = steady_clock::now();
    auto inputPausedUntil = steady_clock::time_point{};
    // With heartbeats off at construction, this one-second period applies once ResumeHeartbeats
    // turns them on.
    const auto period = milliseconds(FOptions.HeartbeatPeriodMs > 0 ? FOptions.HeartbeatPeriodMs : 1000);
    while (!FStopping) {
        const auto now = steady_clock::now();
        // The exchange consumes the request, so one call to ResumeHeartbeats or Reboot brings
        // exactly one early heartbeat.
        if (FHeartbeatNow.exchange(false))
            nextHeartbeat = now;
        // Each scheduler sends what is due and returns how long until its next job, or -1 for
        // none; poll takes -1 as no limit.
        int timeoutMs = Sooner(RunStreams(), SendDueParams());
        timeoutMs = Sooner(timeoutMs, Sooner(RetryMissionRequest(), SendDueAcks()));
        timeoutMs = Sooner(timeoutMs, SendDueRadio());
        if (FHeartbeatsOn) {
            // The +1 rounds up. With 0.4 ms left the cast gives 0 and the sum gives 1, so poll
            // does not wake just before the beat and spin.
            const auto untilBeat = duration_cast<milliseconds>(nextHeartbeat - now).count() + 1;
            timeoutMs = Sooner(timeoutMs, static_cast<int>(std::max<int64_t>(0, untilBeat)));
        }
        const bool inputPaused = now < inputPausedUntil;
        if (inputPaused)
            timeoutMs = Sooner(timeoutMs, 10);

        // A descriptor of -1 makes poll ignore that entry. The 10 ms cap above brings the loop
        // back when the pause ends.
        pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {inputPaused ? -1 : FFd, POLLIN, 0}};
        // EINTR just loops again. Any other poll error ends the thread, which then sends nothing
        // more.
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(FWakeFd, &count, sizeof count);
            // Pending input waits for the next pass, which recomputes every timeout with the new
            // flags first.
            continue;   // re-read the flags that woke us
        }
        // An error is read too: a datagram the peer refused leaves one on a UDP socket, and until it is
        // read every poll reports it and every write gives up.
        if (fds[1].revents & (POLLIN | POLLERR)) {
            uint8_t buffer[2048];   // a whole UDP datagram of several frames
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n > 0) {
                const auto frames = parser.Feed(std::span(buffer, static_cast<size_t>(n)));
                // A test that waits for an answer may read BadChecksums next. Storing the count
                // first makes a bad frame ahead of the answer already counted.
                FBadChecksums = parser.BadChecksums();   // before any answer, which a test may be waiting for
                for (const TFakeFrame& frame : frames)
                    Handle(frame);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file or a hard error leaves the descriptor readable for good. Pausing
                // input 10 ms keeps the loop from spinning on it while heartbeats and streams
                // still go out.
                inputPausedUntil = steady_clock::now() + milliseconds(10);   // peer gone, or a pty's slave closed
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            inputPausedUntil = steady_clock::now() + milliseconds(10);
        }
        // Adding the period keeps a steady cadence. A stall longer than a period restarts from now
        // instead of sending a burst: with a period of 1000 ms, due at 0 and now at 2500, the sum
        // 1000 is past, so the next beat is set to 3500.
        if (FHeartbeatsOn && steady_clock::now() >= nextHeartbeat) {
            SendHeartbeat();
            nextHeartbeat += period;
            if (nextHeartbeat < steady_clock::now())
                nextHeartbeat = steady_clock::now() + period;
        }
    }
}

void TFakeVehicle::StopHeartbeats()
{
    // The wake makes the loop drop the heartbeat deadline from its poll timeout at once.
    FHeartbeatsOn = false;
    Wake();
}

void TFakeVehicle::ResumeHeartbeats()
{
    FHeartbeatsOn = true;
    // Makes the loop send a heartbeat on its next pass instead of waiting out the old deadline.
    FHeartbeatNow = true;
    Wake();
}

void TFakeVehicle::Reboot()
{
    {
        // Same lock as SendFrame, so no frame is sent with the old sequence number after the
        // reset. FRadioSeq and FVersion are left as they are.
        std::lock_guard lock(FWriteSync);
        FSeq = 0;
        FBootTime = std::chrono::steady_clock::now();
    }
    FHeartbeatNow = true;
    Wake();
}

void TFakeVehicle::SetModes(uint8_t BaseMode, uint32_t CustomMode)
{
    std::lock_guard lock(FStateSync);
    // No wake: the new modes go out with the next heartbeat or answer.
    FBaseMode = BaseMode;
    FCustomMode = CustomMode;
}

void TFakeVehicle::SetSystemStatus(uint8_t Status)
{
    std::lock_guard lock(FStateSync);
    FSystemStatus = Status;
}

uint8_t TFakeVehicle::BaseMode() const
{
    std::lock_guard lock(FStateSync);
    return FBaseMode;
}

uint32_t TFakeVehicle::CustomMode() const
{
    std::lock_guard lock(FStateSync);
    return FCustomMode;
}

uint32_t TFakeVehicle::TimeBootMs() const
{
    // The cast to 32 bits wraps after about 49.7 days of uptime.
    return static_cast<uint32_t>(TimeUSec() / 1000);
}

uint64_t TFakeVehicle::TimeUSec() const
{
    // FBootTime is rewritten by Reboot under FWriteSync, so reading it needs that lock too.
    std::lock_guard lock(FWriteSync);
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FBootTime).count());
}

void TFakeVehicle::SetCommandResult(uint16_t Command, std::optional<uint8_t> Result)
{
    std::lock_guard lock(FStateSync);
    // An empty Result is stored as an entry, which is not the same as having no entry: the command
    // is then never answered.
    FCommandResults[Command] = Result;
}

void TFakeVehicle::SetDefaultCommandResult(uint8_t Result)
{
    std::lock_guard lock(FStateSync);
    FDefaultCommandResult = Result;
}

std::vector<TFakeParam> TFakeVehicle::Params() const
{
    std::lock_guard lock(FStateSync);
    return FParams;
}

std::vector<TFakeMissionItem> TFakeVehicle::Mission() const
{
    std::lock_guard lock(FStateSync);
    return FMission;
}

void TFakeVehicle::SetMission(std::vector<TFakeMissionItem> Items)
{
    std::lock_guard lock(FStateSync);
    FMission = std::move(Items);
    // Whatever the upload had gathered is dropped along with it.
    FUpload.Running = false;   // a mission set or cleared meanwhile ends an upload
}

std::vector<TFakeStreamRequest> TFakeVehicle::StreamRequests() const
{
    std::lock_guard lock(FStateSync);
    return FStreamRequests;
}

// ---- Sending ---------------------------------------------------------------------------------------------

void TFakeVehicle::Write(std::span<const uint8_t> Bytes)
{
    // Gives up after about two seconds of a peer that does not read, so that no caller hangs.
    int waits = 0;
    // waits counts every idle poll across the whole call, and progress never resets it. Twenty 100
    // ms polls bound the total idle time to about two seconds.
    while (!Bytes.empty() && !FStopping) {
        pollfd out{FFd, POLLOUT, 0};
        const int ready = poll(&out, 1, 100);
        // A poll error other than EINTR drops the rest of the bytes.
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0) {
            if (++waits > 20)
                return;
            continue;
        }
        // A hang-up is a pseudo-terminal whose slave nobody holds open: what the vehicle writes now would
        // reach the next reader late, or fill the buffer and stall this thread.
        if (out.revents & (POLLERR | POLLNVAL | POLLHUP))
            return;
        // MSG_DONTWAIT keeps a full socket buffer from blocking this thread while it holds
        // FWriteSync. EAGAIN then goes back to poll.
        const ssize_t n = FIsSocket ? send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : write(FFd, Bytes.data(), Bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;   // peer gone: the frame is lost, as on a radio link
        }
        // A partial write advances past what was taken and writes the rest.
        Bytes = Bytes.subspan(static_cast<size_t>(n));
    }
}

void TFakeVehicle::SendFrame(TFakeFrame Frame, uint8_t& Seq, size_t BaseLength)
{
    // The lock is held through Write. Frames never interleave, but another sender can wait up to
    // Write's two seconds.
    std::lock_guard lock(FWriteSync);   // one sequence number per frame, in the order written
    Frame.Seq = Seq;
    Frame.Version = FVersion;   // read here, so that the extensions cut below match the frame they go in
    // The default BaseLength of SIZE_MAX cuts nothing, so only SendExtended's frames lose bytes in
    // version 1.
    if (Frame.Version == 1 && Frame.Payload.size() > BaseLength)
        Frame.Payload.resize(BaseLength);
    const std::vector<uint8_t> bytes = FakeEncodeFrame(Frame);
    // The uint8_t counter wraps from 255 to 0.
    ++Seq;
    Write(bytes);
}

void TFakeVehicle::SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload, uint8_t SysID, uint8_t CompID)
{
    // The 0 sequence here is replaced in SendFrame under the lock.
    SendFrame({0, SysID, CompID, MsgID, {Payload.begin(), Payload.end()}}, FSeq);
}

void TFakeVehicle::SendRaw(uint8_t MsgID, std::span<const uint8_t> Payload)
{
    SendRaw(MsgID, Payload, FOptions.SysID, FOptions.CompID);
}

void TFakeVehicle::SendExtended(uint8_t MsgID, std::vector<uint8_t> Payload, size_t BaseLength)
{
    SendFrame({0, FOptions.SysID, FOptions.CompID, MsgID, std::move(Payload)}, FSeq, BaseLength);
}

void TFakeVehicle::WriteBytes(std::span<const uint8_t> Bytes)
{
    // Taking the lock keeps raw bytes from landing in the middle of another frame.
    std::lock_guard lock(FWriteSync);
    Write(Bytes);
}

void TFakeVehicle::SendHeartbeat()
{
    TFakeWriter w;
    {
        std::lock_guard lock(FStateSync);
        // The fields are snapshotted under FStateSync, and the frame is sent after the lock is
        // released.
        w.U32(FCustomMode).U8(FOptions.VehicleType).U8(FOptions.Autopilot).U8(FBaseMode).U8(FSystemStatus);
    }
    SendRaw(idHeartbeat, w.U8(3).Take());   // MAVLink version 3 as 1.0 vehicles send
}

void TFakeVehicle::SendSysStatus(const TFakeSysStatus& M) { SendRaw(idSysStatus, FakeEncode(M)); }
void TFakeVehicle::SendAttitude(const TFakeAttitude& M) { SendRaw(idAttitude, FakeEncode(M)); }
void TFakeVehicle::SendGlobalPosition(const TFakeGlobalPosition& M) { SendRaw(idGlobalPositionInt, FakeEncode(M)); }
void TFakeVehicle::SendGPSRaw(const TFakeGPSRaw& M) { SendRaw(idGPSRawInt, FakeEncode(M)); }
void TFakeVehicle::SendGPSStatus(const TFakeGPSStatus& M) { SendRaw(idGPSStatus, FakeEncode(M)); }
void TFakeVehicle::SendVFRHud(const TFakeVFRHud& M) { SendRaw(idVFRHud, FakeEncode(M)); }
void TFakeVehicle::SendRCChannelsRaw(const TFakeRCChannelsRaw& M) { SendRaw(idRCChannelsRaw, FakeEncode(M)); }
void TFakeVehicle::SendRawIMU(const TFakeRawIMU& M) { SendRaw(idRawIMU, FakeEncode(M)); }
void TFakeVehicle::SendScaledPressure(const TFakeScaledPressure& M) { SendRaw(idScaledPressure, FakeEncode(M)); }

void TFakeVehicle::SendNavControllerOutput(const TFakeNavControllerOutput& M)
{
    SendRaw(idNavControllerOutput, FakeEncode(M));
}

void TFakeVehicle::SendSensorOffsets(const TFakeSensorOffsets& M) { SendRaw(idSensorOffsets, FakeEncode(M)); }
void TFakeVehicle::SendMemInfo(const TFakeMemInfo& M) { SendRaw(idMemInfo, FakeEncode(M)); }
void TFakeVehicle::SendAHRS(const TFakeAHRS& M) { SendRaw(idAHRS, FakeEncode(M)); }
void TFakeVehicle::SendHWStatus(const TFakeHWStatus& M) { SendRaw(idHWStatus, FakeEncode(M)); }
void TFakeVehicle::SendWind(const TFakeWind& M) { SendRaw(idWind, FakeEncode(M)); }

void TFakeVehicle::SendStatusText(uint8_t Severity, std::string_view Text)
{
    // Severity and then the text, NUL-padded or cut to 50 bytes: 51 bytes in all.
    SendRaw(idStatusText, TFakeWriter().U8(Severity).Chars(Text, 50).Take());
}

void TFakeVehicle::SendRadioStatus(const TFakeRadioStatus& M, uint8_t MsgID, uint8_t SysID, uint8_t CompID)
{
    SendRaw(MsgID, FakeEncode(M), SysID, CompID);
}

void TFakeVehicle::SendMissionCurrent(uint16_t Seq) { SendRaw(idMissionCurrent, TFakeWriter().U16(Seq).Take()); }

void TFakeVehicle::SendMissionItemReached(uint16_t Seq)
{
    SendRaw(idMissionItemReached, TFakeWriter().U16(Seq).Take());
}

void TFakeVehicle::SendParamValue(const TFakeParam& P, size_t Index, size_t Count)
{
    TFakeWriter w;
    // Count and Index are cut to 16 bits, so they wrap above 65535 parameters.
    w.F32(P.Value).U16(static_cast<uint16_t>(Count)).U16(static_cast<uint16_t>(Index)).Chars(P.Name, 16);
    SendRaw(idParamValue, w.U8(P.Type).Take());
}

void TFakeVehicle::SendMissionItem(const TFakeMissionItem& Item, uint16_t Seq, uint8_t ToSys, uint8_t ToComp, bool Integer)
{
    TFakeWriter w;
    w.F32(Item.Param1).F32(Item.Param2).F32(Item.Param3).F32(Item.Param4);
    if (Integer) {
        const double scale = IntegerScale(Item.Frame);
        // X and Y go out as integers, scaled by the frame's factor and rounded to nearest. With a
        // scale of 1e7, 47.1234567 becomes 471234567. Z stays a float.
        w.I32(static_cast<int32_t>(std::lround(Item.X * scale))).I32(static_cast<int32_t>(std::lround(Item.Y * scale))).F32(Item.Z);
    } else {
        w.F32(static_cast<float>(Item.X)).F32(static_cast<float>(Item.Y)).F32(Item.Z);
    }
    w.U16(Seq).U16(Item.Command).U8(ToSys).U8(ToComp).U8(Item.Frame).U8(Item.Current).U8(Item.AutoContinue);
    // 37 bytes come before the mission-type byte: seven 4-byte values (28), seq and command (4),
    // then five 1-byte fields. A version 1 frame stops there.
    SendExtended(Integer ? idMissionItemInt : idMissionItem, w.U8(MissionTypeMission).Take(), 37);
}

void TFakeVehicle::SendMissionAck(uint8_t Type, uint8_t ToSys, uint8_t ToComp)
{
    // Target system, target component and result type are the 3 base bytes. The mission type is an
    // extension.
    SendExtended(idMissionAck, TFakeWriter().U8(ToSys).U8(ToComp).U8(Type).U8(MissionTypeMission).Take(), 3);
}

// The extensions in declared order: progress, result_param2, and whom the answer is for.
void TFakeVehicle::SendCommandAck(uint16_t Command, uint8_t Result, uint8_t ToSys, uint8_t ToComp)
{
    // Command and result, 3 bytes, are all that a MAVLink 1 peer receives.
    SendExtended(idCommandAck, TFakeWriter().U16(Command).U8(Result).U8(0).I32(0).U8(ToSys).U8(ToComp).Take(), 3);
}

// ---- Receiving -------------------------------------------------------------------------------------------

bool TFakeVehicle::IsForMe(uint8_t TargetSystem) const
{
    // Target system 0 counts as addressed to every system.
    return TargetSystem == 0 || TargetSystem == FOptions.SysID;
}

void TFakeVehicle::Handle(const TFakeFrame& Frame)
{
    // Only a frame whose checksum held gets here: noise that looks like MAVLink 2 changes nothing.
    if (Frame.Version == 2)
        FVersion = 2;
    // Records first, then the log, then answers: whoever waits on one of them finds the ones before it done.
    if (Frame.MsgID == idRequestDataStream)
        HandleRequestDataStream(Frame);
    // Counted before the frame is logged, so a waiter woken by the log sees the counter already
    // raised.
    ++FFramesReceived;
    {
        std::lock_guard lock(FLogSync);
        FLog.push_back(Frame);
        // With a LogLimit of 100 the log grows to 201 entries, then keeps the newest 100.
        TrimToLimit(FLog);
    }
    // The notify comes after the lock is released, so woken waiters do not block on it at once.
    FLogChanged.notify_all();
    switch (Frame.MsgID) {
    case idSetMode: HandleSetMode(Frame); break;
    case idParamRequestRead: HandleParamRequestRead(Frame); break;
    case idParamRequestList: HandleParamRequestList(Frame); break;
    case idParamSet: HandleParamSet(Frame); break;
    case idMissionRequestPartialList: HandleMissionRequestPartialList(Frame); break;
    case idMissionRequest: HandleMissionRequest(Frame, false); break;
    case idMissionRequestInt: HandleMissionRequest(Frame, true); break;
    case idMissionSetCurrent: HandleMissionSetCurrent(Frame); break;
    case idMissionRequestList: HandleMissionRequestList(Frame); break;
    case idMissionClearAll: HandleMissionClearAll(Frame); break;
    case idMissionCount: HandleMissionCount(Frame); break;
    case idMissionItem: HandleMissionItem(Frame, false); break;
    case idMissionItemInt: HandleMissionItem(Frame, true); break;
    case idCommandLong: HandleCommandLong(Frame); break;
    default: break;   // heartbeats, acknowledgements and the rest are only logged
    }
}

void TFakeVehicle::HandleRequestDataStream(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    TFakeStreamRequest q;
    q.SysID = Frame.SysID;
    q.CompID = Frame.CompID;
    q.Rate = r.U16();
    q.TargetSystem = r.U8();
    q.TargetComponent = r.U8();
    q.StreamID = r.U8();
    q.StartStop = r.U8();
    std::lock_guard lock(FStateSync);
    FStreamRequests.push_back(q);
    TrimToLimit(FStreamRequests);
    // The request is recorded even when it is for another system or names a stream past 12; only
    // the rates stay as they were.
    if (!IsForMe(q.TargetSystem) || q.StreamID >= FStreamRates.size())
        return;
    // A StartStop of 0 stops the stream whatever rate was asked.
    const uint16_t rate = q.StartStop ? q.Rate : 0;
    const auto now = std::chrono::steady_clock::now();
    // Stream 0 covers 1 to 12, and a single id covers only itself. Setting the due time to now
    // makes the next RunStreams send at once.
    for (size_t id = q.StreamID == 0 ? 1 : q.StreamID; id <= (q.StreamID == 0 ? 12u : q.StreamID); ++id) {
        FStreamRates[id] = rate;
        FStreamDue[id] = now;
    }
}

uint16_t TFakeVehicle::StreamRate(uint8_t StreamID) const
{
    std::lock_guard lock(FStateSync);
    return StreamID < FStreamRates.size() ? FStreamRates[StreamID] : 0;
}

void TFakeVehicle::SetTelemetry(const TFakeTelemetry& Telemetry)
{
    std::lock_guard lock(FStateSync);
    FTelemetry = Telemetry;
}

int TFakeVehicle::RunStreams()
{
    using namespace std::chrono;
    std::vector<uint8_t> due;
    int untilNext = -1;
    {
        std::lock_guard lock(FStateSync);
        const auto now = steady_clock::now();
        // Index 0 is never scheduled; it only serves as "all" in requests.
        for (uint8_t id = 1; id < FStreamRates.size(); ++id) {
            if (FStreamRates[id] == 0)
                continue;
            if (now >= FStreamDue[id]) {
                due.push_back(id);
                // The interval is 1,000,000 / rate µs, so 4 Hz gives 250,000 µs. Taking the max
                // with now stops a stall from being caught up in a burst.
                FStreamDue[id] = std::max(FStreamDue[id] + microseconds(1'000'000 / FStreamRates[id]), now);
            }
            // Counted for every running stream, not only the due ones, so the loop's poll ends at
            // the earliest deadline among them.
            const int wait = static_cast<int>(duration_cast<milliseconds>(FStreamDue[id] - now).count()) + 1;
            untilNext = untilNext < 0 ? wait : std::min(untilNext, wait);
        }
    }
    // Sent after unlocking, since SendStream takes FStateSync again and stamps times under
    // FWriteSync.
    for (uint8_t id : due)
        SendStream(id);
    return untilNext;
}

void TFakeVehicle::SendStream(uint8_t StreamID)
{
    TFakeTelemetry t;
    {
        std::lock_guard lock(FStateSync);
        // A copy, so that SetTelemetry on another thread cannot change a group halfway through
        // sending.
        t = FTelemetry;
    }
    const uint32_t ms = TimeBootMs();
    const uint64_t us = TimeUSec();
    t.Attitude.TimeBootMs = t.GlobalPosition.TimeBootMs = t.RCChannelsRaw.TimeBootMs = t.ScaledPressure.TimeBootMs = ms;
    t.RawIMU.TimeUSec = us;
    // ArduPilot stamps GPS_RAW_INT with its last fix's boot time, 0 before a fix; bridges and companion
    // computers send UNIX time, which a ground station must tell apart by its size.
    if (FOptions.GPSUnixTime)
        t.GPSRaw.TimeUSec = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    else
        t.GPSRaw.TimeUSec = t.GPSRaw.FixType >= 2 ? us : 0;
    // Grouped and ordered as ArduPilot does: SENSOR_OFFSETS with the raw sensors, where its older versions
    // sent it, MEMINFO right after SYS_STATUS, and the estimator, board and wind reports in EXTRA3.
    switch (StreamID) {
    case 1:
        SendRawIMU(t.RawIMU);
        SendScaledPressure(t.ScaledPressure);
        SendSensorOffsets(t.SensorOffsets);
        break;
    case 2:
        SendSysStatus(t.SysStatus);
        SendMemInfo(t.MemInfo);
        SendGPSRaw(t.GPSRaw);
        if (FOptions.SendGPSStatus)   // ArduPilot does not: the satellite count is GPS_RAW_INT's
            SendGPSStatus(t.GPSStatus);
        SendNavControllerOutput(t.NavControllerOutput);
        break;
    case 3: SendRCChannelsRaw(t.RCChannelsRaw); break;
    case 6: SendGlobalPosition(t.GlobalPosition); break;
    case 10: SendAttitude(t.Attitude); break;
    case 11: SendVFRHud(t.VFRHud); break;
    case 12:   // EXTRA3
        SendAHRS(t.AHRS);
        SendHWStatus(t.HWStatus);
        SendWind(t.Wind);
        break;
    default: break;   // streams this vehicle has nothing for
    }
}

// The radio's report once it is due, whatever the streams: the time until the next one, or -1 without a radio.
int TFakeVehicle::SendDueRadio()
{
    const int period = FOptions.RadioPeriodMs;
    if (period <= 0)
        return -1;
    TFakeRadioStatus radio;
    {
        std::lock_guard lock(FStateSync);
        const auto now = std::chrono::steady_clock::now();
        // An unset FRadioDue lies in the past, so the first report goes out at once.
        if (now < FRadioDue)
            return MsUntil(FRadioDue, now);
        // Due at 0 and now at 5000 with a period of 1000 gives 6000: one report, not five.
        FRadioDue = std::max(FRadioDue, now) + std::chrono::milliseconds(period);   // no burst after a stall
        radio = FTelemetry.Radio;
    }
    for (uint8_t id : FOptions.RadioMsgIDs)
        SendFrame({0, FOptions.RadioSysID, FOptions.RadioCompID, id, FakeEncode(radio)}, FRadioSeq);
    return period;
}

// ---- The log of what arrived -----------------------------------------------------------------------------

std::vector<TFakeFrame> TFakeVehicle::Received() const
{
    std::lock_guard lock(FLogSync);
    // A copy, taken under the lock, that stays stable for the caller.
    return FLog;
}

std::vector<TFakeFrame> TFakeVehicle::Received(uint8_t MsgID) const
{
    std::vector<TFakeFrame> frames;
    std::lock_guard lock(FLogSync);
    for (const TFakeFrame& f : FLog)
        if (f.MsgID == MsgID)
            frames.push_back(f);
    return frames;
}

size_t TFakeVehicle::Count(uint8_t MsgID) const
{
    std::lock_guard lock(FLogSync);
    return static_cast<size_t>(
        std::count_if(FLog.begin(), FLog.end(), [&](const TFakeFrame& f) { return f.MsgID == MsgID; }));
}

std::optional<std::vector<uint8_t>> TFakeVehicle::WaitFor(uint8_t MsgID, std::chrono::milliseconds Timeout,
                                                          size_t Index) const
{
    std::optional<std::vector<uint8_t>> payload;
    std::unique_lock lock(FLogSync);
    // The predicate runs under FLogSync on every notify. Index counts from the oldest frame still
    // kept, so ClearReceived or trimming shifts it.
    FLogChanged.wait_for(lock, Timeout, [&] {
        size_t seen = 0;
        for (const TFakeFrame& f : FLog)
            if (f.MsgID == MsgID && seen++ == Index) {
                // Copied while the lock is held, so later trimming cannot touch the result.
                payload = f.Payload;
                return true;
            }
        return false;
    });
    return payload;
}

bool TFakeVehicle::WaitForCount(uint8_t MsgID, size_t Count, std::chrono::milliseconds Timeout) const
{
    // A Count of 0 is met at once. Otherwise the call waits for the frame at index Count - 1,
    // which is the Count-th one.
    return Count == 0 || WaitFor(MsgID, Timeout, Count - 1).has_value();
}

void TFakeVehicle::ClearReceived()
{
    std::lock_guard lock(FLogSync);
    // No notify: a waiter rechecks only on the next frame or its timeout. FFramesReceived keeps
    // its total.
    FLog.clear();
}
