#pragma once
// File-system routines used to prepare and clear session folders.

#include <string>

// The temporary folder ($TMPDIR when it names a folder, else /tmp), with a trailing "/".
std::string GetTempDirectory();

// A new, empty, uniquely named file in the temporary folder: "<Prefix>XXXXXX.tmp". Raises EOSError on
// failure (EINVAL for a prefix holding "/").
std::string CreateTempFileName(const std::string& Prefix);

// A new, uniquely named folder in the temporary folder: "<Prefix>XXXXXX". Raises EOSError on failure.
std::string CreateTempFolder(const std::string& Prefix);

// The name without its last extension: the last "." after the last "/" and everything behind it.
std::string RemoveFileExtension(const std::string& FileName);

// Deletes every entry of Folder: sub-folders with DeleteFolder, anything else (symbolic links
// included, never followed) unlinked. Goes on after a failure; false when any deletion failed.
// A Folder that is itself a symbolic link is refused.
bool DeleteFolderContents(const std::string& Folder);

// DeleteFolderContents, then the empty folder itself; true only when both succeed.
bool DeleteFolder(const std::string& Folder);
