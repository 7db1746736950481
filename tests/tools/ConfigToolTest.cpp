/*
 * Runs the configuration program as a child process on a settings file inside a per-test temporary
 * folder, named through QUELM_CONFIG_FILE, with the log folder beside it. TConfigTool builds each
 * command line and RunProgram returns its status, standard output and error. The first test stores
 * values, reads them back, prints them and checks that refused commands leave the file byte for
 * byte. The second feeds a malformed file and checks that it is reported by line and copied aside
 * before the first write.
 */
#include "RunProgram.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

// Folder must stay declared before File, because File's initialiser reads Folder and members are
// initialised in declaration order.
struct TConfigTool {
    TempFolder Folder;
    std::string File = Folder / "conf/QuelmLite.conf";
    TRun Run(const std::string& Arguments) const
    {
        // QUELM_CONFIG_BIN is a string literal joined at compile time with its neighbouring
        // literals; the single quotes keep the paths whole for the shell.
        return RunProgram("QUELM_CONFIG_FILE='" + File + "' QUELM_LOG_DIR='" + (Folder / "log") + "' " QUELM_CONFIG_BIN " " + Arguments, Folder);
    }
};

} // namespace

TEST(ConfigProgram, SetGetShowAndPathWorkOnTheFileTheEnvironmentNames)
{
    TConfigTool tool;
    EXPECT_EQ(tool.Run("path").Out, tool.File + "\n");

    // A setting never stored still exits 0: the default goes to standard output and the note to
    // standard error.
    const TRun missing = tool.Run("get 'HUD\\Digital' SpeedRange");
    EXPECT_EQ(missing.Status, 0);
    EXPECT_EQ(missing.Out, "200.0\n");
    EXPECT_NE(missing.Err.find("not stored; this is its default"), std::string::npos) << missing.Err;
    EXPECT_FALSE(std::filesystem::exists(tool.File));   // reading makes no file

    ASSERT_EQ(tool.Run("set 'HUD\\Digital' SpeedRange 100").Status, 0);
    ASSERT_EQ(tool.Run("set 'Sensors\\PowerSource0 \\Voltmeter' Max 12,6").Status, 0);   // a decimal comma as typed
    ASSERT_EQ(tool.Run("set '\\SOFTWARE\\Velt\\QuelmLite\\MAVLink' Port /dev/ttyUSB0").Status, 0);
    ASSERT_EQ(tool.Run("set Custom Count 12 --type string").Status, 0);
    // Key and name in other letter case still find the stored 100.
    EXPECT_EQ(tool.Run("get 'hud\\digital' speedrange").Out, "100.0\n");
    EXPECT_EQ(tool.Run("get 'Sensors\\PowerSource0 \\Voltmeter' Max").Out, "12.6\n");
    EXPECT_EQ(tool.Run("get Custom Count").Out, "12\n");
    ASSERT_EQ(tool.Run("set 'Sensors\\GPS' @ MAVLink").Status, 0);   // @ is the unnamed value, as show prints it
    EXPECT_EQ(tool.Run("get 'Sensors\\GPS' ''").Out, "MAVLink\n");

    const std::string file = ReadWholeFile(tool.File);
    // The stored section drops the leading backslash, gains the SOFTWARE\Velt\QuelmLite prefix and
    // writes the space as %20; 12,6 comes back as 12.6.
    EXPECT_NE(file.find("[SOFTWARE\\Velt\\QuelmLite\\Sensors\\PowerSource0%20\\Voltmeter]\nMax=12.6\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Port=\"/dev/ttyUSB0\""), std::string::npos) << file;
    // --type string makes 12 quoted in the file, where a number would be bare.
    EXPECT_NE(file.find("Count=\"12\""), std::string::npos) << file;

    const TRun show = tool.Run("show");
    EXPECT_EQ(show.Status, 0) << show.Err;
    EXPECT_NE(show.Out.find("SpeedRange = 100.0   # m/s"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("Alpha = 0.75   (default)"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("[\\SOFTWARE\\Velt\\QuelmLite\\Custom]   (not read by QuelmLite)\nCount = \"12\"\n"), std::string::npos) << show.Out;

    struct Case {
        std::string arguments;
        int status;
        std::string error;
    } refused[] = {
        {"set 'HUD\\Digital' Alpha 1.5", 2, "Alpha cannot be 1.5: it must be from 0 to 1"},
        {"set 'HUD\\Digital' Alpha nan", 2, "\"nan\" is not a finite decimal number"},
        {"set 'HUD' FrameRate fast", 2, "\"fast\" is not an integer"},
        {"set 'A\\\\B' X 1", 2, "has an empty part"},
        {"get 'HUD' Nothing", 1, "HUD\\Nothing is not set"},
        {"set HUD FrameRate 10 --type colour", 2, "colour"},
        {"delete ''", 2, "holds every setting and is not deleted"},
        {"delete '\\SOFTWARE\\Velt\\QuelmLite'", 2, "holds every setting and is not deleted"},
    };
    // A value that only a second one makes unusable is stored, and said at once.
    ASSERT_EQ(tool.Run("set 'HUD\\Digital' LeftPanel 0.7").Status, 0);
    const TRun pair = tool.Run("set 'HUD\\Digital' RightPanel 0.7");
    EXPECT_EQ(pair.Status, 0);
    EXPECT_NE(pair.Err.find("not used: LeftPanel 0.7 and RightPanel 0.7 of \\SOFTWARE\\Velt\\QuelmLite\\HUD\\Digital leave no room"),
              std::string::npos) << pair.Err;
    // With RightPanel at 0.2 the pair leaves room, so the warning no longer appears.
    ASSERT_EQ(tool.Run("set 'HUD\\Digital' RightPanel 0.2").Err, "");
    ASSERT_EQ(tool.Run("set Drone AbsoluteCeiling -- -5").Status, 2);   // a negative value after --, refused by its range

    // Taken after every accepted set, so the loop shows that each refused command, status 2 for
    // bad input and 1 for an unset value, writes nothing.
    const std::string before = ReadWholeFile(tool.File);
    for (const Case& c : refused) {
        const TRun run = tool.Run(c.arguments);
        EXPECT_EQ(run.Status, c.status) << c.arguments;
        EXPECT_NE(run.Err.find(c.error), std::string::npos) << c.arguments << "\n" << run.Err;
    }
    EXPECT_EQ(ReadWholeFile(tool.File), before);
}

TEST(ConfigProgram, AMalformedFileIsNamedByItsLineAndKeptAsideBeforeAnyChange)
{
    TConfigTool tool;
    const std::string text = "[SOFTWARE\\Velt\\QuelmLite\\HUD]\nFrameRate=60\nFrameRate 30\n";
    std::filesystem::create_directories(tool.Folder / "conf");
    WriteWholeFile(tool.File, text);
    const TRun show = tool.Run("show");
    EXPECT_EQ(show.Status, 0);
    EXPECT_NE(show.Err.find(tool.File + " line 3: \"FrameRate 30\" is neither a [key], a name = value nor a # comment"), std::string::npos)
        << show.Err;
    EXPECT_NE(show.Out.find("FrameRate = 60   #"), std::string::npos) << show.Out;   // the rest is read, not reset
    // Show reads but does not rewrite, so the bad line stays.
    EXPECT_EQ(ReadWholeFile(tool.File), text);

    ASSERT_EQ(tool.Run("set HUD VSync true").Status, 0);
    // The first write copies the original aside as .bad, then rewrites the file from what was
    // read, so the next show reports no error.
    EXPECT_EQ(ReadWholeFile(tool.File + ".bad"), text);
    const TRun after = tool.Run("show");
    EXPECT_TRUE(after.Err.empty()) << after.Err;
    EXPECT_NE(after.Out.find("FrameRate = 60"), std::string::npos);
    EXPECT_NE(after.Out.find("VSync = true"), std::string::npos);
}
