// quelmlite-config: QuelmLite's settings, shown and changed from a terminal.
//
//   quelmlite-config show [--all]          every setting, stored or default, key by key
//   quelmlite-config get KEY NAME          one value
//   quelmlite-config set KEY NAME VALUE [--type TYPE]
//   quelmlite-config delete KEY [NAME]     one value, or a key with its sub-keys
//   quelmlite-config path                  where the settings are kept
//
// KEY is a path such as "HUD\Digital", taken under "\SOFTWARE\Velt\QuelmLite" unless it begins there.
// NAME @ (or "") is a key's unnamed value.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "Platform.Config.Names.h"
#include "Platform.Config.Store.h"
#include "Quelm.Settings.Keys.h"
#include "Quelm.Settings.Loaders.h"
#include "ToolCommandLine.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace {

// KEY as the store names it: under the application's root unless it begins there.
std::string FullKey(const std::string& Key)
{
    // Both Root and Key go through SplitKeyPath and JoinKeyPath, so they are compared in one
    // joined form, and FoldName makes the comparison on folded text.
    const std::string root = JoinKeyPath(SplitKeyPath(QuelmKeys::Root));
    const std::string path = JoinKeyPath(SplitKeyPath(Key));
    const std::string folded = FoldName(path), foldedRoot = FoldName(root);
    // Adding "\\" to the root means a key that merely starts with the root's letters (the root
    // followed by more characters, no separator) still gets the root put in front; only the root
    // itself or a path under it keeps its own spelling.
    if (folded == foldedRoot || folded.starts_with(foldedRoot + "\\"))
        return "\\" + path;
    // For example, "HUD\Digital" becomes "\" + root + "\HUD\Digital", and an empty KEY becomes "\"
    // + root alone.
    return "\\" + root + (path.empty() ? "" : "\\" + path);
}

std::string NameText(const std::string& Name)
{
    // An empty name, the key's unnamed value, is printed as "@" so it is visible in show, get and
    // error lines.
    return Name.empty() ? "@" : Name;
}

// NAME as the store names it: "@", as show prints it, is the key's unnamed value too.
std::string ValueName(const std::string& Name)
{
    // This is the reverse of NameText, so a name copied from show's output refers to the same
    // value in get, set and delete.
    return Name == "@" ? std::string() : Name;
}

// Why the value's reader would not use it; empty when it would.
std::string Unusable(const TSettingDefinition& Definition, const TConfigValue& Value)
{
    // The As* readers are called only to see whether they throw EConfigError; their message
    // becomes the reason, and an empty return means usable.
    try {
        switch (Definition.Type) {
        case TConfigValueType::Integer:
        case TConfigValueType::Float: {
            // An integer is widened to double so one Range check serves both numeric types.
            const double number = Definition.Type == TConfigValueType::Integer ? static_cast<double>(AsInteger(Value)) : AsFloat(Value);
            // Without a Range, any value that reads as the type is accepted.
            if (Definition.Range && !Definition.Range->Contains(number))
                return "it must be " + Definition.Range->Text();
            return {};
        }
        // Each result is discarded; only a throw from the reader matters here.
        case TConfigValueType::Boolean: AsBoolean(Value); return {};
        case TConfigValueType::String: AsString(Value); return {};
        case TConfigValueType::MultiString: AsMultiString(Value); return {};
        case TConfigValueType::Binary: AsBinary(Value); return {};
        }
    } catch (const EConfigError& e) {
        return e.what();
    }
    // This is reached only for a Type outside the cases above, which counts as usable.
    return {};
}

// What QuelmLite would refuse when it loads the settings, values taken together (a panel pair that leaves
// no room, a gauge's bounds upside down) included: every loader run once, as a display start runs them.
std::vector<std::string> LoaderWarnings(TConfigStore& Store)
{
    // The loaders add their refusals to this reader's Warnings; the store is only read here.
    TSettingsReader reader(Store);
    LoadQuelmInformations(reader, otDigital);
    LoadQuelmInformations(reader, otAnalog);
    LoadAirframe(reader);
    LoadDroneAlarms(reader);
    LoadDroneMedias(reader);
    LoadDroneSensors(reader);
    LoadMAVLinkSettings(reader);
    LoadHUDSettings(reader);
    LoadWindowSettings(reader);
    // The store's own problems are said apart.
    const std::vector<std::string> problems = Store.Problems();
    std::vector<std::string> warnings;
    // Repeated warnings are dropped and first-seen order is kept; both checks are linear scans.
    for (const std::string& warning : reader.Warnings())
        if (std::find(problems.begin(), problems.end(), warning) == problems.end() &&
            std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
            warnings.push_back(warning);
    return warnings;
}

void ShowProblems(const TConfigStore& Store)
{
    for (const std::string& problem : Store.Problems())
        std::cerr << "quelmlite-config: " << problem << "\n";
    // The ".bad" note is printed once, after all problems, and only when there are any.
    if (!Store.Problems().empty())
        std::cerr << "quelmlite-config: these lines are not used; the next change keeps the file as it is now in " << Store.Location()
                  << ".bad\n";
}

int Show(TConfigStore& Store, bool All)
{
    // Problems and warnings go to stderr; the listing itself goes to stdout.
    ShowProblems(Store);
    for (const std::string& warning : LoaderWarnings(Store))
        std::cerr << "quelmlite-config: not used: " << warning << "\n";
    std::cout << "# " << Store.Location() << "\n";
    // The map sorts by key, so printing order comes from keys, which records each key where
    // SettingDefinitions first names it.
    std::map<std::string, std::vector<const TSettingDefinition*>> byKey;   // in the table's order below
    std::vector<std::string> keys;
    for (const TSettingDefinition& definition : SettingDefinitions()) {
        auto& list = byKey[definition.Key];
        if (list.empty())
            keys.push_back(definition.Key);
        list.push_back(&definition);
    }
    std::set<std::string> shownKeys;
    for (const std::string& key : keys) {
        std::vector<std::string> lines;
        std::set<std::string> known;
        for (const TSettingDefinition* definition : byKey[key]) {
            // Names are stored folded so they match the store's names below however these are
            // written.
            known.insert(FoldName(definition->Name));
            const std::optional<TConfigValue> value = Store.ReadValue(key, definition->Name);
            std::string line = NameText(definition->Name) + " = ";
            // A stored value is shown as is, with a note if unusable. Without one, the default is
            // shown; with neither, the line appears only under --all.
            if (value) {
                line += FormatConfigValue(*value);
                if (const std::string why = Unusable(*definition, *value); !why.empty())
                    line += "   (not used: " + why + "; " +
                            (definition->Default ? "the default " + FormatConfigValue(*definition->Default) + " is used)" : std::string("left unset)"));
            } else if (definition->Default) {
                line += FormatConfigValue(*definition->Default) + "   (default)";
            } else if (All) {
                line += "   (not set)";
            } else {
                continue;
            }
            lines.push_back(line + "   # " + definition->Meaning);
        }
        // Stored names with no definition under this key are listed as well, so nothing stored is
        // hidden.
        for (const std::string& name : Store.ValueNames(key))
            if (!known.contains(FoldName(name)))
                lines.push_back(NameText(name) + " = " + FormatConfigValue(*Store.ReadValue(key, name)) + "   (not read by QuelmLite)");
        // The key is recorded even when no lines follow, so the loop over KeyPaths does not list a
        // known key as unread.
        shownKeys.insert(FoldName(JoinKeyPath(SplitKeyPath(key))));
        // A key with nothing to print gets no header at all.
        if (lines.empty())
            continue;
        std::cout << "\n[" << key << "]\n";
        for (const std::string& line : lines)
            std::cout << line << "\n";
    }
    // Keys of the store that QuelmLite does not read, with what they hold.
    for (const std::string& path : Store.KeyPaths()) {
        // Keys holding no values, such as ones that only hold sub-keys, are skipped.
        if (shownKeys.contains(FoldName(path)) || Store.ValueNames(path).empty())
            continue;
        std::cout << "\n[\\" << path << "]   (not read by QuelmLite)\n";
        for (const std::string& name : Store.ValueNames(path))
            std::cout << NameText(name) << " = " << FormatConfigValue(*Store.ReadValue(path, name)) << "\n";
    }
    // Show reports problems but always exits 0.
    return 0;
}

void PrintPlain(const TConfigValue& Value)
{
    // Strings and list entries are printed raw, one per line, so a script can use the output
    // directly; other types use FormatConfigValue.
    switch (TypeOf(Value)) {
    case TConfigValueType::String: std::cout << std::get<std::string>(Value) << "\n"; break;
    case TConfigValueType::MultiString:
        for (const std::string& item : std::get<std::vector<std::string>>(Value))
            std::cout << item << "\n";
        break;
    default: std::cout << FormatConfigValue(Value) << "\n";
    }
}

int Get(TConfigStore& Store, const std::string& Key, const std::string& Name)
{
    ShowProblems(Store);
    // The value goes to stdout and any note to stderr, so stdout holds only the value; an unusable
    // stored value still exits 0.
    if (const std::optional<TConfigValue> value = Store.ReadValue(Key, Name)) {
        PrintPlain(*value);
        if (const TSettingDefinition* definition = FindSetting(Key, Name))
            if (const std::string why = Unusable(*definition, *value); !why.empty())
                std::cerr << "quelmlite-config: " << Key << "\\" << NameText(Name) << " is not used (" << why << "); QuelmLite uses "
                          << (definition->Default ? FormatConfigValue(*definition->Default) : std::string("nothing")) << "\n";
        return 0;
    }
    // When nothing is stored but a default exists, the default is printed and the exit status is
    // 0.
    if (const TSettingDefinition* definition = FindSetting(Key, Name); definition && definition->Default) {
        PrintPlain(*definition->Default);
        std::cerr << "quelmlite-config: " << Key << "\\" << NameText(Name) << " is not stored; this is its default\n";
        return 0;
    }
    // Exit 1 means neither a stored value nor a default.
    std::cerr << "quelmlite-config: " << Key << "\\" << NameText(Name) << " is not set\n";
    return 1;
}

int Set(TConfigStore& Store, const std::string& Key, const std::string& Name, const std::string& Text, std::optional<TConfigValueType> Type)
{
    const TSettingDefinition* definition = FindSetting(Key, Name);
    // An explicit --type wins over the known type; for an unknown name without --type,
    // ParseTypedText gets no type.
    if (!Type && definition)
        Type = definition->Type;
    const TConfigValue value = ParseTypedText(Text, Type);
    if (definition) {
        // The check runs before ShowProblems and before any write, so a refused value leaves the
        // store untouched and exits 2.
        if (const std::string why = Unusable(*definition, value); !why.empty()) {
            std::cerr << "quelmlite-config: " << Key << "\\" << NameText(Name) << " cannot be " << Text << ": " << why << "\n";
            return 2;
        }
    }
    ShowProblems(Store);
    // Warnings are taken before the write so that only the ones this value causes are printed
    // after it.
    const std::vector<std::string> before = LoaderWarnings(Store);
    Store.WriteValue(Key, Name, value);
    std::cout << "[" << Key << "]\n" << NameText(Name) << " = " << FormatConfigValue(value) << "\n";
    // Stored, but refused with another value it goes with: said now, not found at the next flight.
    for (const std::string& warning : LoaderWarnings(Store))
        if (std::find(before.begin(), before.end(), warning) == before.end())
            std::cerr << "quelmlite-config: not used: " << warning << "\n";
    // New warnings are reported, but the value stays stored and the exit status is still 0.
    return 0;
}

int Delete(TConfigStore& Store, const std::string& Key, const std::optional<std::string>& Name)
{
    // An empty argument, from an empty shell variable, must not take every setting with it.
    if (!Name && FoldName(JoinKeyPath(SplitKeyPath(Key))) == FoldName(JoinKeyPath(SplitKeyPath(QuelmKeys::Root)))) {
        std::cerr << "quelmlite-config: " << Key << " holds every setting and is not deleted; delete the file itself ("
                  << Store.Location() << ") to start afresh\n";
        return 2;
    }
    ShowProblems(Store);
    // The presence of a NAME, even an empty one, decides between deleting one value and deleting
    // the key with its sub-keys.
    const bool deleted = Name ? Store.DeleteValue(Key, *Name) : Store.DeleteKey(Key);
    // Nothing to delete exits 1, the same as get's "not set".
    if (!deleted) {
        std::cerr << "quelmlite-config: " << Key << (Name ? "\\" + NameText(*Name) : std::string()) << " is not stored\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The hooks live for the whole of main.
    const TErrorHooks hooks;
    TToolCommandLine cli("quelmlite-config",
                         "Shows and changes QuelmLite's settings. KEY is a path such as \"HUD\\Digital\", under\n"
                         "\"\\SOFTWARE\\Velt\\QuelmLite\" unless it begins there; NAME @ (or \"\") is a key's unnamed value.\n"
                         "The file is $" + std::string(TConfigStore::FileVariable) + " when set, else $XDG_CONFIG_HOME/Velt/QuelmLite/QuelmLite.conf.");
    // Parsing allows zero subcommands so the callback below can give its own message instead of
    // the library's.
    cli.require_subcommand(0, 1);
    std::string key, name, value;
    std::optional<std::string> deleteName;
    std::optional<TConfigValueType> type;
    bool all = false;
    CLI::App* show = cli.add_subcommand("show", "every setting: stored values, and the defaults of the rest marked (default)");
    show->add_flag("--all", all, "also the values that are neither stored nor have a default");
    CLI::App* get = cli.add_subcommand("get", "prints one value (its default when it is not stored)");
    // An empty type_name keeps the type out of the help text.
    get->add_option("KEY", key, "the key")->required()->type_name("");
    get->add_option("NAME", name, "the value's name")->required()->type_name("");
    CLI::App* set = cli.add_subcommand("set", "stores one value");
    set->add_option("KEY", key, "the key")->required()->type_name("");
    set->add_option("NAME", name, "the value's name")->required()->type_name("");
    set->add_option("VALUE", value, "the value; a list's entries one per line; a negative number after --")->required()->type_name("");
    // The choices are spelled by TypeName, so --type accepts the same words the store uses for
    // types.
    std::vector<std::pair<std::string, std::optional<TConfigValueType>>> types;
    for (const auto t : {TConfigValueType::Integer, TConfigValueType::Float, TConfigValueType::String, TConfigValueType::MultiString,
                         TConfigValueType::Boolean, TConfigValueType::Binary})
        types.emplace_back(std::string(TypeName(t)), t);
    AddChoice(*set, "--type", type, types,
              "the value's type when QuelmLite does not know the name (else the known one):\n"
              "integer, float, string, multi-string, boolean or binary")
        ->type_name("TYPE");
    CLI::App* remove = cli.add_subcommand("delete", "deletes one value, or a key with its sub-keys");
    remove->add_option("KEY", key, "the key")->required()->type_name("");
    // A callback is used so deleteName stays unset when NAME is absent, unlike an empty "" NAME,
    // which names the unnamed value.
    remove->add_option_function<std::string>("NAME", [&deleteName](const std::string& Text) { deleteName = Text; }, "the value's name")
        ->type_name("");
    CLI::App* path = cli.add_subcommand("path", "prints where the settings are kept");
    cli.callback([&cli] {
        if (cli.get_subcommands().empty())
            throw CLI::ValidationError("give show, get, set, delete or path");
    });
    // A returned status means parsing ended the run, with help or an error, and main exits with
    // it.
    if (const std::optional<int> status = cli.Parse(argc, argv))
        return *status;
    // Warnings go to the log's files: this program says what matters itself.
    TDiagnosticLog::Instance().OutputThreshold = 0;
    // path is answered without opening the store.
    if (path->parsed()) {
        std::cout << TConfigStore::UserFilePath() << "\n";
        return 0;
    }
    try {
        const std::unique_ptr<TConfigStore> store = TConfigStore::OpenUserStore();
        if (show->parsed())
            return Show(*store, all);
        // show uses no KEY or NAME, so they are made full only after its branch.
        const std::string full = FullKey(key);
        name = ValueName(name);
        if (deleteName)
            deleteName = ValueName(*deleteName);
        if (get->parsed())
            return Get(*store, full, name);
        if (set->parsed())
            return Set(*store, full, name, value, type);
        // The callback required one subcommand and the others have returned, so only delete is
        // left.
        return Delete(*store, full, deleteName);
    } catch (const EConfigError& e) {
        std::cerr << "quelmlite-config: " << e.what() << "\n";
        return 2;
    }
}
