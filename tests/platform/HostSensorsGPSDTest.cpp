// The gpsd host-sensor provider against a real gpsd that reads NMEA sentences from a pseudo-terminal and
// serves them on a free loopback port.

#include "Platform.HostSensors.GPSD.h"

#include "Eventually.h"
#include "FakeGPSD.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace fakegps;

// Records what a sensor and the provider tell, from any thread.
class Sink : public IHostSensorEvents, public IHostSensorManagerEvents {
public:
    void OnDataUpdated(IHostSensor&, const THostDataReport& Report) override
    {
        std::lock_guard lock(FLock);
        FReports.push_back(Report);
    }
    void OnStateChanged(IHostSensor&, THostSensorState State) override
    {
        std::lock_guard lock(FLock);
        FStates.push_back(State);
    }
    // Property changes are dropped; no test here subscribes to them.
    void OnPropertyChanged(IHostSensor&, const THostValueList&) override {}
    void OnLeave(const TGUID& ID) override
    {
        std::lock_guard lock(FLock);
        FLeft.push_back(ID);
    }
    void OnSensorEnter(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState) override
    {
        std::lock_guard lock(FLock);
        FEntered.push_back(Sensor);
    }

    // Each accessor returns a copy taken under the lock, so a test can inspect it while later
    // events keep arriving.
    std::vector<THostDataReport> Reports() const { std::lock_guard lock(FLock); return FReports; }
    std::vector<THostSensorState> States() const { std::lock_guard lock(FLock); return FStates; }
    std::vector<TGUID> Left() const { std::lock_guard lock(FLock); return FLeft; }
    THostSensorList Entered() const { std::lock_guard lock(FLock); return FEntered; }

private:
    // Mutable so the const snapshot accessors can lock it too; callbacks append under it while the
    // test thread reads.
    mutable std::mutex FLock;
    std::vector<THostDataReport> FReports;
    std::vector<THostSensorState> FStates;
    std::vector<TGUID> FLeft;
    THostSensorList FEntered;
};

// Returns null unless the provider lists exactly one GPS sensor, so a missing or doubled entry
// fails the caller's ASSERT_NE.
std::shared_ptr<IHostSensor> OnlySensor(IHostSensorProvider& Provider)
{
    THostSensorList all;
    Provider.GetSensorsByType(HostKeys::TypeGPS, all);
    return all.size() == 1 ? all[0] : nullptr;
}

// GetState's result code is ignored; state starts as Error so a call that leaves it unwritten
// reads as Error rather than as a state a test waits for.
THostSensorState StateOf(const IHostSensor& Sensor)
{
    THostSensorState state = THostSensorState::Error;
    Sensor.GetState(state);
    return state;
}

bool HasSatellites(const THostDataReport& Report)
{
    // A report counts as having satellites once it carries SatellitesUsed at all, whatever its
    // value.
    return FindHostValue(Report.Values, HostKeys::SatellitesUsed) != nullptr;
}

// ---- Tests with gpsd -------------------------------------------------------------------------------------------

class GPSDHostSensors : public ::testing::Test {
protected:
    // Skips the whole fixture when no gpsd program is found. The pseudo-terminal must be open and
    // a free port chosen before StartGPSD, which hands both to the gpsd process.
    void SetUp() override
    {
        FProgram = FindGPSD();
        if (!FProgram)
            GTEST_SKIP() << "gpsd is not installed (Debian package gpsd): the gpsd provider is not tested";
        ASSERT_TRUE(FPty.IsOpen());
        FPort = FreeLoopbackPort();
        ASSERT_NE(FPort, 0);
        StartGPSD();
    }

    void StartGPSD()
    {
        // emplace destroys any earlier GPSDProcess object first, so a test can call this again
        // after Kill to bring gpsd back on the same port and terminal.
        FGPSD.emplace(*FProgram, FPort, FPty.SlavePath());
        ASSERT_TRUE(FGPSD->Started());
    }

    std::optional<fs::path> FProgram;
    PseudoTerminal FPty;
    // 0 means no free port was found; SetUp fails on it.
    std::uint16_t FPort = 0;
    std::optional<GPSDProcess> FGPSD;
    // Declared after FPty so that FPty is already constructed when the feeder is given it, since
    // members are built in declaration order.
    NMEAFeeder FFeeder{FPty};
};

TEST_F(GPSDHostSensors, AFixArrivesUnderTheKeysAndUnitsTheGPSDeviceSensorReads)
{
    auto sink = std::make_shared<Sink>();
    TGPSDHostSensorProvider provider({{"localhost", FPort}}, 100ms);
    auto sensor = OnlySensor(provider);
    ASSERT_NE(sensor, nullptr);
    // The ID depends only on the server's host and port, so GPSDSensorID with the same server
    // predicts it.
    EXPECT_EQ(sensor->GetID(), GPSDSensorID({"localhost", FPort}));
    ASSERT_EQ(sensor->SetEventSink(sink), S_OK);
    // All events but PropertyChanged: the gpsd sensor answers E_INVALIDARG when asked for that
    // one, as SupportDataAndStateEventsOnly shows.
    ASSERT_EQ(sensor->SetEventInterest(AllHostSensorEvents & ~HostEventBit(THostSensorEvent::PropertyChanged)), S_OK);

    // The first fixes may come before gpsd has seen the whole sky.
    ASSERT_TRUE(Eventually([&] {
        // Looks at the newest report, not any report, since early fixes can lack satellite data.
        const auto reports = sink->Reports();
        return !reports.empty() && HasSatellites(reports.back());
    })) << "no fix with satellites from gpsd on port " << FPort;
    EXPECT_EQ(StateOf(*sensor), THostSensorState::Ready);
    const auto states = sink->States();
    ASSERT_FALSE(states.empty());
    // The last state told to the sink must agree with what GetState returns.
    EXPECT_EQ(states.back(), THostSensorState::Ready);

    // Doubles are compared within tolerance; integer cases compare the whole variant, so a value
    // stored as another alternative also fails.
    struct Case {
        const char* what;
        THostPropertyKey key;
        THostValue expected;
        double tolerance;   // for doubles
    } cases[] = {
        {"latitude", HostKeys::LatitudeDegrees, 45.5, 1e-7},
        {"longitude", HostKeys::LongitudeDegrees, 5.9, 1e-7},
        {"altitude", HostKeys::AltitudeSeaLevelMetres, 400.0, 1e-3},
        {"speed", HostKeys::SpeedKnots, 10.0, 1e-3},
        {"course", HostKeys::TrueHeadingDegrees, 123.4, 1e-3},
        {"PDOP", HostKeys::PositionDilution, 1.6, 1e-3},
        {"HDOP", HostKeys::HorizontalDilution, 0.9, 1e-3},
        {"VDOP", HostKeys::VerticalDilution, 1.3, 1e-3},
        {"fix quality", HostKeys::FixQuality, std::int64_t(1), 0},
        {"fix type", HostKeys::FixType, std::int64_t(2), 0},
        {"satellites used", HostKeys::SatellitesUsed, std::int64_t(12), 0},
        {"satellites in view", HostKeys::SatellitesInView, std::int64_t(12), 0},
        {"status", HostKeys::GPSStatus, std::int64_t(1), 0},
    };
    // gpsd reports as sentences arrive: a report made from one without speed leaves the speed out. The
    // values are checked on the first report that carries them all.
    THostDataReport report;
    // report is overwritten on every poll and kept after the wait, so the loop below checks the
    // first report that held all thirteen keys.
    ASSERT_TRUE(Eventually([&] {
        return sensor->GetData(report) == S_OK &&
               std::all_of(std::begin(cases), std::end(cases), [&](const Case& c) { return FindHostValue(report.Values, c.key); });
    })) << "no report with every value from gpsd on port " << FPort;
    for (const auto& c : cases) {
        const THostValue* value = FindHostValue(report.Values, c.key);
        ASSERT_NE(value, nullptr) << c.what;
        if (std::holds_alternative<double>(c.expected)) {
            ASSERT_TRUE(std::holds_alternative<double>(*value)) << c.what;
            EXPECT_NEAR(std::get<double>(*value), std::get<double>(c.expected), c.tolerance) << c.what;
        } else {
            EXPECT_EQ(*value, c.expected) << c.what;
        }
    }
    // The device sensor multiplies the knots back: it shows gpsd's m/s, 10 knots.
    const double metresPerSecond = std::get<double>(*FindHostValue(report.Values, HostKeys::SpeedKnots)) *
                                   GPSDKnotsToMetresPerSecond;
    EXPECT_NEAR(metresPerSecond, 10 * 1852.0 / 3600, 1e-3);
    // The time stamp is the fix's UTC time: a whole second after the first one written.
    ASSERT_GE(report.TimeStamp, FirstFixTime);
    // One second is 10,000,000 time-stamp units here, so the difference must be a whole multiple
    // of it.
    EXPECT_EQ((report.TimeStamp - FirstFixTime) % 10'000'000u, 0u);
}

TEST_F(GPSDHostSensors, LeavesWhenGPSDGoesAndEntersAgainWhenItComesBack)
{
    // Two sinks: the provider's receives enter events, and the sensor's receives its own leave
    // event.
    auto managerSink = std::make_shared<Sink>();
    auto sensorSink = std::make_shared<Sink>();
    TGPSDHostSensorProvider provider({{"localhost", FPort}}, 100ms);
    ASSERT_EQ(provider.SetEventSink(managerSink), S_OK);
    auto first = OnlySensor(provider);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->SetEventSink(sensorSink), S_OK);
    // The first connection may come before the sink is set: the provider connects from its constructor.
    ASSERT_TRUE(Eventually([&] { return StateOf(*first) == THostSensorState::Ready; }));

    // Ending gpsd drops the connection; the old sensor object then tells its sink it left, and
    // GetState and GetData return E_HOSTSENSOR_DISCONNECTED.
    FGPSD->Kill();
    ASSERT_TRUE(Eventually([&] { return !sensorSink->Left().empty(); }));
    EXPECT_EQ(sensorSink->Left(), std::vector<TGUID>{first->GetID()});
    THostSensorState state{};
    EXPECT_EQ(first->GetState(state), E_HOSTSENSOR_DISCONNECTED);
    // GetState still writes NotAvailable while it returns the error code.
    EXPECT_EQ(state, THostSensorState::NotAvailable);
    THostDataReport report;
    EXPECT_EQ(first->GetData(report), E_HOSTSENSOR_DISCONNECTED);
    // The provider still lists the sensor, under the same ID, as not available.
    auto placeholder = OnlySensor(provider);
    ASSERT_NE(placeholder, nullptr);
    // A new object replaces the dead one in the list, so whoever holds first keeps a disconnected
    // sensor.
    EXPECT_NE(placeholder, first);
    EXPECT_EQ(placeholder->GetID(), first->GetID());
    EXPECT_EQ(StateOf(*placeholder), THostSensorState::NotAvailable);
    // The placeholder has no data yet and answers S_FALSE, unlike the E_HOSTSENSOR_DISCONNECTED of
    // the old object.
    EXPECT_EQ(placeholder->GetData(report), S_FALSE);

    // Counted before the restart because earlier enter events may already be recorded; only a
    // later one proves the reconnect.
    const std::size_t entered = managerSink->Entered().size();
    StartGPSD();
    ASSERT_TRUE(Eventually([&] { return managerSink->Entered().size() > entered; }));
    // The object that enters again is the placeholder itself, so anyone holding it sees it become
    // Ready without looking it up again.
    EXPECT_EQ(managerSink->Entered().back(), placeholder);
    EXPECT_TRUE(Eventually([&] { return StateOf(*placeholder) == THostSensorState::Ready; }));
}

TEST_F(GPSDHostSensors, AReceiverThatFallsSilentGoesStaleAndComesBackWithItsNextFix)
{
    auto sensorSink = std::make_shared<Sink>();
    // Unlike the other tests, this provider gets a third argument, 1000 ms; with it, a receiver
    // that stops sending must reach NoData within the 10 s wait.
    TGPSDHostSensorProvider provider({{"localhost", FPort}}, 100ms, 1000ms);
    auto sensor = OnlySensor(provider);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->SetEventInterest(HostEventBit(THostSensorEvent::StateChanged) | HostEventBit(THostSensorEvent::DataUpdated)), S_OK);
    ASSERT_EQ(sensor->SetEventSink(sensorSink), S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(*sensor) == THostSensorState::Ready; }));

    // gpsd keeps running and the connection stays up; only the NMEA feed on the pseudo-terminal
    // goes quiet.
    FFeeder.SetSilent(true);
    ASSERT_TRUE(Eventually([&] { return StateOf(*sensor) == THostSensorState::NoData; }, 10s));
    EXPECT_EQ(sensorSink->States().back(), THostSensorState::NoData);
    const std::size_t reports = sensorSink->Reports().size();

    FFeeder.SetSilent(false);
    ASSERT_TRUE(Eventually([&] { return StateOf(*sensor) == THostSensorState::Ready; }, 10s));
    EXPECT_EQ(sensorSink->States().back(), THostSensorState::Ready);
    EXPECT_TRUE(Eventually([&] { return sensorSink->Reports().size() > reports; }));   // the same fix, told again
}

// ---- Tests without gpsd ----------------------------------------------------------------------------------------

TEST(GPSDHostSensorsUnreachable, AreListedAsNotAvailableAndNeverEnter)
{
    auto sink = std::make_shared<Sink>();
    // A free port with nothing listening, so every connection attempt fails.
    const std::uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    std::shared_ptr<IHostSensor> sensor;
    {
        TGPSDHostSensorProvider provider({{"127.0.0.1", port}}, 10ms);
        provider.SetEventSink(sink);
        sensor = OnlySensor(provider);
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->GetType(), HostKeys::TypeGPS);
        EXPECT_EQ(sensor->GetCategory(), HostKeys::CategoryLocation);
        std::string name;
        ASSERT_EQ(sensor->GetFriendlyName(name), S_OK);
        EXPECT_EQ(name, "gpsd 127.0.0.1:" + std::to_string(port));
        std::shared_ptr<IHostSensor> byID;
        ASSERT_EQ(provider.GetSensorByID(GPSDSensorID({"127.0.0.1", port}), byID), S_OK);
        EXPECT_EQ(byID, sensor);
        THostSensorList accelerometers;
        // Asking for a type the provider has none of returns S_OK with an empty list, not an
        // error.
        ASSERT_EQ(provider.GetSensorsByType(HostKeys::TypeAccelerometer3D, accelerometers), S_OK);
        EXPECT_TRUE(accelerometers.empty());
        THostDataReport report;
        // Never connected, so there is no report yet: S_FALSE rather than a failure code.
        EXPECT_EQ(sensor->GetData(report), S_FALSE);
    }   // the provider stops its thread while it retries
    // The test's shared_ptr keeps the sensor alive after its provider is destroyed, and it stays
    // NotAvailable.
    EXPECT_EQ(StateOf(*sensor), THostSensorState::NotAvailable);
    // It never connected, so the manager sink never saw an enter.
    EXPECT_TRUE(sink->Entered().empty());
}

TEST(GPSDHostSensorsUnreachable, SupportDataAndStateEventsOnly)
{
    // Built directly, without a provider; 2947 is also the port ParseGPSDServers fills in when
    // none is given.
    TGPSDHostSensor sensor({"localhost", 2947}, THostSensorState::NotAvailable);
    struct Case {
        THostSensorEvent kind;
        bool supported;
    } cases[] = {
        {THostSensorEvent::DataUpdated, true},
        {THostSensorEvent::StateChanged, true},
        {THostSensorEvent::PropertyChanged, false},
    };
    for (const auto& c : cases) {
        // Starts at the opposite answer so the check proves that SupportsEvent wrote it.
        bool supported = !c.supported;
        ASSERT_EQ(sensor.SupportsEvent(c.kind, supported), S_OK);
        EXPECT_EQ(supported, c.supported) << int(c.kind);
        EXPECT_EQ(sensor.SetEventInterest(HostEventBit(c.kind)), c.supported ? S_OK : E_INVALIDARG) << int(c.kind);
    }
    // CurrentReportInterval is writable as a uint64 and reads back unchanged; FriendlyName is
    // refused with E_INVALIDARG.
    ASSERT_EQ(sensor.SetProperties({{HostKeys::CurrentReportInterval, std::uint64_t(500)}}), S_OK);
    THostValue interval;
    ASSERT_EQ(sensor.GetProperty(HostKeys::CurrentReportInterval, interval), S_OK);
    EXPECT_EQ(interval, THostValue(std::uint64_t(500)));
    EXPECT_EQ(sensor.SetProperties({{HostKeys::FriendlyName, std::string("x")}}), E_INVALIDARG);
}

TEST(GPSDSensorID, IsAVersion5UUIDOverTheServer)
{
    // Expected values from Python's uuid.uuid5 with the same namespace and name.
    struct Case {
        TGPSDServer server;
        const char* id;
    } cases[] = {
        {{"localhost", 2947}, "{3C5902D8-301C-504C-B28B-582BF6CE4FE5}"},
        {{"192.168.1.20", 3000}, "{D93940C1-845B-5B05-B4FA-7DAD4D4D8D3A}"},
        {{"::1", 2947}, "{BC1A863D-73FF-5410-AB86-6C5DD954606A}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GPSDSensorID(c.server).ToString(), c.id) << c.server.Host;
}

TEST(ParseGPSDServers, ReadsHostsAndPortsAndSkipsBadEntries)
{
    // Entries are comma-separated and trimmed, and a missing port becomes 2947. IPv6 hosts go in
    // brackets with an optional :port, and a bare ::1 is taken whole as a host. Entries with port
    // 0, a port above 65535, a non-numeric port, an empty host or text after the bracket are
    // dropped, while the good ones remain.
    struct Case {
        const char* text;
        std::vector<TGPSDServer> servers;
    } cases[] = {
        {"", {}},
        {"localhost", {{"localhost", 2947}}},
        {"gps.local:3000", {{"gps.local", 3000}}},
        {" a:1 , b ", {{"a", 1}, {"b", 2947}}},
        {"[::1]:4000,[fe80::1]", {{"::1", 4000}, {"fe80::1", 2947}}},
        {"::1", {{"::1", 2947}}},
        {"a:0,b:70000,c:x,:5,[::1]x,d", {{"d", 2947}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGPSDServers(c.text), c.servers) << c.text;
}

// NMEASentence puts the leading $ before the text it is given, and appends the *, two upper-case
// hex checksum digits and CR LF.
TEST(NMEASentence, EndsWithTheXORChecksum)
{
    // Checksum from an independent computation (Python, XOR of the bytes between '$' and '*').
    EXPECT_EQ(NMEASentence("GPGGA,120000.00,4530.0000,N,00554.0000,E,1,12,0.9,400.0,M,47.0,M,,"),
              "$GPGGA,120000.00,4530.0000,N,00554.0000,E,1,12,0.9,400.0,M,47.0,M,,*64\r\n");
}

}   // namespace
