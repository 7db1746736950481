#pragma once
// The configuration store: a registry-like tree of keys with typed values, kept per user in a key file that
// a person can read and edit. Every write is saved at once, as the registry's were: under an exclusive lock
// the file is read again, only the value written changes, and the new text replaces the old by rename, so
// that two programs saving at once lose nothing and a crash mid-save leaves the old file whole.
//
// A file with lines the store cannot use is read without them, and each is reported (Problems). Before
// the first write replaces such a file, it is kept aside whole as "<file>.bad".

#include "Platform.Config.KeyFile.h"
#include "Platform.Config.Value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the stored text lives: the user's file, or memory for tests.
class TConfigBackend {
public:
    struct TUpdate {
        std::string Text;
        bool KeepDamaged = false;   // the current text had problems: keep it aside before replacing it
    };
    using TChange = std::function<TUpdate(const std::optional<std::string>& Current)>;

    virtual ~TConfigBackend() = default;
    virtual std::string Location() const = 0;
    // Changes whenever the stored text may have changed.
    virtual std::string Stamp() const = 0;
    // Nothing when no text is stored yet. Raises EConfigError when the text cannot be read.
    virtual std::optional<std::string> Read() const = 0;
    // Under an exclusive lock that other writers wait for: reads the current text, runs Change on it and
    // stores the result. Raises EConfigError when it cannot, and the stored text is then as it was.
    virtual void Update(const TChange& Change) = 0;
};

// The file at Path, made with its folder (mode 0700) on the first write. Its lock is "<Path>.lock".
std::unique_ptr<TConfigBackend> CreateFileConfigBackend(std::string Path);

class TMemoryConfigBackend : public TConfigBackend {
public:
    explicit TMemoryConfigBackend(std::optional<std::string> Text = std::nullopt) : FText(std::move(Text)) {}
    std::string Location() const override { return "memory"; }
    std::string Stamp() const override;
    std::optional<std::string> Read() const override;
    void Update(const TChange& Change) override;
    // What a write kept aside, as a file's ".bad".
    std::optional<std::string> Damaged() const;

private:
    mutable std::mutex FLock;
    std::optional<std::string> FText, FDamaged;
    unsigned long FVersion = 0;
};

class TConfigStore;

// One key, as a registry key is opened: reads return nothing for a missing value and raise EConfigError,
// naming the key and the value, for a value that cannot be read as the type asked for.
class TConfigKey {
public:
    TConfigKey(TConfigStore& Store, std::string Path, bool ReadOnly);
    const std::string& Path() const noexcept { return FPath; }

    bool ValueExists(std::string_view Name) const;
    std::vector<std::string> ValueNames() const;
    std::vector<std::string> SubKeyNames() const;
    std::optional<TConfigValue> ReadValue(std::string_view Name) const;
    std::optional<std::int64_t> ReadInteger(std::string_view Name) const;
    std::optional<double> ReadFloat(std::string_view Name) const;
    std::optional<std::string> ReadString(std::string_view Name) const;
    std::optional<std::vector<std::string>> ReadMultiString(std::string_view Name) const;
    std::optional<bool> ReadBool(std::string_view Name) const;
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view Name) const;

    // Raise EConfigError on a key opened read-only, or when the store cannot be saved.
    void WriteValue(std::string_view Name, const TConfigValue& Value);
    void WriteInteger(std::string_view Name, std::int64_t Value);
    void WriteFloat(std::string_view Name, double Value);   // finite only
    void WriteString(std::string_view Name, std::string Value);
    void WriteMultiString(std::string_view Name, std::vector<std::string> Value);
    void WriteBool(std::string_view Name, bool Value);
    void WriteBinary(std::string_view Name, std::vector<std::uint8_t> Value);
    bool DeleteValue(std::string_view Name);

private:
    template <class T, class TConvert>
    std::optional<T> ReadAs(std::string_view Name, TConvert Convert) const;
    TConfigStore* FStore;
    std::string FPath;
    bool FReadOnly;
};

class TConfigStore {
public:
    // The environment variable that moves the user's file.
    static constexpr const char* FileVariable = "QUELM_CONFIG_FILE";

    explicit TConfigStore(std::unique_ptr<TConfigBackend> Backend);

    // $QUELM_CONFIG_FILE, else $XDG_CONFIG_HOME/Velt/QuelmLite/QuelmLite.conf, else
    // ~/.config/Velt/QuelmLite/QuelmLite.conf.
    static std::string UserFilePath();
    static std::unique_ptr<TConfigStore> OpenUserStore();

    std::string Location() const;
    // The lines of the stored text that were left out, each as "<file> line <n>: <what is wrong>".
    std::vector<std::string> Problems() const;

    bool KeyExists(std::string_view Path) const;
    std::vector<std::string> KeyPaths() const;
    std::vector<std::string> SubKeyNames(std::string_view Path) const;
    std::vector<std::string> ValueNames(std::string_view Path) const;
    std::optional<TConfigValue> ReadValue(std::string_view Path, std::string_view Name) const;

    // Nothing when the key does not exist.
    std::optional<TConfigKey> OpenKeyReadOnly(std::string_view Path);
    // The key, made (and saved) when missing.
    TConfigKey OpenKey(std::string_view Path);

    void WriteValue(std::string_view Path, std::string_view Name, const TConfigValue& Value);
    bool DeleteValue(std::string_view Path, std::string_view Name);
    void CreateKey(std::string_view Path);
    // The key and its sub-keys.
    bool DeleteKey(std::string_view Path);

private:
    std::shared_ptr<const TConfigKeyFile> Current() const;
    // Runs Change on the stored text as it is now, saves it, and returns what Change returned.
    bool Save(const std::function<bool(TConfigKeyFile&)>& Change);

    std::unique_ptr<TConfigBackend> FBackend;
    mutable std::mutex FLock;
    mutable std::shared_ptr<const TConfigKeyFile> FCurrent;
    mutable std::string FStamp;
};
