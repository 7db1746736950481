#pragma once
// The link a port string names. Every place that accepts a port accepts these forms:
//   /dev/ttyUSB0 (any device path)  a serial port
//   udp:[ADDRESS:]PORT              UDP, listening (14550 is the ground-station convention)
//   udpout:HOST:PORT                UDP to a host
//   tcp:HOST:PORT                   TCP client (simulators serve on 5760)
//   file:PATH                       a file of raw bytes, read once to its end and never written
// IPv6 addresses are written in brackets: tcp:[::1]:5760.

#include "Communication.Client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TLinkKind { Serial, UdpListen, UdpOut, Tcp, File };

struct TLinkAddress {
    TLinkKind Kind = TLinkKind::Serial;
    std::string Path;         // serial, file
    std::string Host;         // network; empty for "every address" when listening
    std::uint16_t Port = 0;   // network
    friend bool operator==(const TLinkAddress&, const TLinkAddress&) = default;
};

// nullopt with Error saying what is wrong ("Invalid port number \"99999\" in \"udp:99999\"").
std::optional<TLinkAddress> ParseLinkAddress(std::string_view Text, std::string& Error);

// A running client thread for the port string, not yet connected; raises Exception naming what is wrong.
TThreadPtr<TCustomClientThread> CreateClientThread(std::string_view Port);
