/*
 * Keeps the settings text behind a backend, either a file guarded by a separate lock file or a
 * string in memory, and gives keyed, typed access to it. Reads go through TConfigStore::Current,
 * which parses the text into a TConfigKeyFile and caches that parse until the backend's stamp
 * changes. Every write runs from TConfigKey through TConfigStore::Save into
 * TConfigBackend::Update. There the backend takes its exclusive lock and reads the text afresh,
 * Save parses it and applies the one change, and the new text is stored whole. After each save the
 * cached parse is dropped, so the next read parses what was written.
 */
#include "Platform.Config.Store.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written only into a file the store creates, that is when the backend reports no stored text; an
// existing file keeps its own top comment.
constexpr const char* NewFileComment =
    " QuelmLite's settings. Each [key] holds name = value lines; QuelmLite reads a value you change here\n"
    " the next time it starts. Values: 40 (integer), 0.75 (decimal), true or false, \"text\",\n"
    " [\"first\", \"second\"] (a list of texts), hex:01,ff (bytes). In names, %XX stands for a character\n"
    " a name cannot hold here (%20 is a space) and @ for a key's unnamed value.";

std::string ErrnoText(int Error)
{
    return std::strerror(Error);
}

// An open file descriptor, closed when it goes.
class TFileHandle {
public:
    explicit TFileHandle(int Handle) : FHandle(Handle) {}
    // A negative handle, as open returns on failure, is left alone, so the object can be built
    // straight from open's result and checked afterwards.
    ~TFileHandle()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    // Not copyable: two copies would close the same descriptor twice.
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const noexcept { return FHandle; }

private:
    int FHandle;
};

// GLib writes a temporary copy beside the file and renames it over the file, so a reader sees
// either the old text or the new one in full. DURABLE also syncs the data to disk, and mode 0600
// leaves the file readable by its owner only.
void WriteWhole(const std::string& Path, const std::string& Text)
{
    GError* error = nullptr;
    if (!g_file_set_contents_full(Path.c_str(), Text.data(), static_cast<gssize>(Text.size()),
                                  static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600,
                                  &error)) {
        const std::string why = error ? error->message : "cannot be written";
        g_clear_error(&error);
        throw EConfigError("Cannot save " + Path + ": " + why);
    }
}

// Reads take no lock. Update serializes the writers of every process through flock on the lock
// file.
class TFileConfigBackend : public TConfigBackend {
public:
    explicit TFileConfigBackend(std::string Path) : FPath(std::move(Path)) {}
    std::string Location() const override { return FPath; }

    // Device, inode, size and modification time to the nanosecond. Each save renames a new file
    // over the old one, so the inode differs even when size and time come out the same. A missing
    // file gives "none", so the file's creation also changes the stamp.
    std::string Stamp() const override
    {
        struct stat info{};
        if (::stat(FPath.c_str(), &info) != 0)
            return "none";
        std::ostringstream stamp;
        stamp << info.st_dev << ':' << info.st_ino << ':' << info.st_size << ':' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
        return stamp.str();
    }

    // A missing file is not an error: it gives nothing, which the store parses as an empty tree.
    // Any other failure, such as a denied permission, raises.
    std::optional<std::string> Read() const override
    {
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        if (!g_file_get_contents(FPath.c_str(), &contents, &length, &error)) {
            const bool missing = error && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
            const std::string why = error ? error->message : "cannot be read";
            g_clear_error(&error);
            if (missing)
                return std::nullopt;
            throw EConfigError("Cannot read " + FPath + ": " + why);
        }
        // Built from length rather than a terminator, so a NUL byte inside the file is kept;
        // GLib's buffer is then freed.
        std::string text(contents, length);
        g_free(contents);
        return text;
    }

    void Update(const TChange& Change) override
    {
        const std::filesystem::path folder = std::filesystem::path(FPath).parent_path();
        // The folder is made first because the lock file lives in it.
        if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0)
            throw EConfigError("Cannot create the folder " + folder.string() + ": " + ErrnoText(errno));
        // The lock is a file of its own: the settings file itself is replaced by each save.
        const std::string lockPath = FPath + ".lock";
        // The handle closes when Update returns or throws, and closing releases the flock. The
        // lock therefore covers the read, the change and both writes.
        const TFileHandle lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock.Get() < 0)
            throw EConfigError("Cannot lock " + FPath + ": " + lockPath + ": " + ErrnoText(errno));
        // flock can be interrupted by a signal while it waits for another writer, and is then
        // simply retried.
        while (::flock(lock.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
                throw EConfigError("Cannot lock " + FPath + ": " + ErrnoText(errno));
        // Done only under the lock, where another process's save in progress cannot be mistaken
        // for a stale copy.
        RemoveStaleCopies();
        // Read again under the lock rather than taken from any cache, so a value another process
        // saved a moment ago survives in the text Change edits.
        const std::optional<std::string> current = Read();
        const TUpdate update = Change(current);
        // The damaged text is written aside before the new text replaces it. If that copy cannot
        // be written the call raises and the file stays as it was.
        if (update.KeepDamaged && current)
            WriteWhole(FreeBadName(), *current);
        // A file that is a link to one kept elsewhere (a dotfiles folder) stays a link: its target is saved.
        std::error_code failed;
        // weakly_canonical follows the whole chain of links to the final target. If testing or
        // resolving the link fails, failed is set and the path itself is written, and the rename
        // then puts a plain file where the link was.
        const std::string target = std::filesystem::is_symlink(FPath, failed) ? std::filesystem::weakly_canonical(FPath, failed).string() : FPath;
        WriteWhole(failed ? FPath : target, update.Text);
    }

private:
    // The temporary copies of writers killed mid-save ("<file>.XXXXXX", as GLib names them). Under the
    // lock no writer of ours is saving, so whatever copy is there was left behind.
    void RemoveStaleCopies() const
    {
        const std::filesystem::path path(FPath);
        const std::string prefix = path.filename().string() + ".";
        std::error_code failed;
        // Errors while listing or removing land in failed and are ignored, so a folder that cannot
        // be listed does not stop the save. A path with no folder part is looked for in the
        // current directory.
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), failed)) {
            const std::string name = entry.path().filename().string();
            // min keeps substr in range for names shorter than the prefix; those names fail
            // starts_with anyway.
            const std::string suffix = name.substr(std::min(name.size(), prefix.size()));
            if (name.starts_with(prefix) && suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) { return g_ascii_isalnum(c); }) &&
                entry.is_regular_file(failed))
                std::filesystem::remove(entry.path(), failed);
        }
    }

    // "<file>.bad", or "<file>.bad.<n>" when an earlier damaged file is kept there already.
    std::string FreeBadName() const
    {
        std::string name = FPath + ".bad";
        for (int n = 1; n < 100 && std::filesystem::exists(name); ++n)
            name = FPath + ".bad." + std::to_string(n);
        return name;
    }

    std::string FPath;
};

// Names a value in messages: Context("HUD", "") gives HUD\(default), and an empty path gives the
// name alone.
std::string Context(const std::string& Path, std::string_view Name)
{
    return (Path.empty() ? "" : Path + "\\") + (Name.empty() ? std::string("(default)") : std::string(Name));
}

} // namespace

std::unique_ptr<TConfigBackend> CreateFileConfigBackend(std::string Path)
{
    return std::make_unique<TFileConfigBackend>(std::move(Path));
}

// The version counts updates, so every Update changes the stamp the store compares.
std::string TMemoryConfigBackend::Stamp() const
{
    const std::lock_guard guard(FLock);
    return std::to_string(FVersion);
}

std::optional<std::string> TMemoryConfigBackend::Read() const
{
    const std::lock_guard guard(FLock);
    return FText;
}

// The whole update runs under the one mutex, so concurrent updates of the memory text are
// serialized as the lock file serializes file writers. Only the most recent damaged text is kept.
void TMemoryConfigBackend::Update(const TChange& Change)
{
    const std::lock_guard guard(FLock);
    TUpdate update = Change(FText);
    if (update.KeepDamaged && FText)
        FDamaged = FText;
    FText = std::move(update.Text);
    ++FVersion;
}

std::optional<std::string> TMemoryConfigBackend::Damaged() const
{
    const std::lock_guard guard(FLock);
    return FDamaged;
}

// The key -------------------------------------------------------------------------------------------------

TConfigKey::TConfigKey(TConfigStore& Store, std::string Path, bool ReadOnly)
    : FStore(&Store), FPath(std::move(Path)), FReadOnly(ReadOnly)
{
}

// Each read goes through the store's cached parse, so a key object sees what others save without
// being opened again.
bool TConfigKey::ValueExists(std::string_view Name) const
{
    return FStore->ReadValue(FPath, Name).has_value();
}

std::vector<std::string> TConfigKey::ValueNames() const
{
    return FStore->ValueNames(FPath);
}

std::vector<std::string> TConfigKey::SubKeyNames() const
{
    return FStore->SubKeyNames(FPath);
}

std::optional<TConfigValue> TConfigKey::ReadValue(std::string_view Name) const
{
    return FStore->ReadValue(FPath, Name);
}

// A missing value gives nothing rather than an error. The As* conversions name only the value, so
// their errors are raised again with the key and value name in front, for example HUD\Scale: "big"
// is not a finite number.
template <class T, class TConvert>
std::optional<T> TConfigKey::ReadAs(std::string_view Name, TConvert Convert) const
{
    const std::optional<TConfigValue> value = ReadValue(Name);
    if (!value)
        return std::nullopt;
    try {
        return Convert(*value);
    } catch (const EConfigError& e) {
        throw EConfigError(Context(FPath, Name) + ": " + e.what());
    }
}

std::optional<std::int64_t> TConfigKey::ReadInteger(std::string_view Name) const
{
    return ReadAs<std::int64_t>(Name, AsInteger);
}

std::optional<double> TConfigKey::ReadFloat(std::string_view Name) const
{
    return ReadAs<double>(Name, AsFloat);
}

std::optional<std::string> TConfigKey::ReadString(std::string_view Name) const
{
    return ReadAs<std::string>(Name, AsString);
}

std::optional<std::vector<std::string>> TConfigKey::ReadMultiString(std::string_view Name) const
{
    return ReadAs<std::vector<std::string>>(Name, AsMultiString);
}

std::optional<bool> TConfigKey::ReadBool(std::string_view Name) const
{
    return ReadAs<bool>(Name, AsBoolean);
}

std::optional<std::vector<std::uint8_t>> TConfigKey::ReadBinary(std::string_view Name) const
{
    return ReadAs<std::vector<std::uint8_t>>(Name, AsBinary);
}

void TConfigKey::WriteValue(std::string_view Name, const TConfigValue& Value)
{
    // The refusal comes before the store is touched, so nothing is saved.
    if (FReadOnly)
        throw EConfigError(Context(FPath, Name) + " cannot be written: the key was opened read-only");
    FStore->WriteValue(FPath, Name, Value);
}

void TConfigKey::WriteInteger(std::string_view Name, std::int64_t Value)
{
    // The in_place_index numbers follow the order of TConfigValueType: 0 integer, 1 float, 2
    // string, 3 multi-string, 4 boolean, 5 binary. TypeOf reads the type back from that same
    // index.
    WriteValue(Name, TConfigValue(std::in_place_index<0>, Value));
}

void TConfigKey::WriteFloat(std::string_view Name, double Value)
{
    WriteValue(Name, TConfigValue(std::in_place_index<1>, Value));
}

void TConfigKey::WriteString(std::string_view Name, std::string Value)
{
    WriteValue(Name, TConfigValue(std::in_place_index<2>, std::move(Value)));
}

void TConfigKey::WriteMultiString(std::string_view Name, std::vector<std::string> Value)
{
    WriteValue(Name, TConfigValue(std::in_place_index<3>, std::move(Value)));
}

void TConfigKey::WriteBool(std::string_view Name, bool Value)
{
    WriteValue(Name, TConfigValue(std::in_place_index<4>, Value));
}

void TConfigKey::WriteBinary(std::string_view Name, std::vector<std::uint8_t> Value)
{
    WriteValue(Name, TConfigValue(std::in_place_index<5>, std::move(Value)));
}

bool TConfigKey::DeleteValue(std::string_view Name)
{
    if (FReadOnly)
        throw EConfigError(Context(FPath, Name) + " cannot be deleted: the key was opened read-only");
    return FStore->DeleteValue(FPath, Name);
}

// The store -----------------------------------------------------------------------------------------------

TConfigStore::TConfigStore(std::unique_ptr<TConfigBackend> Backend) : FBackend(std::move(Backend))
{
}

std::string TConfigStore::UserFilePath()
{
    // A variable set to empty text counts as unset.
    if (const char* file = std::getenv(FileVariable); file && *file)
        return file;
    std::string base;
    // XDG_CONFIG_HOME is used only when it is an absolute path, as the XDG base directory rules
    // ask. A relative one falls back to the home folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        base = config;
    else
        base = std::string(g_get_home_dir()) + "/.config";
    return base + "/Velt/QuelmLite/QuelmLite.conf";
}

std::unique_ptr<TConfigStore> TConfigStore::OpenUserStore()
{
    return std::make_unique<TConfigStore>(CreateFileConfigBackend(UserFilePath()));
}

std::string TConfigStore::Location() const
{
    return FBackend->Location();
}

// Holds FLock while it checks the stamp and parses again, so only one thread parses at a time.
// Callers get a shared pointer to a parse that is never modified, which keeps their view
// consistent even if another call replaces FCurrent meanwhile. A missing file parses as empty
// text.
std::shared_ptr<const TConfigKeyFile> TConfigStore::Current() const
{
    const std::lock_guard guard(FLock);
    const std::string stamp = FBackend->Stamp();
    if (!FCurrent || stamp != FStamp) {
        const std::optional<std::string> text = FBackend->Read();
        FCurrent = std::make_shared<const TConfigKeyFile>(text.value_or(std::string()), FBackend->Location());
        FStamp = stamp;
    }
    return FCurrent;
}

// FLock is held for the whole backend update, and std::mutex is not recursive, so Change must
// touch only the TConfigKeyFile it is given and never call back into this store. damaged is judged
// on the text as read, before Change edits it. Change's result is returned, and the text is stored
// whatever that result is.
bool TConfigStore::Save(const std::function<bool(TConfigKeyFile&)>& Change)
{
    const std::lock_guard guard(FLock);
    bool result = false;
    std::shared_ptr<TConfigKeyFile> saved;
    FBackend->Update([&](const std::optional<std::string>& Text) {
        saved = std::make_shared<TConfigKeyFile>(Text.value_or(std::string()), FBackend->Location());
        const bool damaged = !saved->Problems().empty();
        if (!Text)
            saved->SetTopComment(NewFileComment);
        result = Change(*saved);
        return TConfigBackend::TUpdate{saved->ToText(), damaged};
    });
    // What was saved is read again on the next read: its problems are gone with the lines left out.
    FCurrent.reset();
    return result;
}

std::vector<std::string> TConfigStore::Problems() const
{
    return Current()->Problems();
}

bool TConfigStore::KeyExists(std::string_view Path) const
{
    return Current()->KeyExists(Path);
}

std::vector<std::string> TConfigStore::KeyPaths() const
{
    return Current()->KeyPaths();
}

std::vector<std::string> TConfigStore::SubKeyNames(std::string_view Path) const
{
    return Current()->SubKeyNames(Path);
}

std::vector<std::string> TConfigStore::ValueNames(std::string_view Path) const
{
    return Current()->ValueNames(Path);
}

std::optional<TConfigValue> TConfigStore::ReadValue(std::string_view Path, std::string_view Name) const
{
    return Current()->Value(Path, Name);
}

std::optional<TConfigKey> TConfigStore::OpenKeyReadOnly(std::string_view Path)
{
    if (!KeyExists(Path))
        return std::nullopt;
    return TConfigKey(*this, std::string(Path), true);
}

TConfigKey TConfigStore::OpenKey(std::string_view Path)
{
    // Saves only when the key is missing; opening an existing key writes nothing.
    CreateKey(Path);
    return TConfigKey(*this, std::string(Path), false);
}

void TConfigStore::WriteValue(std::string_view Path, std::string_view Name, const TConfigValue& Value)
{
    // A non-finite float is refused before any save, so the file never holds nan or inf, which the
    // value parser would not read back as a number.
    if (TypeOf(Value) == TConfigValueType::Float && !std::isfinite(std::get<double>(Value)))
        throw EConfigError(Context(std::string(Path), Name) + ": a float must be finite");
    Save([&](TConfigKeyFile& File) {
        File.SetValue(Path, Name, Value);
        return true;
    });
}

bool TConfigStore::DeleteValue(std::string_view Path, std::string_view Name)
{
    // The check on the cached parse spares a lock and a rewrite when there is nothing to delete.
    // Inside Save the file's own DeleteValue decides again on the freshly read text, and its
    // answer is what is returned.
    if (!ReadValue(Path, Name))
        return false;
    return Save([&](TConfigKeyFile& File) { return File.DeleteValue(Path, Name); });
}

void TConfigStore::CreateKey(std::string_view Path)
{
    // Same pattern: an existing key costs no save, and a missing one is created on the freshly
    // read text.
    if (KeyExists(Path))
        return;
    Save([&](TConfigKeyFile& File) {
        File.CreateKey(Path);
        return true;
    });
}

bool TConfigStore::DeleteKey(std::string_view Path)
{
    // The cached check avoids a save when there is nothing to delete; File.DeleteKey decides again
    // under the lock.
    if (!KeyExists(Path))
        return false;
    return Save([&](TConfigKeyFile& File) { return File.DeleteKey(Path); });
}
