#pragma once
// A GPS receiver for tests: NMEA sentences written to a pseudo-terminal, and gpsd reading them and serving
// them on a free loopback port. The test that needs it skips when gpsd is not installed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fakegps {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "$<body>*<checksum>\r\n": the checksum is the XOR of the body's bytes.
inline std::string NMEASentence(const std::string& Body)
{
    unsigned sum = 0;
    for (const char c : Body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + Body + tail;
}

// One second of a receiver with a 3D fix at 45.5 N 5.9 E, 400 m above MSL (geoid 47 m above the ellipsoid),
// 10 knots on a course of 123.4 degrees, 12 satellites in view, all used. Second counts from 12:00:00.
inline std::string NMEACycle(int Second)
{
    char time[32];
    std::snprintf(time, sizeof time, "%02d%02d%02d.00", 12 + Second / 3600, Second / 60 % 60, Second % 60);
    const std::string t = time;
    std::string s;
    s += NMEASentence("GPGGA," + t + ",4530.0000,N,00554.0000,E,1,12,0.9,400.0,M,47.0,M,,");
    s += NMEASentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.6,0.9,1.3");
    s += NMEASentence("GPGSV,3,1,12,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45");
    s += NMEASentence("GPGSV,3,2,12,05,50,120,44,06,33,050,42,07,61,270,47,08,12,190,38");
    s += NMEASentence("GPGSV,3,3,12,09,28,150,40,10,45,010,43,11,70,200,48,12,15,100,37");
    s += NMEASentence("GPRMC," + t + ",A,4530.0000,N,00554.0000,E,10.0,123.4,170524,,,A");
    return s;
}

// 2024-05-17 12:00:00 UTC in 100 ns units since 1601.
constexpr std::uint64_t FirstFixTime = 116444736000000000ull + 1715947200ull * 10'000'000u;

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            return;
        FSlavePath = ptsname(FMaster);
        // Kept open, so that writes do not fail between gpsd's opens; raw, so that no byte is changed.
        FSlave = open(FSlavePath.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (FSlave >= 0 && tcgetattr(FSlave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(FSlave, TCSANOW, &tio);
        }
    }
    ~PseudoTerminal()
    {
        if (FSlave >= 0)
            close(FSlave);
        if (FMaster >= 0)
            close(FMaster);
    }
    bool IsOpen() const { return FMaster >= 0 && FSlave >= 0; }
    const std::string& SlavePath() const { return FSlavePath; }
    // Bytes gpsd does not read in time are dropped rather than blocking the writer.
    void Write(const std::string& Bytes) const { [[maybe_unused]] auto n = write(FMaster, Bytes.data(), Bytes.size()); }

private:
    int FMaster = -1, FSlave = -1;
    std::string FSlavePath;
};

// A loopback port nobody listens on: bound to port 0, read back, closed.
inline std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

inline std::optional<fs::path> FindGPSD()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    dirs += ":/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "gpsd";
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// gpsd in the foreground on Device, serving Port; killed when the object goes.
class GPSDProcess {
public:
    GPSDProcess(const fs::path& Program, std::uint16_t Port, const std::string& Device)
    {
        const std::string port = std::to_string(Port);
        std::vector<std::string> args{Program.string(), "-N", "-n", "-b", "-S", port, Device};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, Program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            FPid = -1;
    }
    ~GPSDProcess() { Kill(); }
    bool Started() const { return FPid > 0; }
    void Kill()
    {
        if (FPid <= 0)
            return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

// Writes one NMEA cycle to the terminal a few times a second, each a second later than the last.
class NMEAFeeder {
public:
    explicit NMEAFeeder(const PseudoTerminal& Pty)
        : FThread([this, &Pty](std::stop_token Stop) {
              for (int second = 0; !Stop.stop_requested(); ++second) {
                  if (!FSilent)
                      Pty.Write(NMEACycle(second));
                  std::this_thread::sleep_for(200ms);
              }
          })
    {
    }
    // A receiver that stops talking, as one unplugged from a running gpsd.
    void SetSilent(bool Silent) { FSilent = Silent; }

private:
    std::atomic<bool> FSilent{false};
    std::jthread FThread;
};

} // namespace fakegps
