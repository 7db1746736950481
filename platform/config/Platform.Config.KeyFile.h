#pragma once
// The configuration's keys and values as one key file (GLib's GKeyFile), read from text and written back to
// text with the user's comments and order kept. Names compare without regard to case through an index of
// folded names; every ancestor of a key is a key too, as in the registry.
//
// A hand-edited file may hold lines the store cannot use: a line that is neither a [key], a name = value
// nor a # comment, a value of no known form, or a key or value name that differs only in case from one
// given before it. Each is a problem named by its line; the line is left out and the rest is read.

#include "Platform.Config.Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GKeyFile GKeyFile;

class TConfigKeyFile {
public:
    TConfigKeyFile();
    // Source names the text in the problems ("/home/pilot/.config/Velt/QuelmLite/QuelmLite.conf").
    TConfigKeyFile(std::string_view Text, std::string Source);
    ~TConfigKeyFile();
    TConfigKeyFile(TConfigKeyFile&&) noexcept;
    TConfigKeyFile& operator=(TConfigKeyFile&&) noexcept;

    // "<source> line <n>: <what is wrong>", one per line left out.
    const std::vector<std::string>& Problems() const noexcept { return FProblems; }

    bool KeyExists(std::string_view Path) const;
    // Every key, as first spelled, parents before their sub-keys.
    std::vector<std::string> KeyPaths() const;
    std::vector<std::string> SubKeyNames(std::string_view Path) const;
    std::vector<std::string> ValueNames(std::string_view Path) const;
    std::optional<TConfigValue> Value(std::string_view Path, std::string_view Name) const;

    // A value written under another spelling of an existing name keeps that spelling. The key and its
    // parents are made when missing.
    void SetValue(std::string_view Path, std::string_view Name, const TConfigValue& Value);
    bool DeleteValue(std::string_view Path, std::string_view Name);
    void CreateKey(std::string_view Path);
    // The key with its sub-keys; its parent stays.
    bool DeleteKey(std::string_view Path);
    void SetTopComment(const std::string& Comment);

    std::string ToText() const;

private:
    struct TGroup {
        std::string Name;                        // as the key file spells it
        std::map<std::string, std::string> Keys; // folded value name -> the key file's spelling
    };
    void Load(std::string_view Text);
    std::string FilterLines(std::string_view Text);
    void Reindex();
    const TGroup* FindGroup(const std::vector<std::string>& Parts) const;
    // Parts, with each leading part that is already a key spelled as that key is.
    std::vector<std::string> Spelled(std::vector<std::string> Parts) const;
    void AddEmptyGroup(const std::string& Group);

    std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> FFile;
    std::string FSource;
    std::vector<std::string> FProblems;
    std::map<std::string, TGroup> FGroups;                // by folded path
    std::map<std::string, std::vector<std::string>> FKeys; // folded path -> spelled parts, ancestors included
};
