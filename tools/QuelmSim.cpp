// quelmlite-sim: a simulated MAVLink vehicle flying circles around home, so that a ground station can be
// tried and shown without a drone. It serves on a pseudo-terminal (a serial port to the ground station), on
// UDP or on TCP, until it is interrupted.

#include "Diagnostics.Hooks.h"
#include "ToolCommandLine.h"
#include "VehicleSimulator.h"

#include <cerrno>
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

// A bad command line found once running: its message goes on one line to stderr, and the exit status is 2.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class TServe { Pty, Udp, UdpOut, Tcp };

struct TCommandLine {
    TSimOptions Sim;
    TServe Serve = TServe::Pty;
    std::string Host;   // of --udpout
    uint16_t Port = 0;
};

// LAT,LON,ALT into Options; what is wrong with the text, or nothing.
std::string ReadHome(std::string_view Home, TSimOptions& Options)
{
    const size_t a = Home.find(','), b = a == std::string_view::npos ? a : Home.find(',', a + 1);
    if (b == std::string_view::npos || Home.find(',', b + 1) != std::string_view::npos)
        return "must be LAT,LON,ALT, not '" + std::string(Home) + "'";
    const std::string_view parts[] = {Home.substr(0, a), Home.substr(a + 1, b - a - 1), Home.substr(b + 1)};
    const char* const names[] = {"latitude", "longitude", "altitude"};
    double values[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::optional<double> value = ReadDecimal<double>(parts[i]);
        if (!value)
            return "the " + std::string(names[i]) + " must be a number, not '" + std::string(parts[i]) + "'";
        values[i] = *value;
    }
    // Written as "not within" so that a NaN is refused too.
    if (!(std::abs(values[0]) < 89) || !(std::abs(values[1]) <= 180))
        return "needs a latitude above -89° and below 89°, and a longitude within ±180°";
    if (!(std::abs(values[2]) <= 9000))
        return "needs an altitude within ±9000 m";
    Options.HomeLatitude = values[0];
    Options.HomeLongitude = values[1];
    Options.HomeAltitude = values[2];
    return "";
}

// HOST:PORT, an IPv6 host in brackets, into Line; what is wrong with the text, or nothing.
std::string ReadTarget(std::string_view Target, TCommandLine& Line)
{
    const size_t colon = Target.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return "must be HOST:PORT, not '" + std::string(Target) + "'";
    std::string_view host = Target.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')   // [::1]:14550
        host = host.substr(1, host.size() - 2);
    const std::string_view portText = Target.substr(colon + 1);
    const std::optional<uint16_t> port = ReadDecimal<uint16_t>(portText);
    if (!port || *port == 0)
        return "the port must be a number from 1 to 65535, not '" + std::string(portText) + "'";
    Line.Host = host;
    Line.Port = *port;
    return "";
}

// Nothing when the simulator goes on; else the status it ends with, after --help or a mistake.
std::optional<int> ParseCommandLine(int argc, char** argv, TCommandLine& Line)
{
    TToolCommandLine cli("quelmlite-sim",
                         "Simulates a MAVLink vehicle that flies a circle around home, with parameters, a mission and\n"
                         "telemetry at the rates a ground station asks for. Runs until interrupted.");
    AddChoice(cli, "--vehicle", Line.Sim.Type,
              {{"copter", TSimVehicleType::Copter}, {"plane", TSimVehicleType::Plane}, {"rover", TSimVehicleType::Rover}},
              "copter (default), plane or rover")
        ->type_name("TYPE");
    cli.add_option_function<std::string>(
           "--home", [&Line](const std::string& Text) { ReadHome(Text, Line.Sim); },
           "home in degrees and metres above sea level (default 45.5,5.9,400): a latitude\n"
           "above -89 and below 89, a longitude within ±180, an altitude within ±9000")
        ->check([](const std::string& Text) {
            TSimOptions unused;
            return ReadHome(Text, unused);
        })
        ->type_name("LAT,LON,ALT");
    cli.add_option("--radius", Line.Sim.Radius, "radius of the circle around home, from 1 to 100000 (default 150)")
        ->transform(DecimalIn(1.0, 100'000.0))
        ->type_name("M");
    cli.add_option("--speed", Line.Sim.Speed, "speed over the ground, above 0 and at most 300 (default 12)")
        ->transform(Decimal<double>([](double Speed) { return Speed > 0 && Speed <= 300; }, "above 0 and at most 300"))
        ->type_name("M/S");
    AddChoice(cli, "--mavlink", Line.Sim.MAVLinkVersion, {{"1", 1}, {"2", 2}},
              "MAVLink version it sends in (default 1); from 1 it moves to 2 for good\n"
              "once the ground station sends MAVLink 2, as an autopilot does")
        ->type_name("VERSION");
    bool pty = false;
    uint16_t udp = 0, tcp = 0;
    const CLI::Option* serve[] = {
        cli.add_flag("--pty", pty, "serve on a new pseudo-terminal, whose path is printed (default)"),
        cli.add_option("--udp", udp, "listen on UDP PORT; the first sender becomes the ground station")
            ->transform(DecimalIn<uint16_t>(1, 65535))
            ->type_name("PORT"),
        cli.add_option_function<std::string>(
               "--udpout", [&Line](const std::string& Text) { ReadTarget(Text, Line); },
               "send to a ground station listening on HOST:PORT")
            ->check([](const std::string& Text) {
                TCommandLine unused;
                return ReadTarget(Text, unused);
            })
            ->type_name("HOST:PORT"),
        cli.add_option("--tcp", tcp, "listen on TCP PORT on every address, one ground station at a time")
            ->transform(DecimalIn<uint16_t>(1, 65535))
            ->type_name("PORT"),
    };
    // Counted, not excluded pairwise: the same one twice is refused too.
    cli.callback([&serve] {
        size_t given = 0;
        for (const CLI::Option* option : serve)
            given += option->count();
        if (given > 1)
            throw CLI::ValidationError("give only one of --pty, --udp, --udpout and --tcp");
    });
    if (const std::optional<int> status = cli.Parse(argc, argv))
        return status;
    if (serve[1]->count() != 0) {
        Line.Serve = TServe::Udp;
        Line.Port = udp;
    } else if (serve[2]->count() != 0) {
        Line.Serve = TServe::UdpOut;
    } else if (serve[3]->count() != 0) {
        Line.Serve = TServe::Tcp;
        Line.Port = tcp;
    }
    return std::nullopt;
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
    if (const std::optional<int> status = ParseCommandLine(argc, argv, line))
        return *status;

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
