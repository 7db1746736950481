// quelmlite-sim: a simulated MAVLink vehicle flying circles around home, so that a ground station can be
// tried and shown without a drone. It serves on a pseudo-terminal (a serial port to the ground station), on
// UDP or on TCP, until it is interrupted.

#include "Diagnostics.Hooks.h"
#include "VehicleSimulator.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int BadArguments = 2;

void PrintUsage(std::FILE* To)
{
    std::fprintf(To,
                 "Usage: quelmlite-sim [--vehicle copter|plane|rover] [--home LAT,LON,ALT] [--radius M]\n"
                 "                     [--speed M/S] [--mavlink 1|2]\n"
                 "                     [--pty | --udp PORT | --udpout HOST:PORT | --tcp PORT]\n"
                 "Simulates a MAVLink vehicle that flies a circle around home, with parameters, a mission and\n"
                 "telemetry at the rates a ground station asks for. Runs until interrupted.\n"
                 "  --vehicle TYPE      copter (default), plane or rover\n"
                 "  --home LAT,LON,ALT  home in degrees and metres above sea level (default 45.5,5.9,400)\n"
                 "  --radius M          radius of the circle around home (default 150)\n"
                 "  --speed M/S         speed over the ground (default 12)\n"
                 "  --mavlink 1|2       MAVLink version it sends in (default 1); from 1 it moves to 2 for good\n"
                 "                      once the ground station sends MAVLink 2, as an autopilot does\n"
                 "  --pty               serve on a new pseudo-terminal, whose path is printed (default)\n"
                 "  --udp PORT          listen on UDP PORT; the first sender becomes the ground station\n"
                 "  --udpout HOST:PORT  send to a ground station listening on HOST:PORT\n"
                 "  --tcp PORT          listen on TCP PORT on every address, one ground station at a time\n");
}

// A bad command line: its message goes on one line to stderr, and the exit status is 2.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class TServe { Pty, Udp, UdpOut, Tcp };

struct TCommandLine {
    TSimOptions Sim;
    TServe Serve = TServe::Pty;
    std::string Host;   // of --udpout
    uint16_t Port = 0;
    bool Help = false;
};

double ParseNumber(std::string_view Text, std::string_view What)
{
    double value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size() || Text.empty())
        throw TUsageError(std::string(What) + " must be a number, not '" + std::string(Text) + "'");
    return value;
}

uint16_t ParsePort(std::string_view Text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size() || value == 0 || value > 65535)
        throw TUsageError("a port must be a number from 1 to 65535, not '" + std::string(Text) + "'");
    return static_cast<uint16_t>(value);
}

TCommandLine ParseCommandLine(int argc, char** argv)
{
    TCommandLine c;
    bool serveGiven = false;
    auto serve = [&](TServe How, std::string_view Option) {
        if (serveGiven)
            throw TUsageError("give only one of --pty, --udp, --udpout and --tcp, not also " + std::string(Option));
        serveGiven = true;
        c.Serve = How;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        std::optional<std::string_view> inlineValue;   // --option=value
        if (const size_t eq = option.find('='); option.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = option.substr(eq + 1);
            option = option.substr(0, eq);
        }
        auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw TUsageError(std::string(option) + " needs a value");
            return argv[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                throw TUsageError(std::string(option) + " takes no value");
        };
        if (option == "--help" || option == "-h") {
            noValue();
            c.Help = true;
        } else if (option == "--vehicle") {
            const std::string_view type = value();
            if (type == "copter")
                c.Sim.Type = TSimVehicleType::Copter;
            else if (type == "plane")
                c.Sim.Type = TSimVehicleType::Plane;
            else if (type == "rover")
                c.Sim.Type = TSimVehicleType::Rover;
            else
                throw TUsageError("--vehicle must be copter, plane or rover, not '" + std::string(type) + "'");
        } else if (option == "--home") {
            const std::string_view home = value();
            const size_t a = home.find(','), b = a == std::string_view::npos ? a : home.find(',', a + 1);
            if (b == std::string_view::npos || home.find(',', b + 1) != std::string_view::npos)
                throw TUsageError("--home must be LAT,LON,ALT, not '" + std::string(home) + "'");
            c.Sim.HomeLatitude = ParseNumber(home.substr(0, a), "the home latitude");
            c.Sim.HomeLongitude = ParseNumber(home.substr(a + 1, b - a - 1), "the home longitude");
            c.Sim.HomeAltitude = ParseNumber(home.substr(b + 1), "the home altitude");
        } else if (option == "--radius") {
            c.Sim.Radius = ParseNumber(value(), "--radius");
        } else if (option == "--speed") {
            c.Sim.Speed = ParseNumber(value(), "--speed");
        } else if (option == "--mavlink") {
            const std::string_view version = value();
            if (version != "1" && version != "2")
                throw TUsageError("--mavlink must be 1 or 2, not '" + std::string(version) + "'");
            c.Sim.MAVLinkVersion = version == "2" ? 2 : 1;
        } else if (option == "--pty") {
            noValue();
            serve(TServe::Pty, option);
        } else if (option == "--udp" || option == "--tcp") {
            serve(option == "--udp" ? TServe::Udp : TServe::Tcp, option);
            c.Port = ParsePort(value());
        } else if (option == "--udpout") {
            serve(TServe::UdpOut, option);
            const std::string_view target = value();
            const size_t colon = target.rfind(':');
            if (colon == std::string_view::npos || colon == 0)
                throw TUsageError("--udpout must be HOST:PORT, not '" + std::string(target) + "'");
            std::string_view host = target.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')   // [::1]:14550
                host = host.substr(1, host.size() - 2);
            c.Host = host;
            c.Port = ParsePort(target.substr(colon + 1));
        } else {
            throw TUsageError("unknown argument '" + std::string(argv[i]) + "'");
        }
    }
    if (!(c.Sim.Radius >= 1 && c.Sim.Radius <= 100'000))
        throw TUsageError("--radius must be from 1 to 100000 m");
    if (!(c.Sim.Speed > 0 && c.Sim.Speed <= 300))
        throw TUsageError("--speed must be above 0 and at most 300 m/s");
    if (!(std::abs(c.Sim.HomeLatitude) < 89) || !(std::abs(c.Sim.HomeLongitude) <= 180))
        throw TUsageError("--home needs a latitude within ±89° and a longitude within ±180°");
    if (!(std::abs(c.Sim.HomeAltitude) <= 9000))
        throw TUsageError("--home needs an altitude within ±9000 m");
    return c;
}

[[noreturn]] void ThrowErrno(const std::string& What)
{
    throw std::system_error(errno, std::generic_category(), What);
}

// A descriptor closed when it goes out of scope.
class TFd {
public:
    explicit TFd(int Fd = -1) : FFd(Fd) {}
    TFd(TFd&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TFd& operator=(TFd&& Other) noexcept
    {
        Reset(std::exchange(Other.FFd, -1));
        return *this;
    }
    ~TFd() { Reset(); }
    int Get() const { return FFd; }
    void Reset(int Fd = -1)
    {
        if (FFd >= 0)
            close(FFd);
        FFd = Fd;
    }

private:
    int FFd;
};

void Say(const std::string& Line)
{
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);   // a script reading our output waits for the line
}

std::string AddressText(const sockaddr_storage& Address)
{
    char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&Address), sizeof Address, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string h = host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;   // an IPv6 address in brackets
}

// Waits for SIGINT or SIGTERM, or for one of Others to be ready; true when a signal came.
bool WaitForSignalOr(int SignalFd, std::vector<pollfd>& Others)
{
    while (true) {
        std::vector<pollfd> fds{{SignalFd, POLLIN, 0}};
        fds.insert(fds.end(), Others.begin(), Others.end());
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("poll");
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            [[maybe_unused]] const ssize_t n = read(SignalFd, &info, sizeof info);
            return true;
        }
        for (size_t i = 0; i < Others.size(); ++i)
            Others[i].revents = fds[i + 1].revents;
        return false;
    }
}

TFd BoundSocket(int Type, uint16_t Port)
{
    TFd s(socket(AF_INET, Type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.Get() < 0)
        ThrowErrno("socket");
    const int on = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("port " + std::to_string(Port));
    return s;
}

void ServePty(const TSimOptions& Options, int SignalFd)
{
    TSimPty pty;
    TVehicleSimulator simulator(pty.Master(), Options);
    Say("Serving on " + pty.SlavePath());
    std::vector<pollfd> none;
    WaitForSignalOr(SignalFd, none);
}

void ServeUdp(const TSimOptions& Options, uint16_t Port, int SignalFd)
{
    TFd s = BoundSocket(SOCK_DGRAM, Port);
    Say("Listening on UDP port " + std::to_string(Port));
    std::vector<pollfd> socketReady{{s.Get(), POLLIN, 0}};
    if (WaitForSignalOr(SignalFd, socketReady))
        return;
    // Peeked, not read: the first datagram is the ground station's and the vehicle answers it too.
    sockaddr_storage sender{};
    socklen_t size = sizeof sender;
    uint8_t byte;
    if (recvfrom(s.Get(), &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&sender), &size) < 0)
        ThrowErrno("recvfrom");
    if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&sender), size) != 0)
        ThrowErrno("connect");
    TVehicleSimulator simulator(s.Get(), Options);
    Say("Serving the ground station at " + AddressText(sender));
    std::vector<pollfd> none;
    WaitForSignalOr(SignalFd, none);
}

void ServeUdpOut(const TSimOptions& Options, const std::string& Host, uint16_t Port, int SignalFd)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found); error != 0)
        throw TUsageError("cannot resolve '" + Host + "': " + gai_strerror(error));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    TFd s(socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.Get() < 0)
        ThrowErrno("socket");
    if (connect(s.Get(), found->ai_addr, found->ai_addrlen) != 0)
        ThrowErrno("connect");
    TVehicleSimulator simulator(s.Get(), Options);
    sockaddr_storage target{};
    std::memcpy(&target, found->ai_addr, found->ai_addrlen);
    Say("Sending to " + AddressText(target));
    std::vector<pollfd> none;
    WaitForSignalOr(SignalFd, none);
}

// Sends what it can without waiting; the rest is lost, as on a radio link, rather than stalling the relay.
void SendSome(int Fd, const uint8_t* Bytes, size_t Size)
{
    while (Size > 0) {
        const ssize_t n = send(Fd, Bytes, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        Bytes += n;
        Size -= static_cast<size_t>(n);
    }
}

// One vehicle for the whole run, on a socketpair whose other end this thread relays to the ground station
// of the moment: a ground station that comes back finds the flight, its parameters and mission where they were.
void ServeTcp(const TSimOptions& Options, uint16_t Port, int SignalFd)
{
    TFd listener = BoundSocket(SOCK_STREAM, Port);
    if (listen(listener.Get(), 1) != 0)
        ThrowErrno("listen");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        ThrowErrno("socketpair");
    const TFd vehicleEnd(pair[0]), relayEnd(pair[1]);
    TVehicleSimulator simulator(vehicleEnd.Get(), Options);
    Say("Listening on TCP port " + std::to_string(Port));
    TFd client;
    uint8_t buffer[4096];
    while (true) {
        // While a ground station is connected, the next one waits in the listen queue.
        std::vector<pollfd> fds{{relayEnd.Get(), POLLIN, 0},
                                client.Get() >= 0 ? pollfd{client.Get(), POLLIN | POLLRDHUP, 0}
                                                  : pollfd{listener.Get(), POLLIN, 0}};
        if (WaitForSignalOr(SignalFd, fds))
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(relayEnd.Get(), buffer, sizeof buffer);
            if (n > 0 && client.Get() >= 0)
                SendSome(client.Get(), buffer, static_cast<size_t>(n));   // with nobody connected, dropped
        }
        if (client.Get() < 0 && (fds[1].revents & POLLIN)) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &size,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                client.Reset(fd);
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                Say("Ground station connected from " + AddressText(peer));
            }
        } else if (client.Get() >= 0 && fds[1].revents) {
            const ssize_t n = read(client.Get(), buffer, sizeof buffer);
            if (n > 0) {
                SendSome(relayEnd.Get(), buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                client.Reset();
                Say("Ground station gone; waiting for the next");
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    TCommandLine line;
    try {
        line = ParseCommandLine(argc, argv);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "quelmlite-sim: %s (see --help)\n", e.what());
        return BadArguments;
    }
    if (line.Help) {
        PrintUsage(stdout);
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only the signalfd hears them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const TFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
    try {
        if (signalFd.Get() < 0)
            ThrowErrno("signalfd");
        switch (line.Serve) {
        case TServe::Pty: ServePty(line.Sim, signalFd.Get()); break;
        case TServe::Udp: ServeUdp(line.Sim, line.Port, signalFd.Get()); break;
        case TServe::UdpOut: ServeUdpOut(line.Sim, line.Host, line.Port, signalFd.Get()); break;
        case TServe::Tcp: ServeTcp(line.Sim, line.Port, signalFd.Get()); break;
        }
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "quelmlite-sim: %s\n", e.what());
        return BadArguments;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelmlite-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
