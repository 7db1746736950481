#include "Communication.Client.Files.h"

#include "System.SysUtils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

TCustomFileClientThread::TCustomFileClientThread(TBufferType InternalBufferType) : TCustomClientThread(InternalBufferType) {}

TCustomFileClientThread::~TCustomFileClientThread()
{
    AssignFile(-1);
}

std::string TCustomFileClientThread::FileName() const
{
    const TReadGuard guard(*Sync());
    return FFileName;
}

void TCustomFileClientThread::SetFileName(std::string Name)
{
    const TWriteGuard guard(*Sync());
    FFileName = std::move(Name);
}

HRESULT TCustomFileClientThread::AssignFile(int Fd, bool Owned)
{
    if (Fd >= 0) {
        const int flags = ::fcntl(Fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
    }
    if (Fd >= 0) {
        FReadFailures = 0;
        SetReadFailed(false);
    }
    const bool wasOwned = FOwned.exchange(Owned);
    const int old = FhFile.exchange(Fd);
    if (old >= 0) {
        if (wasOwned)
            ::close(old);
        else
            ReleaseHandle(old);
    }
    return S_OK;
}

HRESULT TCustomFileClientThread::CloseDevice()
{
    const bool owned = FOwned.load();
    const int fd = FhFile.exchange(-1);
    if (fd < 0)
        return S_FALSE;
    bool closed = true;
    if (owned)
        closed = ::close(fd) == 0 || errno == EINTR;
    else
        ReleaseHandle(fd);
    DoDisconnect();
    if (!closed) {
        ReportError(errno, "Failed to disconnect");
        return E_FAIL;
    }
    return S_OK;
}

bool TCustomFileClientThread::FlushDevice(int /*TimeOut*/)
{
    const int fd = FhFile;
    if (fd < 0)
        return false;
    // Sockets, pipes and terminals refuse fsync: nothing is buffered on our side for them.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        Trace(TEventType::Warning, "Flush failed: %s", SysErrorMessage(errno));
        return false;
    }
    return true;
}

void TCustomFileClientThread::HangUp(int Code, const std::string& Error)
{
    if (!IsConnected())
        return;
    ReportError(Code, Error);
    CloseDevice();
}

bool TCustomFileClientThread::WaitForDescriptor(short Events, int TimeOut)
{
    const int fd = FhFile;
    if (fd < 0)
        return false;
    pollfd fds[3] = {{fd, Events, 0}, {WakeDescriptor(), POLLIN, 0}, {WorkDescriptor(), POLLIN, 0}};
    if (MsgPoll(fds, TimeOut) <= 0 || fds[1].revents || (fds[0].revents == 0 && fds[2].revents))
        return false;
    if (FhFile != fd)
        return false;   // closed by a call served meanwhile
    if (fds[0].revents & POLLNVAL)
        return false;
    // A hang-up with nothing left to read is reported by the read that finds the end.
    return fds[0].revents != 0;
}

bool TCustomFileClientThread::WaitForDeviceData(int TimeOut)
{
    return WaitForDescriptor(POLLIN, TimeOut);
}

int TCustomFileClientThread::WriteDevice(TBuffer& Data, int TimeOut)
{
    const int size = GetBufferSize(Data);
    if (size == 0 || !IsConnected())
        return 0;
    // A write waits at most its time-out for room; without one, a second.
    const int limit = TimeOut > 0 ? TimeOut : 1000;
    const uint8_t* bytes = Data.AcquireData();
    for (;;) {
        const int fd = FhFile;
        if (fd < 0)
            return 0;
        // send with MSG_NOSIGNAL: a socket whose far end reset must give EPIPE, not kill the program with
        // SIGPIPE; descriptors that are not sockets take write.
        ssize_t n = ::send(fd, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, bytes, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitForDescriptor(POLLOUT, limit))
                return 0;
            continue;
        }
        if (errno == EPIPE || errno == EIO || errno == ECONNRESET)
            HangUp(errno, "WriteFile failed");
        else
            ReportError(errno, "WriteFile failed");
        return 0;
    }
}

int TCustomFileClientThread::ReadDevice(TBuffer& Data, int Count, int TimeOut)
{
    if (Count <= 0 || !IsConnected())
        return 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(Count));
    for (;;) {
        const int fd = FhFile;
        if (fd < 0)
            return 0;
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            FReadFailures = 0;
            TBuffer got;
            got.Assign(chunk.data(), static_cast<int>(n), false);
            CopyBuffer(got, Data, static_cast<int>(n), 0, -1);
            return static_cast<int>(n);
        }
        if (n == 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                // A recording read to its end: no error, the link is simply over.
                Trace(TEventType::Information, "End of \"%s\" reached", FileName());
                CloseDevice();
                return 0;
            }
            // The end of a pipe, a socket or a terminal whose far side closed: never comes back.
            HangUp(EPIPE, "ReadFile failed: the far end closed");
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitForDescriptor(POLLIN, TimeOut > 0 ? TimeOut : 0))
                return 0;
            continue;
        }
        if (errno == EIO || errno == ECONNRESET || errno == ENXIO) {
            HangUp(errno, "ReadFile failed");
        } else if (++FReadFailures >= ReadFailuresToHangUp) {
            // The same failure again and again: one report, and the link ends. The reason is told before
            // the flag is raised, so that whoever sees the flag finds the reason; the flag is raised before
            // the close, so that the disconnection does not reconnect.
            const int error = errno;
            if (IsConnected()) {
                ReportError(error, "ReadFile failed");
                SetReadFailed(true);
                CloseDevice();
            }
        } else {
            Pause(20);   // a transient failure gets a moment, not a busy loop
        }
        return 0;
    }
}

HRESULT TFileClientThread::OpenDevice()
{
    const std::string name = FileName();
    const int fd = ::open(name.c_str(), (ReadOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ReportError(errno, Format("File \"%s\" not available", name));
        return E_FAIL;
    }
    AssignFile(fd);
    DoConnect();
    return S_OK;
}

int TFileClientThread::WriteDevice(TBuffer& Data, int TimeOut)
{
    if (!ReadOnly)
        return TCustomFileClientThread::WriteDevice(Data, TimeOut);
    return GetBufferSize(Data);
}

TDescriptorClientThread::TDescriptorClientThread(int Fd, std::string Name) : FFd(Fd)
{
    SetFileName(std::move(Name));
}

TDescriptorClientThread::~TDescriptorClientThread()
{
    if (FFd >= 0)
        ::close(FFd);
}

HRESULT TDescriptorClientThread::OpenDevice()
{
    if (FFd < 0) {
        ReportError(EBADF, Format("\"%s\" was closed and cannot be opened again", FileName()));
        return E_FAIL;
    }
    AssignFile(std::exchange(FFd, -1));
    DoConnect();
    return S_OK;
}
