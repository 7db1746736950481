/*
 * Tests the config layer at three levels: turning typed values to text and back, encoding key and
 * value names for the key file, and the store that holds keys and values over a file or an
 * in-memory backend. Values are built by the helpers below and round-trip through
 * FormatConfigValue and ParseConfigValue. A store is opened on a backend and serves keys through
 * OpenKey or OpenKeyReadOnly, and it reports faults in the text it loaded through Problems. The
 * file-store tests cover a damaged file kept aside before the first write, a file reached through
 * a symlink, two writers saving at once, and a writer killed during a save.
 */
#include "Platform.Config.Names.h"
#include "Platform.Config.Store.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each helper picks the variant alternative by index rather than by type, so a literal such as 1
// cannot slide into the Real or Bool alternative by conversion. The indices follow the order Int,
// Real, String, MultiString, Bool, Binary.
TConfigValue Int(std::int64_t V) { return TConfigValue(std::in_place_index<0>, V); }
TConfigValue Real(double V) { return TConfigValue(std::in_place_index<1>, V); }
TConfigValue Str(std::string V) { return TConfigValue(std::in_place_index<2>, std::move(V)); }
TConfigValue Multi(std::vector<std::string> V) { return TConfigValue(std::in_place_index<3>, std::move(V)); }
TConfigValue Bool(bool V) { return TConfigValue(std::in_place_index<4>, V); }
TConfigValue Bytes(std::vector<std::uint8_t> V) { return TConfigValue(std::in_place_index<5>, std::move(V)); }

// Each call makes a separate store on the same path. The concurrency test relies on this to act as
// two programs.
std::unique_ptr<TConfigStore> FileStore(const std::string& Path)
{
    return std::make_unique<TConfigStore>(CreateFileConfigBackend(Path));
}

constexpr const char* Voltmeter = "\\SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0 \\Voltmeter";

} // namespace

TEST(ConfigValue, EveryTypeReadsBackAsItWasWritten)
{
    // The cases include strings that look like numbers or booleans ("40", "true"), which must come
    // back as strings. They also include both an empty multi-string and one holding a single empty
    // element, which must stay distinct, as well as bytes that are not valid UTF-8.
    const TConfigValue cases[] = {
        Int(0), Int(-3), Int(0x7FFFF), Int(INT64_MIN), Real(0.75), Real(1), Real(-2.5e-7), Real(FloatValue(0.8333333f)),
        Str(""), Str("  spaces kept  "), Str("quote \" backslash \\ new\nline\ttab"), Str("\xff\xfe not UTF-8"), Str("Ünïcödé ✶"),
        Str("40"), Str("true"), Multi({}), Multi({""}), Multi({"a.rec", "", "b \"c\".rec"}), Bool(true), Bool(false), Bytes({}),
        Bytes({0, 0x1f, 0xab, 0xff})};
    for (const TConfigValue& value : cases) {
        // Each value is formatted and then parsed again. The ASSERT stops at the first text that
        // does not parse and shows the reason that ParseConfigValue wrote into why.
        const std::string text = FormatConfigValue(value);
        std::string why;
        const std::optional<TConfigValue> back = ParseConfigValue(text, &why);
        ASSERT_TRUE(back) << text << ": " << why;
        EXPECT_EQ(*back, value) << text;
    }
    // The Real widened from the float 0.8333333f is written as those 7 digits, not the longer
    // digits of the double. A whole Real such as 200 keeps ".0", so it reads back as a Real and
    // not an Int.
    EXPECT_EQ(FormatConfigValue(Real(FloatValue(0.8333333f))), "0.8333333");
    EXPECT_EQ(FormatConfigValue(Real(200)), "200.0");
}

TEST(ConfigValue, HandWrittenTextReadsAsAPersonMeantIt)
{
    struct Case {
        const char* text;
        std::optional<TConfigValue> value;   // nothing: malformed
    } cases[] = {
        {"12,6", Real(12.6)},           // a decimal comma
        {" 0x7FFFF ", Int(0x7FFFF)},
        {"/dev/ttyUSB0", Str("/dev/ttyUSB0")},
        {"Microsoft Video 1", Str("Microsoft Video 1")},
        {"nan", Str("nan")},            // never a float
        {"inf", Str("inf")},
        {"1e999", Str("1e999")},
        {"1,2,3", Str("1,2,3")},
        {"\"unterminated", std::nullopt},
        {"\"a\" b", std::nullopt},
        {"[\"a\", b]", std::nullopt},
        {"hex:zz", std::nullopt},
        {"\"bad \\q escape\"", std::nullopt},
    };
    // The first case shows a decimal comma: "12,6" parses as the Real 12.6. Text that is neither a
    // finite number nor valid quoted or hex syntax falls back to a plain string, as with "nan",
    // "1e999" and "1,2,3". Broken quoting or hex gives nullopt.
    for (const Case& c : cases)
        EXPECT_EQ(ParseConfigValue(c.text), c.value) << c.text;

    // AsFloat accepts a decimal comma in a string and widens an Int. A NaN throws, whether it
    // comes from text or is stored as a Real. AsInteger refuses any fraction, such as 0.5.
    EXPECT_DOUBLE_EQ(AsFloat(Str("3,6")), 3.6);
    EXPECT_DOUBLE_EQ(AsFloat(Int(5)), 5);
    EXPECT_THROW(AsFloat(Str("nan")), EConfigError);
    EXPECT_THROW(AsFloat(Real(std::numeric_limits<double>::quiet_NaN())), EConfigError);
    EXPECT_THROW(AsInteger(Real(0.5)), EConfigError);
    // AsBoolean ignores case in "True" and takes Int 1 as true. Other text throws.
    EXPECT_TRUE(AsBoolean(Str("True")));
    EXPECT_TRUE(AsBoolean(Int(1)));
    EXPECT_THROW(AsBoolean(Str("maybe")), EConfigError);
    EXPECT_EQ(AsString(Int(14550)), "14550");
    EXPECT_THROW(AsString(Bytes({1})), EConfigError);
    // With the type given, the text is read as that type. "40" stays a string. A multi-string
    // splits on newlines and keeps empty lines, and binary reads comma-separated hex, so "01,ff"
    // becomes {1, 255}.
    EXPECT_EQ(ParseTypedText("12,6", TConfigValueType::Float), Real(12.6));
    EXPECT_EQ(ParseTypedText("40", TConfigValueType::String), Str("40"));
    EXPECT_EQ(ParseTypedText("a\n\nb", TConfigValueType::MultiString), Multi({"a", "", "b"}));
    EXPECT_EQ(ParseTypedText("01,ff", TConfigValueType::Binary), Bytes({1, 0xff}));
    EXPECT_THROW(ParseTypedText("nan", TConfigValueType::Float), EConfigError);
}

TEST(ConfigNames, EveryNameSurvivesTheKeyFile)
{
    struct Case {
        std::string name, encoded;
    } values[] = {
        {"", "@"}, {"@", "%40"}, {"Alpha", "Alpha"}, {"a=b", "a%3Db"}, {"[x]", "%5Bx%5D"}, {"50%", "50%25"},
        {"#c", "%23c"}, {" lead", "%20lead"}, {"trail ", "trail%20"}, {"mid dle", "mid dle"},
    };
    // Each pair is checked both ways. The empty name becomes "@", so "@" itself must be escaped.
    // '=', '[', ']', '%', '#' and spaces at either end become %XX, while a space inside a name is
    // kept.
    for (const Case& c : values) {
        EXPECT_EQ(EncodeValueName(c.name), c.encoded);
        EXPECT_EQ(DecodeValueName(c.encoded), c.name);
    }
    // The leading backslash is dropped when the path is split, and the space ending "PowerSource0
    // " becomes %20 in the group name.
    EXPECT_EQ(EncodeGroupName(SplitKeyPath(Voltmeter)), "SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0%20\\Voltmeter");
    EXPECT_EQ(DecodeGroupName("A\\PowerSource0%20\\B"), (std::vector<std::string>{"A", "PowerSource0 ", "B"}));
    EXPECT_EQ(DecodeValueName("50%"), "50%");   // a '%' written by hand is itself
    // An empty part, from a doubled backslash or a trailing one, is refused.
    EXPECT_THROW(SplitKeyPath("A\\\\B"), EConfigError);
    EXPECT_THROW(SplitKeyPath("A\\"), EConfigError);
    // FoldName lets paths compare without regard to case.
    EXPECT_EQ(FoldName("SOFTWARE\\Velt"), FoldName("software\\VELT"));
}

TEST(ConfigStore, EveryTypeRoundTripsThroughTheFileUnderEveryNameOfTheTable)
{
    TempFolder folder;
    // The folders in this path do not exist yet. The first write must create them.
    const std::string file = folder / "Velt/QuelmLite/QuelmLite.conf";   // the folders are made
    {
        auto store = FileStore(file);
        TConfigKey key = store->OpenKey(Voltmeter);
        key.WriteString("", "MAVLink");
        key.WriteString("Provider", "{D904E278-8343-4E1C-8DBB-FFC0E7DE07F9}");
        key.WriteFloat("Max", FloatValue(12.6f));
        key.WriteInteger("PowerType", 1);
        key.WriteMultiString("RecentFiles", {"a.rec", "", "b.rec"});
        key.WriteBool("VSync", true);
        key.WriteBinary("Blob", {0, 1, 0xfe});
        key.WriteInteger("Alpha", 1);
        key.WriteInteger("ALPHA", 2);   // the same value: its first spelling stays
        store->OpenKey("\\SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0").WriteInteger("PowerType", 1);
    }
    auto store = FileStore(file);
    EXPECT_TRUE(store->Problems().empty());
    // The reopened store is looked up with a path in different case, and it must find the same
    // key.
    const std::optional<TConfigKey> key = store->OpenKeyReadOnly("\\software\\velt\\quelmlite\\SENSORS\\powersource0 \\voltmeter");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString(""), "MAVLink");
    EXPECT_EQ(key->ReadString("provider"), "{D904E278-8343-4E1C-8DBB-FFC0E7DE07F9}");
    EXPECT_FLOAT_EQ(static_cast<float>(*key->ReadFloat("Max")), 12.6f);
    EXPECT_EQ(key->ReadInteger("PowerType"), 1);
    EXPECT_EQ(key->ReadMultiString("RecentFiles"), (std::vector<std::string>{"a.rec", "", "b.rec"}));
    EXPECT_EQ(key->ReadBool("VSync"), true);
    EXPECT_EQ(key->ReadBinary("Blob"), (std::vector<std::uint8_t>{0, 1, 0xfe}));
    EXPECT_EQ(key->ReadInteger("alpha"), 2);
    // Value names come back in the order they were first written, with each spelling as first
    // written.
    EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"", "Provider", "Max", "PowerType", "RecentFiles", "VSync", "Blob", "Alpha"}));
    EXPECT_FALSE(key->ReadValue("Missing"));
    // Reading a multi-string as an integer throws rather than converting.
    EXPECT_THROW(key->ReadInteger("RecentFiles"), EConfigError);
    // "PowerSource0 " and "PowerSource0" are two keys, as they always were.
    EXPECT_EQ(store->SubKeyNames("\\SOFTWARE\\Velt\\QuelmLite\\Sensors"), (std::vector<std::string>{"PowerSource0", "PowerSource0 "}));
    // A key whose part has no trailing space is a separate key, so Voltmeter does not exist under
    // it.
    EXPECT_FALSE(store->KeyExists("\\SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0\\Voltmeter"));
}

TEST(ConfigStore, KeysAreMadeWithTheirParentsAndDeletedWithTheirSubKeys)
{
    // A memory backend exercises the same store rules without touching files.
    auto store = std::make_unique<TConfigStore>(std::make_unique<TMemoryConfigBackend>());
    store->OpenKey("\\A\\B\\C").WriteInteger("X", 1);
    store->OpenKey("\\A\\B\\D");
    store->OpenKey("\\A\\E").WriteInteger("Y", 2);
    EXPECT_TRUE(store->KeyExists("\\a"));
    // OpenKey with no write still creates the key and all its missing parents.
    EXPECT_TRUE(store->KeyExists("\\A\\B\\D"));   // an empty key is a key
    EXPECT_EQ(store->SubKeyNames("\\A\\B"), (std::vector<std::string>{"C", "D"}));
    // Deleting is case-insensitive and takes every subkey with it. A second delete of the same key
    // returns false.
    EXPECT_TRUE(store->DeleteKey("\\a\\b"));
    EXPECT_FALSE(store->KeyExists("\\A\\B\\C"));
    EXPECT_FALSE(store->KeyExists("\\A\\B"));
    EXPECT_TRUE(store->KeyExists("\\A"));
    EXPECT_EQ(store->ReadValue("\\A\\E", "Y"), Int(2));
    EXPECT_FALSE(store->DeleteKey("\\A\\B"));
    EXPECT_TRUE(store->DeleteKey("\\A\\E"));
    EXPECT_TRUE(store->KeyExists("\\A"));   // the parent stays
    // Opening a missing key read-only gives nullopt and creates nothing.
    EXPECT_FALSE(store->OpenKeyReadOnly("\\Nothing"));
}

TEST(ConfigStore, ImpossibleWritesAreRefusedAndChangeNothing)
{
    auto backend = std::make_unique<TMemoryConfigBackend>();
    // The reference is taken before the backend moves into the store, so the test can still read
    // the raw text afterwards.
    TMemoryConfigBackend& memory = *backend;
    TConfigStore store(std::move(backend));
    store.OpenKey("\\K").WriteInteger("Kept", 1);
    const std::optional<std::string> before = memory.Read();
    std::optional<TConfigKey> readOnly = store.OpenKeyReadOnly("\\K");
    ASSERT_TRUE(readOnly);
    EXPECT_THROW(readOnly->WriteInteger("Kept", 2), EConfigError);
    // The writes refused here are an infinite Real, a value at the root path, and a path with an
    // empty part.
    EXPECT_THROW(store.WriteValue("\\K", "F", Real(std::numeric_limits<double>::infinity())), EConfigError);
    EXPECT_THROW(store.WriteValue("", "AtTheRoot", Int(1)), EConfigError);
    EXPECT_THROW(store.WriteValue("\\K\\\\L", "X", Int(1)), EConfigError);
    EXPECT_EQ(memory.Read(), before);
}

TEST(ConfigStore, AHandEditedFileWithFaultsIsReadWithoutThemAndKeptAsideBeforeTheFirstWrite)
{
    TempFolder folder;
    const std::string file = folder / "QuelmLite.conf";
    const std::string text =
        "# my settings\n"                                   // 1
        "stray=1\n"                                         // 2 before any key
        "[SOFTWARE\\Velt\\QuelmLite\\HUD]\n"                // 3
        "FrameRate=60\n"                                    // 4
        "this line is nonsense\n"                           // 5
        "Port=\"unterminated\n"                             // 6
        "framerate=30\n"                                    // 7 differs only in case
        "VSync=true\n"                                      // 8
        "[software\\velt\\quelmlite\\hud]\n"                // 9 differs only in case
        "Width=800\n"                                       // 10 left out with its key
        "[SOFTWARE\\Velt\\QuelmLite\\Drone]\n"              // 11
        "MaxAirSpeed=33,5\n";                               // 12
    WriteWholeFile(file, text);
    auto store = FileStore(file);
    const std::vector<std::string> problems = store->Problems();
    ASSERT_EQ(problems.size(), 5u);
    for (const auto& [index, line] : {std::pair{0, 2}, {1, 5}, {2, 6}, {3, 7}, {4, 9}})
        EXPECT_EQ(problems[static_cast<size_t>(index)].rfind(file + " line " + std::to_string(line) + ": ", 0), 0u) << problems[static_cast<size_t>(index)];
    EXPECT_NE(problems[3].find("differs only in case from FrameRate on line 4"), std::string::npos) << problems[3];
    // Where two names differ only in case, the first one wins, so FrameRate stays 60 and
    // framerate=30 is dropped.
    EXPECT_EQ(store->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "FrameRate"), Int(60));
    EXPECT_EQ(store->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "VSync"), Bool(true));
    EXPECT_FALSE(store->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "Width"));
    EXPECT_DOUBLE_EQ(AsFloat(*store->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\Drone", "MaxAirSpeed")), 33.5);
    // Loading a damaged file leaves it untouched and makes no .bad copy.
    EXPECT_EQ(ReadWholeFile(file), text);   // reading writes nothing
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));

    // The first write copies the original text to ".bad" before it saves. The save drops the
    // faulty lines but keeps the user's comment.
    store->WriteValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "ShowWaypoints", Bool(false));
    EXPECT_EQ(ReadWholeFile(file + ".bad"), text);   // the damaged file whole, before anything was written
    auto again = FileStore(file);
    EXPECT_TRUE(again->Problems().empty());
    EXPECT_EQ(again->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "FrameRate"), Int(60));
    EXPECT_EQ(again->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\HUD", "ShowWaypoints"), Bool(false));
    EXPECT_NE(ReadWholeFile(file).find("# my settings"), std::string::npos);   // the user's comment stays
}

TEST(ConfigStore, LineEndsAMarkAndBlanksOfOtherEditorsLoseNothingAndAnAbsurdlyDeepKeyIsRefused)
{
    // Together with "A", this builds a key of 8001 parts, which is far deeper than any real path.
    std::string deep = "[A";
    for (int i = 0; i < 8000; ++i)
        deep += "\\P";
    struct Case {
        const char* what;
        std::string text;
        size_t problems;
    } cases[] = {
        {"Windows line ends", "[SOFTWARE\\Q]\r\nPort=\"udp:1\"\r\nMAVID=7\r\n", 0},
        {"line ends converted twice", "[SOFTWARE\\Q]\r\r\nPort=\"udp:1\"\r\r\nMAVID=7\r\r\n", 0},
        {"a blank after a key's bracket", "[SOFTWARE\\Q]\r \nPort=\"udp:1\"\nMAVID=7\n", 0},
        {"a byte-order mark", "\xEF\xBB\xBF[SOFTWARE\\Q]\nPort=\"udp:1\"\nMAVID=7\n", 0},
        {"a form feed for a name", "[SOFTWARE\\Q]\nPort=\"udp:1\"\n\f=1\nMAVID=7\n", 1},
        {"form feeds before a value", "[SOFTWARE\\Q]\nPort=\f\f\"udp:1\"\nMAVID=7\nB=\f\fhex:00,ff\x02\n", 1},
        {"a key of 8000 parts", deep + "]\nX=1\n[SOFTWARE\\Q]\nPort=\"udp:1\"\nMAVID=7\n", 1},
    };
    // Every case must still yield Port and MAVID. The expected count is the number of faults that
    // the other editors' bytes cause.
    for (const Case& c : cases) {
        TConfigStore store(std::make_unique<TMemoryConfigBackend>(c.text));
        EXPECT_EQ(store.Problems().size(), c.problems) << c.what;
        EXPECT_EQ(store.ReadValue("\\SOFTWARE\\Q", "Port"), Str("udp:1")) << c.what;
        EXPECT_EQ(store.ReadValue("\\SOFTWARE\\Q", "MAVID"), Int(7)) << c.what;
    }
    TConfigStore store(std::make_unique<TMemoryConfigBackend>());
    // substr(1) drops the '[', leaving the same deep path. Writing to it is refused.
    EXPECT_THROW(store.WriteValue(deep.substr(1), "X", Int(1)), EConfigError);
}

TEST(ConfigStore, AFileKeptElsewhereStaysALinkAndEachDamagedFileIsKeptApart)
{
    TempFolder folder;
    const std::string real = folder / "dotfiles/QuelmLite.conf", link = folder / "QuelmLite.conf";
    std::filesystem::create_directories(folder / "dotfiles");
    WriteWholeFile(real, "[K]\nbroken line\n");
    std::filesystem::create_symlink(real, link);
    // The write goes through the link. The link must still be a link afterwards, and the real file
    // must hold the new value.
    FileStore(link)->WriteValue("\\K", "First", Int(1));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FileStore(real)->ReadValue("\\K", "First"), Int(1));
    // The damaged copy is named after the path the store was given, which is the link.
    EXPECT_EQ(ReadWholeFile(link + ".bad"), "[K]\nbroken line\n");

    WriteWholeFile(real, "[K]\nanother broken line\n");
    FileStore(link)->WriteValue("\\K", "Second", Int(2));
    // A second damaged file goes to ".bad.1", and the first copy is kept.
    EXPECT_EQ(ReadWholeFile(link + ".bad"), "[K]\nbroken line\n");   // the first damage is not written over
    EXPECT_EQ(ReadWholeFile(link + ".bad.1"), "[K]\nanother broken line\n");
}

TEST(ConfigStore, AFileThatCannotBeReadIsAnErrorNamingIt)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "QuelmLite.conf");   // a folder where the file should be
    // Making the store does not fail on its own. The error only appears when the store first
    // reads, as in Problems.
    auto store = FileStore(folder / "QuelmLite.conf");
    try {
        store->Problems();
        FAIL() << "no error";
    } catch (const EConfigError& e) {
        // The message must contain the path, so a user can find the file.
        EXPECT_NE(std::string(e.what()).find(folder / "QuelmLite.conf"), std::string::npos) << e.what();
    }
    EXPECT_THROW(store->WriteValue("\\K", "V", Int(1)), EConfigError);
}

TEST(ConfigStore, TwoProgramsSavingAtOnceLoseNothing)
{
    TempFolder folder;
    const std::string file = folder / "QuelmLite.conf";
    constexpr int Writes = 40;
    // Each writer has its own store, as two programs would, and read the file before the other wrote.
    auto first = FileStore(file), second = FileStore(file);
    // Both stores load the file before either one writes. The test then expects all 80 names, so a
    // save cannot simply write back a view loaded before the other writer saved.
    first->KeyExists("\\K");
    second->KeyExists("\\K");
    const auto write = [](TConfigStore& Store, const std::string& Prefix) {
        for (int i = 0; i < Writes; ++i)
            Store.WriteValue("\\SOFTWARE\\Velt\\QuelmLite\\K", Prefix + std::to_string(i), Int(i));
    };
    std::thread a(write, std::ref(*first), "a"), b(write, std::ref(*second), "b");
    a.join();
    b.join();
    auto reader = FileStore(file);
    EXPECT_EQ(reader->ValueNames("\\SOFTWARE\\Velt\\QuelmLite\\K").size(), 2u * Writes);
    EXPECT_EQ(reader->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\K", "a39"), Int(39));
    EXPECT_EQ(reader->ReadValue("\\SOFTWARE\\Velt\\QuelmLite\\K", "b39"), Int(39));
}

TEST(ConfigStore, AWriterKilledInTheMiddleOfASaveLeavesTheOldFileWhole)
{
#if defined(__SANITIZE_THREAD__)
    // The test forks. Under ThreadSanitizer it is skipped.
    GTEST_SKIP() << "a matter of files, not threads; forking under ThreadSanitizer proves nothing more";
#endif
    TempFolder folder;
    const std::string file = folder / "QuelmLite.conf";
    // Each payload is 256 KiB, which makes a save long enough to be cut off partway.
    const std::string big(256 * 1024, 'x');   // a save takes long enough to be interrupted
    FileStore(file)->WriteValue("\\K", "Generation", Int(0));
    // The fixed seed makes the kill times repeat from run to run.
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes without end and never returns. Only SIGKILL stops it, which WIFSIGNALED
        // confirms.
        if (child == 0) {
            auto store = FileStore(file);
            for (int generation = 1;; ++generation) {
                store->WriteValue("\\K", "Payload", Str(std::to_string(generation) + big));
                store->WriteValue("\\K", "Generation", Int(generation));
            }
        }
        // The child is killed 2 to 22 ms in, at a random point, possibly during a save.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto store = FileStore(file);
        // After every kill, the file must load cleanly with Generation present. Any Payload must
        // end with the whole of big.
        EXPECT_TRUE(store->Problems().empty()) << "round " << round;
        EXPECT_TRUE(store->ReadValue("\\K", "Generation")) << "round " << round;
        if (const auto payload = store->ReadValue("\\K", "Payload")) {
            EXPECT_TRUE(AsString(*payload).ends_with(big)) << "round " << round;   // never a half-written value
        }
    }
    // The next save clears the copies that killed writers left behind; the lock and the file stay.
    WriteWholeFile(folder / "QuelmLite.conf.Ab3dE9", "left behind");
    // Before this save, a stray copy is planted beside the file. The save must remove it, leaving
    // only the file and its lock.
    FileStore(file)->WriteValue("\\K", "After", Int(1));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"QuelmLite.conf", "QuelmLite.conf.lock"}));
}
