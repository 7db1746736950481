#include "ToolCommandLine.h"

#include <algorithm>
#include <iostream>

namespace {

int Refuse(const std::string& Program, std::string What)
{
    // One line, so that a script reading the first line of standard error gets the whole reason.
    std::replace(What.begin(), What.end(), '\n', ' ');
    std::cerr << Program << ": " << What << "\nRun with --help for more information.\n";
    return 2;
}

// Whether --help or -h stands among the arguments (before a "--"): help is given then, whatever else is wrong.
bool AsksForHelp(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

} // namespace

TToolCommandLine::TToolCommandLine(const std::string& Name, const std::string& Description) : CLI::App(Description, Name)
{
    // As the programs always did: a later value overrides an earlier one.
    option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::optional<int> TToolCommandLine::Parse(int argc, const char* const* argv)
{
    try {
        parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        std::cout << help();   // the sub-command's, when one was given
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        if (AsksForHelp(argc, argv)) {
            // The help of the deepest sub-command named before the mistake.
            const CLI::App* app = this;
            while (!app->get_subcommands().empty())
                app = app->get_subcommands().front();
            std::cout << app->help();
            return 0;
        }
        return Refuse(get_name(), Mistake(e));
    }
}

std::string TToolCommandLine::Mistake(const CLI::ParseError& Error)
{
    const std::vector<std::string> extras = remaining(true);
    if (!dynamic_cast<const CLI::ExtrasError*>(&Error) || extras.empty())
        return Error.what();
    // CLI11 2.1 names them last first; said here in the order they were given.
    std::string what = extras.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
    for (const std::string& extra : extras)
        what += extra.empty() ? " ''" : " " + extra;   // an empty argument is shown, not a blank
    return what;
}
