#include "Velt.MAVLink.Event.h"

TMAVLinkEventProxy::TMAVLinkEventProxy(TMAVLinkProtocol* Provider) : TProtocolEventProxyOf(Provider), FProvider(Provider)
{
    if (!FProvider)
        return;
    FProvider->OnSensorAvailableChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) {
        Forward([&](IMAVLinkEvent& s) { s.SensorAvailableChanged(P, S); });
    };
    FProvider->OnSensorEnabledChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) {
        Forward([&](IMAVLinkEvent& s) { s.SensorEnabledChanged(P, S); });
    };
    FProvider->OnSensorOperationalChanged = [this](TMAVLinkProtocol& P, TMAVLinkSensor S) {
        Forward([&](IMAVLinkEvent& s) { s.SensorOperationalChanged(P, S); });
    };
    FProvider->OnAttributesLoaded = [this](TMAVLinkProtocol& P) { Forward([&](IMAVLinkEvent& s) { s.AttributesLoaded(P); }); };
    FProvider->OnHomeLocationChanged = [this](TMAVLinkProtocol& P, double Longitude, double Latitude, double Altitude) {
        Forward([&](IMAVLinkEvent& s) { s.HomeLocationChanged(P, Longitude, Latitude, Altitude); });
    };
    FProvider->OnUpdateRateChanged = [this](TMAVLinkProtocol& P, TMAVDataStream D) {
        Forward([&](IMAVLinkEvent& s) { s.UpdateRateChanged(P, D); });
    };
}

TMAVLinkEventProxy::~TMAVLinkEventProxy()
{
    if (!FProvider)
        return;
    FProvider->OnSensorAvailableChanged = nullptr;
    FProvider->OnSensorEnabledChanged = nullptr;
    FProvider->OnSensorOperationalChanged = nullptr;
    FProvider->OnAttributesLoaded = nullptr;
    FProvider->OnHomeLocationChanged = nullptr;
    FProvider->OnUpdateRateChanged = nullptr;
}
