/*
 * Creates uniquely named temporary files and folders, strips file extensions, and deletes folder
 * trees. Temporary names are built by TempName on top of GetTempDirectory, and mkstemps or mkdtemp
 * then fills in the six X characters. Deletion works on open folder descriptors:
 * DeleteFolderContents opens the folder without following links, and DeleteContentsAt recurses
 * through sub-folders with openat and unlinkat relative to those descriptors. DeleteFolder empties
 * the folder first, because rmdir only removes an empty folder.
 */
#include "System.Files.h"

#include "System.SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::string TempName(const std::string& Prefix)
{
    // A prefix with "/" could place the name outside the temporary folder, so it is refused with
    // EINVAL.
    if (Prefix.find('/') != std::string::npos)
        RaiseOSError(EINVAL);
    return GetTempDirectory() + Prefix + "XXXXXX";
}

// Deletes the contents of the open folder DirFd; the walk never leaves it through a link.
bool DeleteContentsAt(int DirFd)
{
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, so the walk
    // uses a copy and DirFd stays open for the openat and unlinkat calls.
    const int walkFd = ::dup(DirFd);
    if (walkFd < 0)
        return false;
    const auto closeDir = [](DIR* d) { ::closedir(d); };
    std::unique_ptr<DIR, decltype(closeDir)> dir(::fdopendir(walkFd), closeDir);
    if (!dir) {
        ::close(walkFd);
        return false;
    }
    // Collect first: unlinking while reading the same stream may skip entries.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = e->d_type == DT_DIR;
        // Some file systems report no type in the entry; fstatat without following links then
        // decides, so a link to a folder is unlinked as a file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(DirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(name, isFolder);
    }
    bool ok = true;
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            // O_NOFOLLOW makes the open fail if a link has replaced the folder since it was
            // listed, so the recursion stays inside the tree.
            const int child = ::openat(DirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool emptied = child >= 0 && DeleteContentsAt(child);
            if (child >= 0)
                ::close(child);
            // The earlier result comes last so a previous failure never skips this deletion. The
            // folder is removed only once it has been emptied.
            ok = emptied && ::unlinkat(DirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(DirFd, name.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

} // namespace

std::string GetTempDirectory()
{
    std::string dir = "/tmp";
    // Only an absolute TMPDIR that stat shows to be a folder is used; anything else falls back to
    // /tmp.
    if (const char* env = std::getenv("TMPDIR"); env && *env == '/') {
        struct stat st {};
        if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode))
            dir = env;
    }
    // The value is never empty here, so back() is defined. For TMPDIR="/var/tmp" the result is
    // "/var/tmp/".
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string CreateTempFileName(const std::string& Prefix)
{
    std::string name = TempName(Prefix) + ".tmp";
    // The suffix length 4 tells mkstemps to keep ".tmp" after the six X characters it replaces.
    // The file is created and then closed, so only its name is returned.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0)
        RaiseLastOSError();
    ::close(fd);
    return name;
}

std::string CreateTempFolder(const std::string& Prefix)
{
    std::string name = TempName(Prefix);
    // mkdtemp rewrites the X characters inside name itself, so name holds the created folder on
    // return.
    if (!::mkdtemp(name.data()))
        RaiseLastOSError();
    return name;
}

std::string RemoveFileExtension(const std::string& FileName)
{
    const size_t dot = FileName.rfind('.');
    const size_t slash = FileName.rfind('/');
    // A dot before the last slash belongs to a folder name. "a.b/c" stays as it is, and
    // "dir/file.tar.gz" gives "dir/file.tar".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return FileName;
    return FileName.substr(0, dot);
}

bool DeleteFolderContents(const std::string& Folder)
{
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = DeleteContentsAt(fd);
    ::close(fd);
    return ok;
}

bool DeleteFolder(const std::string& Folder)
{
    // rmdir runs only after every entry was deleted; it fails on a folder that is not empty.
    return DeleteFolderContents(Folder) && ::rmdir(Folder.c_str()) == 0;
}
