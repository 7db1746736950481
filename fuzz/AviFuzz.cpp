// Any bytes as an AVI recording: reading its headers, rebuilding its index and writing its tags must end in
// a clear error or succeed, and a file once repaired reads as finished. A crash, a hang, a read outside the
// file or a huge allocation is a fault. The bytes live in a memory file, so that nothing touches the disk.

#include "Platform.Media.Riff.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int MemoryFile()
{
    static const int fd = ::memfd_create("fuzz-avi", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const int fd = MemoryFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, Data, Size, 0) != static_cast<ssize_t>(Size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        ReadAviFile(path);
    } catch (const EAviError&) {
    }
    try {
        const TAviTag tags[] = {{"ISGN", "RC"}, {"DTIM", "2026-12-14T09:00:00Z"}};
        WriteAviTags(path, tags);
    } catch (const EAviError&) {
    }
    try {
        if (RepairAviFile(path).Repaired && !ReadAviFile(path).Finalised)
            std::abort();   // a repaired file must read as finished
    } catch (const EAviError&) {
    }
    return 0;
}
