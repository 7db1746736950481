/*
 * Holds the configuration keys and values in a GKeyFile, with two indexes beside it so that
 * lookups ignore case. Incoming text first goes through FilterLines, which blanks every line the
 * store should not see and records why. GKeyFile then parses what is left, and Reindex rebuilds
 * FGroups (each group's spelling and its folded value names) and FKeys (every key path, ancestors
 * included). Each change is made in GKeyFile and followed by Reindex, so the indexes match the
 * file after every public call. A TGroup pointer from FindGroup goes stale at the next Reindex.
 */
#include "Platform.Config.KeyFile.h"

#include "Platform.Config.Names.h"

#include <glib.h>

#include <utility>

namespace {

// The blanks GKeyFile strips around a line, a name and a value.
std::string_view TrimBlanks(std::string_view Text)
{
    // Takes off leading and trailing ASCII whitespace as g_ascii_isspace judges it, so "  Rate =
    // 2\r" loses the carriage return of a CRLF line as well.
    while (!Text.empty() && g_ascii_isspace(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && g_ascii_isspace(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// Joins the parts with backslashes and folds the whole path, so ["Video","Codec"] and
// ["VIDEO","codec"] give the same index key.
std::string FoldedPath(const std::vector<std::string>& Parts)
{
    return FoldName(JoinKeyPath(Parts));
}

// Owns a NULL-terminated string array from GLib and frees it at the end of the scope; Items may be
// null when GLib returned none.
struct TGStrv {
    gchar** Items;
    ~TGStrv() { g_strfreev(Items); }
};

// Accepts the text between a header's brackets only when it is non-empty and holds no bracket,
// control byte or DEL: "Video\Codec" passes, while "" and "a]b" fail.
bool IsGroupText(std::string_view Text)
{
    if (Text.empty())
        return false;
    for (const char c : Text)
        if (c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

TConfigKeyFile::TConfigKeyFile() : FFile(g_key_file_new(), g_key_file_free)
{
}

TConfigKeyFile::TConfigKeyFile(std::string_view Text, std::string Source) : TConfigKeyFile()
{
    // Set before Load, because each problem text begins with the source.
    FSource = std::move(Source);
    Load(Text);
}

TConfigKeyFile::~TConfigKeyFile() = default;
// A moved-from object holds a null FFile and must not be used again.
TConfigKeyFile::TConfigKeyFile(TConfigKeyFile&&) noexcept = default;
TConfigKeyFile& TConfigKeyFile::operator=(TConfigKeyFile&&) noexcept = default;

void TConfigKeyFile::Load(std::string_view Text)
{
    // The filtered text has exactly as many lines as the input, so GKeyFile's line count matches
    // the numbers given in the problems.
    const std::string usable = FilterLines(Text);
    GError* error = nullptr;
    // G_KEY_FILE_KEEP_COMMENTS keeps the # lines and blank lines, so that ToText writes them back.
    if (!g_key_file_load_from_data(FFile.get(), usable.data(), usable.size(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        // Not expected after the lines were checked; said all the same, and nothing of the file is used.
        FProblems.push_back(FSource + ": " + (error ? error->message : "cannot be read"));
        g_clear_error(&error);
        // Swapping in a fresh empty file drops anything GKeyFile parsed before failing, so the
        // indexes see nothing.
        FFile.reset(g_key_file_new());
    }
    // Every lookup after loading relies on the indexes built here.
    Reindex();
}

// The text with every line the store cannot use blanked out, each named in the problems. Line numbers stay.
std::string TConfigKeyFile::FilterLines(std::string_view Text)
{
    std::string usable;
    // Records the first spelling of each header and its line, so that a later header with another
    // case can be named alongside it.
    std::map<std::string, std::pair<std::string, int>> groups;   // folded path -> spelling, line
    std::map<std::string, std::pair<std::string, int>> values;   // folded path \n folded name -> spelling, line
    std::optional<std::string> group;   // folded path of the current group; nothing before the first
    bool skipping = false;              // inside a group left out as a whole
    int number = 0;
    const auto problem = [&](const std::string& What) { FProblems.push_back(FSource + " line " + std::to_string(number) + ": " + What); };
    // A byte-order mark, which some editors put at the start, is no part of the first line.
    if (Text.starts_with("\xEF\xBB\xBF"))
        Text.remove_prefix(3);
    // Each pass takes one line, up to '\n' or the end: a last line without a newline is still
    // read, and a final '\n' adds no empty line, because start then equals the size.
    for (size_t start = 0; start < Text.size();) {
        const size_t end = std::min(Text.find('\n', start), Text.size());
        const std::string_view raw = Text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string_view line = TrimBlanks(raw);
        // GKeyFile gets each line as it was checked, without the blanks around it, so that it reads the same.
        const auto keep = [&](std::string_view Checked) { usable.append(Checked).append("\n"); };
        // A refused line becomes an empty one, so the lines after it keep their numbers.
        const auto drop = [&] { usable.append("\n"); };
        // Checked on the raw line, blanks included.
        if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
            problem("is not UTF-8 text");
            drop();
        } else if (line.empty() || line[0] == '#') {
            keep(line);
        } else if (line[0] == '[') {
            // When the closing bracket is missing, the inside is empty and IsGroupText refuses it,
            // so "[Video" and "[]" both become problems.
            const std::string_view inside = line.size() >= 2 && line.back() == ']' ? line.substr(1, line.size() - 2) : std::string_view();
            const auto parts = IsGroupText(inside) ? DecodeGroupName(inside) : std::nullopt;
            // Clearing the group and setting skipping drops, without a further problem, every name
            // = value line up to the next header.
            if (parts && parts->size() > MaxKeyDepth) {
                problem("[" + std::string(inside.substr(0, 60)) + "...] has more than " + std::to_string(MaxKeyDepth) + " parts; its values are left out");
                group.reset();
                skipping = true;
                drop();
                continue;
            }
            if (!parts) {
                problem("\"" + std::string(line) + "\" is not a key: a key is [PART\\PART...] without brackets inside; its values are left out");
                group.reset();
                skipping = true;
                drop();
                continue;
            }
            const std::string folded = FoldedPath(*parts);
            // try_emplace keeps only the first spelling; a later header of the same folded path
            // finds that one.
            const auto [seen, added] = groups.try_emplace(folded, std::string(inside), number);
            // A header repeated with identical spelling is kept and reopens the same folded path,
            // so a value given under both headers is still caught as a repeat in values. [Video]
            // after [VIDEO] is refused along with its values.
            skipping = !added && seen->second.first != inside;
            if (skipping) {
                problem("[" + std::string(inside) + "] differs only in case from [" + seen->second.first + "] on line " +
                        std::to_string(seen->second.second) + "; its values are left out");
                drop();
            } else {
                keep("[" + std::string(inside) + "]");
            }
            // Set even for a refused header, but skipping is tested first for its values.
            group = folded;
        } else if (const size_t equal = line.find('='); equal != std::string_view::npos) {
            const std::string_view key = TrimBlanks(line.substr(0, equal));
            std::string why;
            // Values under a refused header were already covered by that header's problem, so they
            // are dropped quietly.
            if (skipping) {
                drop();
            } else if (!group) {
                problem("\"" + std::string(line) + "\" comes before any [key]");
                drop();
            } else if (key.empty() || key.find_first_of("[]") != std::string_view::npos) {
                problem("\"" + std::string(key) + "\" is not a value name: it is empty or holds a bracket");
                drop();
            } else if (!ParseConfigValue(line.substr(equal + 1), &why)) {
                problem("the value of " + std::string(key) + " is malformed: " + why);
                drop();
            } else {
                const std::string name = DecodeValueName(key);
                // The map key joins the folded group path and the folded decoded name with '\n',
                // which neither can hold because lines were split on it. So "Rate" and "RATE" in
                // one group collide, and the first one wins.
                const auto [seen, added] = values.try_emplace(*group + "\n" + FoldName(name), std::string(key), number);
                if (!added) {
                    problem(seen->second.first == key ? std::string(key) + " is given again after line " + std::to_string(seen->second.second) +
                                                            "; this line is left out"
                                                      : std::string(key) + " differs only in case from " + seen->second.first +
                                                            " on line " + std::to_string(seen->second.second) + "; this line is left out");
                    drop();
                } else {
                    // Rebuilt from its trimmed parts, so "Rate = 2 " reaches GKeyFile as "Rate=2".
                    keep(std::string(key) + "=" + std::string(TrimBlanks(line.substr(equal + 1))));
                }
            }
        } else {
            // For example "Rate 2" without '=', or text that starts with neither '[' nor '#'.
            problem("\"" + std::string(line) + "\" is neither a [key], a name = value nor a # comment");
            drop();
        }
    }
    return usable;
}

void TConfigKeyFile::Reindex()
{
    // Both indexes are rebuilt from scratch, so anything removed from GKeyFile also leaves them.
    FGroups.clear();
    FKeys.clear();
    const TGStrv groups{g_key_file_get_groups(FFile.get(), nullptr)};
    for (gchar** group = groups.Items; group && *group; ++group) {
        const auto parts = DecodeGroupName(*group);
        if (!parts)
            continue;   // never written by the store, and refused when read
        // Keyed by folded path.
        TGroup& entry = FGroups[FoldedPath(*parts)];
        entry.Name = *group;
        const TGStrv keys{g_key_file_get_keys(FFile.get(), *group, nullptr, nullptr)};
        // emplace keeps the first spelling when two stored names fold alike.
        for (gchar** key = keys.Items; key && *key; ++key)
            entry.Keys.emplace(FoldName(DecodeValueName(*key)), *key);
        // Registers every prefix: [A\B\C] makes A, A\B and A\B\C keys. try_emplace keeps the
        // spelling met first, so the order of groups in the file decides how an ancestor is
        // spelled.
        for (size_t n = 1; n <= parts->size(); ++n) {
            std::vector<std::string> prefix(parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(n));
            FKeys.try_emplace(FoldedPath(prefix), prefix);
        }
    }
}

const TConfigKeyFile::TGroup* TConfigKeyFile::FindGroup(const std::vector<std::string>& Parts) const
{
    // Only groups that GKeyFile really holds are found; a key that exists only as an ancestor is
    // in FKeys but gives nullptr here.
    const auto found = FGroups.find(FoldedPath(Parts));
    return found == FGroups.end() ? nullptr : &found->second;
}

std::vector<std::string> TConfigKeyFile::Spelled(std::vector<std::string> Parts) const
{
    // Tries the longest prefix first and copies the stored spelling over the leading parts; the
    // rest keep the caller's spelling. With [Video] present, ["VIDEO","Codec"] gives
    // ["Video","Codec"].
    for (size_t n = Parts.size(); n > 0; --n) {
        const std::vector<std::string> prefix(Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(n));
        if (const auto found = FKeys.find(FoldedPath(prefix)); found != FKeys.end()) {
            std::copy(found->second.begin(), found->second.end(), Parts.begin());
            break;
        }
    }
    return Parts;
}

bool TConfigKeyFile::KeyExists(std::string_view Path) const
{
    const std::vector<std::string> parts = SplitKeyPath(Path);
    // An empty path ("" or "\\") is the root, which always exists.
    return parts.empty() || FKeys.contains(FoldedPath(parts));
}

std::vector<std::string> TConfigKeyFile::KeyPaths() const
{
    std::vector<std::string> paths;
    for (const auto& [folded, parts] : FKeys)
        paths.push_back(JoinKeyPath(parts));
    return paths;
}

std::vector<std::string> TConfigKeyFile::SubKeyNames(std::string_view Path) const
{
    const std::vector<std::string> parts = SplitKeyPath(Path);
    const std::string folded = FoldedPath(parts);
    std::vector<std::string> names;
    // Scans every key: a child has exactly one more part and starts with the folded path plus a
    // backslash, so "A\BC" is not taken as a child of "A\B". At the root, every one-part key
    // qualifies.
    for (const auto& [path, spelled] : FKeys)
        if (spelled.size() == parts.size() + 1 && (parts.empty() || path.starts_with(folded + "\\")))
            names.push_back(spelled.back());
    return names;
}

std::vector<std::string> TConfigKeyFile::ValueNames(std::string_view Path) const
{
    std::vector<std::string> names;
    if (const TGroup* group = FindGroup(SplitKeyPath(Path))) {
        // Names come in GKeyFile's order and are decoded; the stored "@" comes back as the empty
        // default name.
        const TGStrv keys{g_key_file_get_keys(FFile.get(), group->Name.c_str(), nullptr, nullptr)};
        for (gchar** key = keys.Items; key && *key; ++key)
            names.push_back(DecodeValueName(*key));
    }
    return names;
}

std::optional<TConfigValue> TConfigKeyFile::Value(std::string_view Path, std::string_view Name) const
{
    const TGroup* group = FindGroup(SplitKeyPath(Path));
    if (!group)
        return std::nullopt;
    // Found by folded name; the stored spelling is then used to read the value from GKeyFile.
    const auto key = group->Keys.find(FoldName(Name));
    if (key == group->Keys.end())
        return std::nullopt;
    const std::unique_ptr<gchar, decltype(&g_free)> text(
        g_key_file_get_value(FFile.get(), group->Name.c_str(), key->second.c_str(), nullptr), g_free);
    // The stored text is parsed again, so a value that no longer parses reads as absent.
    return text ? ParseConfigValue(text.get()) : std::nullopt;
}

void TConfigKeyFile::SetValue(std::string_view Path, std::string_view Name, const TConfigValue& Value)
{
    const std::vector<std::string> parts = SplitKeyPath(Path);
    if (parts.empty())
        throw EConfigError("A value needs a key: \"" + std::string(Name) + "\" cannot be written at the root");
    const TGroup* group = FindGroup(parts);
    // An existing group keeps its spelling. A new one takes the spelling of existing ancestors, so
    // with [Video] present, SetValue("VIDEO\\Codec", ...) writes the group Video\Codec.
    const std::string groupName = group ? group->Name : EncodeGroupName(Spelled(parts));
    std::string keyName = EncodeValueName(Name);
    if (group)
        if (const auto key = group->Keys.find(FoldName(Name)); key != group->Keys.end())
            keyName = key->second;
    // GKeyFile adds the group when it is absent, and Reindex then registers it and its ancestors.
    g_key_file_set_value(FFile.get(), groupName.c_str(), keyName.c_str(), FormatConfigValue(Value).c_str());
    Reindex();
}

bool TConfigKeyFile::DeleteValue(std::string_view Path, std::string_view Name)
{
    const TGroup* group = FindGroup(SplitKeyPath(Path));
    if (!group)
        return false;
    const auto key = group->Keys.find(FoldName(Name));
    if (key == group->Keys.end())
        return false;
    // Removing the last value leaves the group, so the key still exists.
    g_key_file_remove_key(FFile.get(), group->Name.c_str(), key->second.c_str(), nullptr);
    Reindex();
    return true;
}

void TConfigKeyFile::AddEmptyGroup(const std::string& Group)
{
    // GKeyFile has no call that adds an empty group: a value added and taken away leaves one.
    g_key_file_set_value(FFile.get(), Group.c_str(), "@", "");
    g_key_file_remove_key(FFile.get(), Group.c_str(), "@", nullptr);
}

void TConfigKeyFile::CreateKey(std::string_view Path)
{
    const std::vector<std::string> parts = SplitKeyPath(Path);
    // An existing key, including one that exists only as an ancestor, is left as it is; the root
    // cannot be created.
    if (parts.empty() || FKeys.contains(FoldedPath(parts)))
        return;
    // Only the deepest group is written; its ancestors become keys through the prefixes registered
    // by Reindex.
    AddEmptyGroup(EncodeGroupName(Spelled(parts)));
    Reindex();
}

bool TConfigKeyFile::DeleteKey(std::string_view Path)
{
    const std::vector<std::string> parts = SplitKeyPath(Path);
    if (parts.empty())
        throw EConfigError("The root of the configuration cannot be deleted");
    const std::string folded = FoldedPath(parts);
    if (!FKeys.contains(folded))
        return false;
    // A parent that was there only as the path of what goes stays, as in the registry.
    const std::vector<std::string> parent = Spelled(std::vector<std::string>(parts.begin(), parts.end() - 1));
    // Removing groups from GKeyFile inside this loop is fine, because FGroups itself changes only
    // at the Reindex below.
    for (const auto& [path, group] : FGroups)
        if (path == folded || path.starts_with(folded + "\\"))
            g_key_file_remove_group(FFile.get(), group.Name.c_str(), nullptr);
    // Needed so that the check below sees whether the parent still exists through some other
    // group.
    Reindex();
    if (!parent.empty() && !FKeys.contains(FoldedPath(parent)))
        AddEmptyGroup(EncodeGroupName(parent));
    // Registers the group that may just have been added.
    Reindex();
    return true;
}

void TConfigKeyFile::SetTopComment(const std::string& Comment)
{
    // A null group and key put the comment at the top of the file.
    g_key_file_set_comment(FFile.get(), nullptr, nullptr, Comment.c_str(), nullptr);
}

std::string TConfigKeyFile::ToText() const
{
    gsize length = 0;
    const std::unique_ptr<gchar, decltype(&g_free)> text(g_key_file_to_data(FFile.get(), &length, nullptr), g_free);
    // The length GLib reports is used, so the string is exactly the written text.
    return std::string(text.get(), length);
}
