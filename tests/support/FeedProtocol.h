#pragma once
// A MAVLink protocol (or one derived from it) without a link: frames made by the fake vehicle's encoders are
// handed to it as the client hands them over, and the link's status is set by the test. For suites that
// link mavlink_sensors and fake_vehicle.

#include "FakeVehicle.h"
#include "Velt.Sensor.MAVLink.h"

template <class TProtocol>
class TFeedProtocolOf : public TProtocol {
public:
    TFeedProtocolOf() : TProtocol(nullptr) {}
    ~TFeedProtocolOf() override { this->Shutdown(); }
    void Send(std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload, std::uint8_t SystemID = 1)
    {
        const auto bytes = FakeEncodeFrame({FSequence++, SystemID, 1, MsgID, Payload});
        TBuffer buffer;
        buffer.Assign(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        this->DoProcessMessage(buffer);
    }
    // An autopilot of this MAV_TYPE (1 a plane), armed; the first frame sets the connection up.
    void Heartbeat(std::uint8_t Type = 1) { Send(0, TFakeWriter().U32(0).U8(Type).U8(3).U8(0x51).U8(4).U8(3).Take()); }
    void Param(const char* Name, float Value) { Send(22, TFakeWriter().F32(Value).U16(1).U16(0).Chars(Name, 16).U8(9).Take()); }
    void SetStatus(TDeviceStatus Status) { this->SetDeviceStatus(Status); }
    void Loaded() { this->DoAttributesLoaded(); }

protected:
    HRESULT DoSetupDevice() override { return S_FALSE; }
    std::uint8_t FSequence = 0;
};

using TFeedProtocol = TFeedProtocolOf<TMAVLinkProtocol>;
