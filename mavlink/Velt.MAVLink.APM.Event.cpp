/*
 * Hooks a protocol's six dialect callback slots to the proxy's subscribers while the proxy lives,
 * and empties the slots when it ends.
 */
#include "Velt.MAVLink.APM.Event.h"

TAPMEventProxy::TAPMEventProxy(TAPMProtocol* Provider) : FProvider(Provider)
{
    // With no provider nothing is hooked, and the destructor likewise does nothing.
    if (!FProvider)
        return;
    TAPMProtocol& p = *FProvider;
    // Each lambda captures the proxy and hands the raising protocol to every subscriber through
    // Forward; any callback already in the slot is replaced.
    p.OnFreeMemoryChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.FreeMemoryChanged(P); }); };
    p.OnSensorCalibrationsChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.SensorCalibrationsChanged(P); }); };
    p.OnMagneticDeclinationChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.MagneticDeclinationChanged(P); }); };
    p.OnAHRSChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.AHRSChanged(P); }); };
    p.OnDynamicAirPressureChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.DynamicAirPressureChanged(P); }); };
    p.OnRadioChanged = [this](TAPMProtocol& P) { Forward([&](IAPMEvent& s) { s.RadioChanged(P); }); };
}

TAPMEventProxy::~TAPMEventProxy()
{
    if (!FProvider)
        return;
    TAPMProtocol& p = *FProvider;
    // Emptying the slots stops the protocol from calling into a destroyed proxy.
    p.OnFreeMemoryChanged = nullptr;
    p.OnSensorCalibrationsChanged = nullptr;
    p.OnMagneticDeclinationChanged = nullptr;
    p.OnAHRSChanged = nullptr;
    p.OnDynamicAirPressureChanged = nullptr;
    p.OnRadioChanged = nullptr;
}
