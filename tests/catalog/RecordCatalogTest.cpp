// The record catalog of a session: our writer against golden files made from the byte layout by an
// independent generator, a round trip of every field, and the load check: versions, blocks of the wrong
// size, missing configuration blocks answered every way, and a cut file.

#include "Quelm.Record.Catalog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Golden files sit in the folder named by QUELM_TEST_DATA; paths are built by appending the file
// name to this prefix.
const std::string Data = std::string(QUELM_TEST_DATA) + "/record/";

TGUID Guid(const char* Text)
{
    return TGUID::Parse(Text);
}

// Every timestamp here shares the date, hour and minute fields and differs only in the last two,
// so Time(48, 250) and Time(49, 875) are 1.625 s apart.
TSystemTime Time(std::uint16_t Second, std::uint16_t Milliseconds)
{
    return {2023, 6, 2, 13, 14, 35, Second, Milliseconds};
}

// The session of session.rec, field by field as its generator lists them.
struct TSession {
    TVeltRecordInformation Record;
    TVeltMediaInformations Medias;
    TVeltSensorInformations Sensors;
    TQuelmInformations Display;
    TQuelmDroneSensors Roles;
    TQuelmDroneSpecifications Specifications;
    TQuelmDroneMedias Cameras;
    TQuelmDroneAlarms Alarms;
};

// The floats are binary fractions (0.75, 0.0625, 152.75 and so on), so they survive a write and
// read exactly and the field-by-field equality checks need no tolerance.
TSession GoldenSession()
{
    TSession s;
    s.Record = {"Ada Pilot", "Heron 2", "Harbour survey, north pier to the lighthouse and back, pass two.",
                "Calm sea, light westerly wind; one camera and three sensors.", "QuelmLite 0.9.3", Time(48, 250),
                {7.25, 43.5, 152.75f, 270.5f}, 1, 3, 5, 7, 1};
    TVeltMediaInformation m;
    m.FileName = "session/camera.avi";
    m.MediaName = "Pilot camera";
    m.MediaID = Guid("{6D656469-6131-4A2B-8C3D-4E5F60718293}");
    m.Options = 1;
    m.StartTime = Time(49, 875);
    m.MediaTypes = 3;
    m.Video = {1.75f, 0.0625f, 3.5f, of2_3, istCMOS, vfSECAM, {1280, 720}};
    m.Audio.AudioFormat = af51Surround;
    s.Medias = {m};
    s.Sensors = {{"session/gps.idx", "GPS receiver", Guid("{53454E31-A1B1-4C11-8D11-0123456789A1}"), 1},
                 {"session/ahrs.idx", "Attitude heading reference", Guid("{53454E32-A2B2-4C22-8D22-0123456789A2}"), 1},
                 {"session/baro.idx", "Barometric altimeter", Guid("{53454E33-A3B3-4C33-8D33-0123456789A3}"), 1}};
    s.Display.IMUEnabled = true;
    s.Display.QuelmType = otDigital;
    s.Display.Digital = {0.75f, 0x0040C080, 0.125f, 0.1875f, 0.0625f, 0.3125f, 0x00048453, 50.5f, 12.25f, 300.5f};
    // Role k (1, 2, ... in stored order) has provider {F1E2D3kk-...-6655443322kk} and ID {1D2C3Bkk-...-A5B4C3D2E1kk}.
    std::uint8_t k = 0;
    // Each call bumps k and builds a provider and an ID whose first field and last byte carry k:
    // the first call gives 0xF1E2D301 ending in 0x01. Calls must keep the stored order (roles,
    // power sources, then each engine's tachometer, temperature and amperemeter), because the
    // golden file fixes which number lands in which slot.
    const auto next = [&k] {
        ++k;
        return TSensorInformation{TGUID{0xF1E2D300u + k, 0xB4A5, 0x4697, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, k}},
                                  TGUID{0x1D2C3B00u + k, 0x4A59, 0x4687, {0x97, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, k}}};
    };
    // Roles() yields pointers into the record, so assigning through them fills the roles in place.
    for (TSensorInformation* role : s.Roles.Roles())
        *role = next();
    s.Roles.Altimeters.MaxRadarAltimeterAltitude = 6.5f;
    // Power source p gets type p + 1 and the bounds 10(p+1) + 0.5 and 10(p+1) + 2.75: p = 0 gives
    // 10.5 and 12.75, p = 2 gives 30.5 and 32.75.
    for (int p = 0; p < 3; ++p)
        s.Roles.PowerSources[p] = {static_cast<TPowerSourceType>(p + 1), next(), 10.0f * (p + 1) + 0.5f, 10.0f * (p + 1) + 2.75f};
    // Engine e works from base 100(e+1): engine 0 has a tachometer range of 100.5 to 110.25, and
    // engine 7 starts at 800.5. The power type cycles 1, 2, 3, 1, ... through e % 3 + 1.
    for (int e = 0; e < 8; ++e) {
        const float base = 100.0f * (e + 1);
        TEngine& engine = s.Roles.Engines[e];
        engine.Tachometer = next();
        engine.TachometerMin = base + 0.5f;
        engine.TachometerMax = base + 10.25f;
        engine.Temperature = next();
        engine.TemperatureMin = base + 20.75f;
        engine.TemperatureMax = base + 30.125f;
        engine.PowerType = static_cast<TPowerSourceType>(e % 3 + 1);
        engine.Amperemeter = next();
        engine.AmperemeterMin = base + 40.375f;
        engine.AmperemeterMax = base + 50.625f;
    }
    s.Specifications = {20, 1250.5f, dtMultiCopter, 9.25f, 27.75f};
    s.Cameras.PilotCamera = {Guid("{50494C4F-5443-4A4D-8B01-0A0B0C0D0E0F}"), 1, of1_2, 0.03125f, 2.75f};
    s.Cameras.CopilotCamera = {Guid("{434F5049-4C4F-4B54-9C02-1A1B1C1D1E1F}"), 3, of1_3, 0.09375f, 4.25f};
    s.Alarms = {24, 8.5f, 15.25f, 2.5f, 30.75f, 12.5f};
    return s;
}

// As the recorder writes a session: the blocks, the record information (which sizes the arrays), the
// items filled in place, the file emptied, then the catalog created.
void Write(const std::string& File, const TSession& S)
{
    // The writers here pass false to the constructor and the loads pass true.
    TQuelmRecordCatalogFile catalog(File, false);
    catalog.SetQuelmInformations(S.Display);
    catalog.SetSensors(S.Roles);
    catalog.SetSpecifications(S.Specifications);
    catalog.SetMedias(S.Cameras);
    catalog.SetAlarms(S.Alarms);
    // The record information comes after the blocks and before the copies, because it sizes
    // MediaInformations() and SensorInformations(). The copies assume those arrays have at least
    // as many slots as the session's lists.
    catalog.SetRecordInformation(S.Record);
    std::copy(S.Medias.begin(), S.Medias.end(), catalog.MediaInformations().begin());
    std::copy(S.Sensors.begin(), S.Sensors.end(), catalog.SensorInformations().begin());
    // Emptying the stream before CreateCatalog means a file written earlier leaves no trailing
    // bytes behind that would break the byte-for-byte comparison.
    catalog.Stream().SetSize(0);
    catalog.CreateCatalog(0);
}

// The whole file is read as one string, so EXPECT_EQ compares every byte, size included.
std::string Bytes(const std::string& Path)
{
    return ReadWholeFile(Path);
}

// Answers the load check's questions as a script says, and records them.
class TScriptedHost final : public IRecordCatalogHost {
public:
    // Answers are consumed front first, one per question, and Asked keeps each question in the
    // order it came.
    std::vector<TMessageAnswer> Answers;
    std::vector<TMessageQuestion> Asked;
    // This runs inside each question, before the answer is returned, so a test can act while the
    // load waits on the user.
    std::function<void()> WhileAsking;
    // Mass 999.5 and dtRover differ from the golden record, so a result equal to this record can
    // only have come from the configuration.
    TQuelmDroneSpecifications Specifications{20, 999.5f, dtRover, 1.5f, 2.5f};
    TQuelmDroneMedias Cameras;

    TMessageAnswer Ask(const TMessageQuestion& Question) override
    {
        Asked.push_back(Question);
        if (WhileAsking)
            WhileAsking();
        // Once the script is used up every further question gets Cancel.
        const TMessageAnswer answer = Answers.empty() ? TMessageAnswer::Cancel : Answers.front();
        if (!Answers.empty())
            Answers.erase(Answers.begin());
        return answer;
    }
    // The configured display settings and alarms are default records, so choosing the
    // configuration for them gives empty values.
    TQuelmInformations ConfiguredQuelmInformations() override { return {}; }
    TQuelmDroneSpecifications ConfiguredSpecifications() override { return Specifications; }
    TQuelmDroneMedias ConfiguredMedias() override { return Cameras; }
    TQuelmDroneAlarms ConfiguredAlarms() override { return {}; }
};

// The host must be set before LoadCatalog, since the load check puts its questions to it. A null
// host loads unattended and asks nothing.
HRESULT Load(TQuelmRecordCatalogFile& Catalog, IRecordCatalogHost* Host = nullptr)
{
    Catalog.SetHost(Host);
    Catalog.OpenCatalog(0);
    return Catalog.LoadCatalog();
}

// The value is written little-endian into At..At+3, which must lie inside Bytes: 16 becomes 10 00
// 00 00.
void PutU32(std::string& Bytes, size_t At, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Bytes[At + i] = static_cast<char>(Value >> (8 * i));
}

} // namespace

TEST(RecordCatalog, OurWriterMakesTheGoldenFiles)
{
    TempFolder folder;
    Write(folder / "session.rec", GoldenSession());
    EXPECT_EQ(Bytes(folder / "session.rec"), Bytes(Data + "session.rec"));

    // An empty session still writes a file of fixed size. With no media, no media entry is found
    // on reading back.
    Write(folder / "empty.rec", TSession{});
    const std::string empty = Bytes(folder / "empty.rec");
    ASSERT_EQ(empty.size(), 4888u);
    EXPECT_EQ(empty, Bytes(Data + "empty.rec"));
    TQuelmRecordCatalogFile back(folder / "empty.rec", true);
    ASSERT_EQ(Load(back), S_OK);
    EXPECT_EQ(back.Slots(), 8u);
    EXPECT_EQ(back.FindEntry(RecordInformationID)->Entry.Position, 316u);
    EXPECT_FALSE(back.FindEntry(MediaInformationsID));
}

TEST(RecordCatalog, EveryFieldReadsBackAsWritten)
{
    const TSession s = GoldenSession();
    TQuelmRecordCatalogFile catalog(Data + "session.rec", true);
    ASSERT_EQ(Load(catalog), S_OK);
    // These offsets pin the golden layout. They differ from the empty file's 316 because the two
    // sessions' contents differ.
    EXPECT_EQ(catalog.FindEntry(RecordInformationID)->Entry.Position, 388u);
    EXPECT_EQ(catalog.FindEntry(MediaInformationsID)->Entry.Position, 964u);
    EXPECT_EQ(catalog.FindEntry(SensorInformationsID)->Entry.Position, 1612u);
    EXPECT_EQ(catalog.GetRecordInformation(), s.Record);
    EXPECT_EQ(catalog.MediaInformations(), s.Medias);
    EXPECT_EQ(catalog.SensorInformations(), s.Sensors);
    EXPECT_EQ(catalog.SensorInformations()[1].FileName, "session/ahrs.idx");   // written with '\'
    EXPECT_EQ(catalog.GetQuelmInformations(), s.Display);
    EXPECT_EQ(catalog.GetSensors(), s.Roles);
    EXPECT_EQ(catalog.GetSpecifications(), s.Specifications);
    EXPECT_EQ(catalog.GetMedias(), s.Cameras);
    EXPECT_EQ(catalog.GetAlarms(), s.Alarms);
    EXPECT_EQ(catalog.GetMediaStartTime(0), Time(49, 875));

    // The analog display, which shares its bytes with the digital one, round-trips too.
    TempFolder folder;
    // The expected record keeps only analog values because the analog and digital displays share
    // their stored bytes.
    TSession analog = s;
    analog.Display.QuelmType = otAnalog;
    analog.Display.Digital = {};
    analog.Display.Analog = {0x15, true, {1.5f, 10, 20}, {2.5f, 30, 40}, {3.5f, -50, 60}, {4.5f, 70, -80}, {5.5f, 90, 100}};
    Write(folder / "analog.rec", analog);
    TQuelmRecordCatalogFile back(folder / "analog.rec", true);
    ASSERT_EQ(Load(back), S_OK);
    EXPECT_EQ(back.GetQuelmInformations(), analog.Display);
}

TEST(RecordCatalog, CountsComeFromTheArraysAndStayThoseOfTheBlocks)
{
    TempFolder folder;
    TSession s = GoldenSession();
    s.Record.MediaCount = 0;   // disagrees with the one media
    s.Record.SensorCount = 7;  // and with the three sensors
    {
        TQuelmRecordCatalogFile catalog(folder / "counts.rec", false);
        catalog.SetRecordInformation(s.Record);
        catalog.SetMediaInformations(s.Medias);
        catalog.SetSensorInformations(s.Sensors);
        const std::string before = Bytes(folder / "counts.rec");
        EXPECT_TRUE(before.empty());   // nothing is written before the catalog is created
        catalog.CreateCatalog(0);
        // While recording, the home position is set with a record information of other counts.
        TVeltRecordInformation home = catalog.GetRecordInformation();
        home.Location = {1.5, 2.5, 3.5f, 4.5f};
        home.MediaCount = 4;
        // This second set happens after the catalog exists, with MediaCount 4. Only its location
        // is expected to survive.
        catalog.SetRecordInformation(home);
    }
    // The writer's scope has ended, so it is destroyed before the same file is opened for reading.
    TQuelmRecordCatalogFile back(folder / "counts.rec", true);
    ASSERT_EQ(Load(back), S_OK);
    // The counts come back as 1 and 3, from the one media and three sensors, not the 0, 7 or 4
    // that were set.
    EXPECT_EQ(back.GetRecordInformation().MediaCount, 1);
    EXPECT_EQ(back.GetRecordInformation().SensorCount, 3);
    EXPECT_EQ(back.GetRecordInformation().Location, (TLocation{1.5, 2.5, 3.5f, 4.5f}));
    EXPECT_EQ(back.SensorInformations(), s.Sensors);
}

// The start time falls back in order: the media's own time if set, else the record's time, else
// NoSystemTime. An unset media time with a record time of (1, 2) gives (1, 2).
TEST(RecordCatalog, MediaStartTimeFallsBackToTheRecordsThenToNothing)
{
    TempFolder folder;
    TQuelmRecordCatalogFile catalog(folder / "t.rec", false);
    TVeltRecordInformation r;
    r.MediaCount = 1;
    r.Time = Time(1, 2);
    catalog.SetRecordInformation(r);
    EXPECT_EQ(catalog.GetMediaStartTime(0), Time(1, 2));
    r.Time = NoSystemTime;
    catalog.SetRecordInformation(r);
    EXPECT_EQ(catalog.GetMediaStartTime(0), NoSystemTime);
    catalog.MediaInformations()[0].StartTime = Time(3, 4);
    EXPECT_EQ(catalog.GetMediaStartTime(0), Time(3, 4));
}

TEST(RecordCatalog, DamagedFilesGiveTheirResults)
{
    TempFolder folder;
    const std::string golden = Bytes(Data + "session.rec");
    // information is 10 × 36 + 4 = 364, so the version is patched at 380 and the compatible
    // version at 384.
    constexpr size_t information = 10 * 36 + 4;   // after the table and the description
    const auto version = [&](std::uint32_t Version, std::uint32_t Compatible) {
        std::string b = golden;
        PutU32(b, information + 16, Version);
        PutU32(b, information + 20, Compatible);
        return b;
    };
    std::string wrongType = golden;
    // Flipping the low bit of the information's first byte changes the catalog type, which the
    // load answers with E_INVALIDARG.
    wrongType[information] ^= 0x01;
    std::string mediaSize = golden;
    // The patched field is at 3 × 36 + 20 = 128.
    PutU32(mediaSize, 3 * 36 + 20, 1296);   // the media slot holds two medias; the record says one
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
        std::string error;
    } cases[] = {
        {"version 4/3", version(4, 3), S_OK, ""},
        {"version 3/3", version(3, 3), S_OK, ""},
        {"version 2/2", version(2, 2), E_NOTIMPL, ""},
        {"version 5/4: newer, still readable by version 4", version(5, 4), S_OK, ""},
        {"version 6/5", version(6, 5), E_NOTIMPL, ""},
        {"another catalog type", wrongType, E_INVALIDARG, ""},
        {"a media block of two", mediaSize, E_FAIL, ""},
        {"cut in the drone sensors", golden.substr(0, 5000), E_FAIL,
         "Catalog entry {8B837B3F-47E3-41A3-B55E-D56319F528DE} is cut short (1510 of 3820 bytes)"},
        {"cut in the table", golden.substr(0, 100), E_FAIL, "Catalog description not found"},
    };
    // In these cases a file loads when its compatible version is 3 or 4 (4/3, 3/3, 5/4). Both 2/2
    // and 6/5 give E_NOTIMPL.
    for (const auto& c : cases) {
        const std::string file = folder / "damaged.rec";
        WriteWholeFile(file, c.bytes);
        TQuelmRecordCatalogFile catalog(file, true);
        // A load that throws leaves result at E_FAIL and carries its message in error. The two cut
        // files expect exactly that; every other case expects an empty error.
        HRESULT result = E_FAIL;
        std::string error;
        try {
            result = Load(catalog);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // A media block that disagrees with its count leaves no media behind.
    WriteWholeFile(folder / "media.rec", mediaSize);
    TQuelmRecordCatalogFile catalog(folder / "media.rec", true);
    ASSERT_EQ(Load(catalog), E_FAIL);
    // The failed load clears the media list, so none of the two stored medias is kept.
    EXPECT_TRUE(catalog.MediaInformations().empty());
}

TEST(RecordCatalog, ABlockOfAnotherSizeIsPutToTheUserWithoutTheLockHeld)
{
    TempFolder folder;
    std::string bytes = Bytes(Data + "session.rec");
    // The golden size is 20, so the block now claims 16, and the specifications read as stored
    // carry Size 16.
    PutU32(bytes, 7310, 16);   // the drone specifications' size field
    WriteWholeFile(folder / "s.rec", bytes);
    const TQuelmDroneSpecifications stored{16, 1250.5f, dtMultiCopter, 9.25f, 27.75f};

    struct Case {
        TMessageAnswer answer;
        HRESULT result;
        bool configured;   // the configured specifications replace the block
    } cases[] = {{TMessageAnswer::Yes, S_OK, true}, {TMessageAnswer::No, S_OK, false}, {TMessageAnswer::Cancel, E_NOTIMPL, false}};
    for (const auto& c : cases) {
        TQuelmRecordCatalogFile catalog(folder / "s.rec", true);
        TScriptedHost host;
        host.Answers = {c.answer};
        std::atomic<bool> readWhileAsked{false};
        std::thread reader;
        host.WhileAsking = [&] {
            // Another thread reads the catalog while the question waits: it must not block.
            reader = std::thread([&] {
                catalog.GetRecordInformation();
                readWhileAsked = true;
            });
            // The question waits at most 200 × 10 ms for the reader before Ask returns its answer.
            for (int i = 0; i < 200 && !readWhileAsked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        EXPECT_EQ(Load(catalog, &host), c.result);
        // The reader thread exists only if Ask ran, so it is joined only when joinable, before the
        // flag is checked.
        if (reader.joinable())
            reader.join();
        EXPECT_TRUE(readWhileAsked);
        ASSERT_EQ(host.Asked.size(), 1u);
        EXPECT_EQ(host.Asked[0].Caption, "This recording format is no longer supported by QuelmLite");
        EXPECT_EQ(host.Asked[0].Text, "Drone Specifications may be incorrect. use default ?");
        EXPECT_EQ(host.Asked[0].Buttons, TMessageButtons::YesNoCancel);
        // Yes gives the host's specifications and No keeps the block as read. Cancel stops the
        // load with E_NOTIMPL, so no specifications are compared.
        if (c.result == S_OK) {
            EXPECT_EQ(catalog.GetSpecifications(), c.configured ? host.Specifications : stored);
        }
        EXPECT_EQ(catalog.GetQuelmInformations(), GoldenSession().Display);   // settled before the question
        if (c.result != S_OK) {
            EXPECT_EQ(catalog.GetAlarms(), TQuelmDroneAlarms{});   // a stop leaves the later blocks as they were
        }
    }
}

TEST(RecordCatalog, MissingConfigurationBlocksAreAskedForInOrder)
{
    TempFolder folder;
    // A catalog of the base kind has none of the five blocks.
    const auto base = [&](const std::string& File, bool WithMedia) {
        TVeltRecordCatalogFile catalog(File, false);
        TVeltRecordInformation r;
        r.MediaCount = WithMedia ? 1 : 0;
        catalog.SetRecordInformation(r);
        catalog.CreateCatalog(0);
    };
    base(folder / "bare.rec", false);
    base(folder / "media.rec", true);

    // The drone sensors answer No: the load stops there.
    TScriptedHost stop;
    // The second question is the sensors' one, and answering No there ends the load with E_NOTIMPL
    // after two questions.
    stop.Answers = {TMessageAnswer::No, TMessageAnswer::No};
    TQuelmRecordCatalogFile stopped(folder / "bare.rec", true);
    EXPECT_EQ(Load(stopped, &stop), E_NOTIMPL);
    ASSERT_EQ(stop.Asked.size(), 2u);
    EXPECT_EQ(stop.Asked[1].Text, "Sensors association may be incorrect. Continue ?");
    EXPECT_EQ(stop.Asked[1].Buttons, TMessageButtons::YesNo);
    EXPECT_EQ(stop.Asked[1].Default, TMessageAnswer::No);

    // Kept as read everywhere; without media the cameras come from the configuration, unasked.
    TScriptedHost keep;
    // The sensors are answered Yes to continue and the rest No to keep what was read. Without
    // media the cameras are not asked, so there are four questions instead of the five asked with
    // a media.
    keep.Answers = {TMessageAnswer::No, TMessageAnswer::Yes, TMessageAnswer::No, TMessageAnswer::No};
    keep.Cameras.PilotCamera.Focal = 8.5f;
    TQuelmRecordCatalogFile bare(folder / "bare.rec", true);
    EXPECT_EQ(Load(bare, &keep), S_OK);
    ASSERT_EQ(keep.Asked.size(), 4u);
    EXPECT_EQ(keep.Asked[3].Text, "Alarms association may be incorrect. Use default settings ?");
    EXPECT_EQ(bare.GetMedias(), keep.Cameras);
    // Alarms kept as read from a missing block come back as a default record, with Size 0.
    EXPECT_EQ(bare.GetAlarms().Size, 0);

    // With a media, the missing cameras are asked for.
    TScriptedHost media;
    media.Answers = {TMessageAnswer::No, TMessageAnswer::Yes, TMessageAnswer::No, TMessageAnswer::Yes, TMessageAnswer::No};
    TQuelmRecordCatalogFile withMedia(folder / "media.rec", true);
    EXPECT_EQ(Load(withMedia, &media), S_OK);
    ASSERT_EQ(media.Asked.size(), 5u);
    EXPECT_EQ(media.Asked[3].Text, "Medias association may be incorrect. use default ?");

    // Without a host (a command-line program) every block is kept as read.
    TQuelmRecordCatalogFile unattended(folder / "media.rec", true);
    // With no host nothing is asked and nothing is replaced, so the missing specifications read as
    // a default record with Size 0.
    EXPECT_EQ(Load(unattended), S_OK);
    EXPECT_EQ(unattended.GetSpecifications().Size, 0);
}
