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
    } catch (const CLI::ExtrasError& e) {
        // CLI11 2.1 names them last first; said here in the order they were given.
        const std::vector<std::string> extras = remaining(true);
        if (extras.empty())
            return Refuse(get_name(), e.what());
        std::string what = extras.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
        for (const std::string& extra : extras)
            what += " " + extra;
        return Refuse(get_name(), what);
    } catch (const CLI::ParseError& e) {
        return Refuse(get_name(), e.what());
    }
}
