/*
 * UDP and TCP client threads on top of TCustomFileClientThread. Each resolves its host and port,
 * opens a non-blocking socket on the first resolved address that works, and hands it over with
 * AssignFile before calling DoConnect. The UDP client keeps received datagrams in a pending store
 * that ReadDevice serves in pieces of any size. The TCP client bounds its connect wait and, with
 * AutoReconnect, retries from IdleWhileDisconnected.
 */
#include "Communication.Network.h"

#include "System.Format.h"
#include "System.SysUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct TAddressList {
    addrinfo* List = nullptr;
    ~TAddressList()
    {
        if (List)
            freeaddrinfo(List);
    }
};

// Resolves Host (empty: the wildcard address for binding) and Port; the getaddrinfo code, 0 on success.
int Resolve(const std::string& Host, std::uint16_t Port, int SocketType, bool Passive, TAddressList& Result)
{
    // AF_UNSPEC returns IPv4 and IPv6 addresses alike; with Passive and no host, getaddrinfo
    // yields the wildcard address to bind.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SocketType;
    hints.ai_flags = Passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(Port);
    return getaddrinfo(Host.empty() ? nullptr : Host.c_str(), service.c_str(), &hints, &Result.List);
}

// The address as a port string writes it: an IPv6 address in brackets.
std::string HostText(const std::string& Host)
{
    // Keeps the file name readable by ParseLinkAddress: "::1" and 5760 give "tcp:[::1]:5760", and
    // an empty listening host gives "udp::14550", which parses back to an empty host.
    return Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// UDP

TUDPClientThread::TUDPClientThread(bool Listen, std::string Host, std::uint16_t Port)
    : TCustomFileClientThread(btRawBuffer), FListen(Listen), FHost(std::move(Host)), FPort(Port)
{
    SetFileName(Format(Listen ? "udp:%s:%d" : "udpout:%s:%d", HostText(FHost), FPort));
}

std::uint16_t TUDPClientThread::LocalPort() const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // 0 without a socket or when the query fails; otherwise the port field of the socket's address
    // family.
    if (hFile() < 0 || getsockname(hFile(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

HRESULT TUDPClientThread::OpenDevice()
{
    TAddressList addresses;
    if (const int code = Resolve(FHost, FPort, SOCK_DGRAM, FListen, addresses); code != 0) {
        ReportError(EINVAL, Format("Address \"%s\" not resolved: %s", FHost, gai_strerror(code)));
        return E_FAIL;
    }
    int lastError = EADDRNOTAVAIL;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // A listening socket knows no peer yet, and FPeerLength 0 makes writes return 0 until a
        // datagram arrives. An outgoing socket is not connected; it only records the resolved
        // address for sendto.
        if (FListen) {
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
                lastError = errno;
                ::close(fd);
                continue;
            }
            FPeerLength = 0;
        } else {
            std::memcpy(&FPeer, a->ai_addr, a->ai_addrlen);
            FPeerLength = a->ai_addrlen;
        }
        // Bytes left from an earlier socket must not be served from this one.
        FPending.clear();
        FPendingAt = 0;
        AssignFile(fd);
        DoConnect();
        return S_OK;
    }
    ReportError(lastError, Format("Port \"%s\" not available", FileName()));
    return E_FAIL;
}

HRESULT TUDPClientThread::CloseDevice()
{
    FPending.clear();
    FPendingAt = 0;
    return TCustomFileClientThread::CloseDevice();
}

bool TUDPClientThread::ReceiveDatagram()
{
    const int fd = hFile();
    if (fd < 0)
        return false;
    // A UDP length field cannot exceed 65535, so this buffer holds any datagram whole.
    std::vector<std::uint8_t> datagram(65536);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        // Would-block, interrupted and refused reads just mean nothing to read now.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
            ReportError(errno, "ReadFile failed");
        return false;
    }
    // When listening, the latest sender becomes the peer that writes go to.
    if (FListen) {
        FPeer = from;
        FPeerLength = fromLength;
    }
    datagram.resize(static_cast<size_t>(n));
    // Drops the bytes already served before appending: of 300 pending bytes with 256 served, 44
    // remain, and the new datagram follows them.
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(FPendingAt));
    FPendingAt = 0;
    FPending.insert(FPending.end(), datagram.begin(), datagram.end());
    return n > 0;
}

bool TUDPClientThread::WaitForDeviceData(int TimeOut)
{
    // Pending bytes are readable now even when the socket is empty, so polling it could wait in
    // vain.
    if (FPendingAt < FPending.size())
        return true;
    return TCustomFileClientThread::WaitForDeviceData(TimeOut);
}

int TUDPClientThread::ReadDevice(TBuffer& Data, int Count, int TimeOut)
{
    if (Count <= 0 || !IsConnected())
        return 0;
    if (FPendingAt >= FPending.size()) {
        // A non-blocking read first, then a wait of up to TimeOut (0 when negative) and one more
        // read; 0 when neither brings bytes.
        if (!ReceiveDatagram() && !(WaitForDescriptor(POLLIN, TimeOut > 0 ? TimeOut : 0) && ReceiveDatagram()))
            return 0;
    }
    // At most Count bytes; the rest stays pending for the next call, which then leaves the socket
    // alone.
    const size_t take = std::min(static_cast<size_t>(Count), FPending.size() - FPendingAt);
    TBuffer got;
    got.Assign(FPending.data() + FPendingAt, static_cast<int>(take), false);
    CopyBuffer(got, Data, static_cast<int>(take), 0, -1);
    FPendingAt += take;
    return static_cast<int>(take);
}

int TUDPClientThread::WriteDevice(TBuffer& Data, int /*TimeOut*/)
{
    const int size = GetBufferSize(Data);
    const int fd = hFile();
    if (size == 0 || fd < 0 || FPeerLength == 0)
        return 0;   // listening and nobody has spoken yet: there is nobody to answer
    // The whole buffer goes out as one datagram; a full send buffer returns 0 without a report.
    const ssize_t n = ::sendto(fd, Data.AcquireData(), static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&FPeer),
                               FPeerLength);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ReportError(errno, "WriteFile failed");
        return 0;
    }
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------------
// TCP

TTCPClientThread::TTCPClientThread(std::string Host, std::uint16_t Port)
    : TCustomFileClientThread(btRawBuffer), FHost(std::move(Host)), FPort(Port)
{
    SetFileName(Format("tcp:%s:%d", HostText(FHost), FPort));
}

HRESULT TTCPClientThread::OpenDevice()
{
    // Stamped before resolving, so the reconnection interval runs from the start of each attempt,
    // failed ones included.
    FLastAttempt = MonotonicMs();
    TAddressList addresses;
    if (const int code = Resolve(FHost, FPort, SOCK_STREAM, false, addresses); code != 0) {
        // After a failure is reported, FReportFailures stays false until a connection succeeds, so
        // repeated attempts add no reports.
        if (FReportFailures)
            ReportError(EINVAL, Format("Address \"%s\" not resolved: %s", FHost, gai_strerror(code)));
        FReportFailures = false;
        return E_FAIL;
    }
    int lastError = ECONNREFUSED;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // A stop request ends the wait too.
                pollfd p[2] = {{fd, POLLOUT, 0}, {WakeDescriptor(), POLLIN, 0}};
                socklen_t length = sizeof error;
                // Ends after ConnectTimeOutMs or on a stop request; SO_ERROR is read only when the
                // socket itself signalled, and anything else, a stop included, counts as
                // ETIMEDOUT.
                error = ::poll(p, 2, ConnectTimeOutMs) >= 1 && p[0].revents &&
                                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
                            ? error
                            : ETIMEDOUT;
            }
        }
        if (error != 0) {
            lastError = error;
            ::close(fd);
            continue;
        }
        // Small packets leave at once instead of being held back to merge with later writes.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        AssignFile(fd);
        FReportFailures = true;
        DoConnect();
        return S_OK;
    }
    if (FReportFailures)
        ReportError(lastError, Format("Port \"%s\" not available", FileName()));
    FReportFailures = false;
    return E_FAIL;
}

void TTCPClientThread::IdleWhileDisconnected()
{
    // FLastAttempt 0 means no attempt yet, so reconnection starts only after a first OpenDevice. A
    // user Disconnect keeps the link down, and each failed attempt restamps FLastAttempt, so the
    // next one waits a full interval.
    if (AutoReconnect && !IsConnected() && FLastAttempt != 0 && !DisconnectRequested() && MonotonicMs() - FLastAttempt >= ReconnectIntervalMs)
        OpenDevice();
}
