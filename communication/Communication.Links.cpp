/*
 * Turns a port string into a link description, then into a running client thread of the matching
 * kind. ParseLinkAddress tries the network schemes by prefix and hands the rest to SplitHostPort.
 * It then tries the file scheme, and takes any other non-empty text as a serial device path.
 * CreateClientThread parses once and raises the parse error as an Exception, so a bad string
 * yields no thread.
 */
#include "Communication.Links.h"

#include "Communication.Client.Files.h"
#include "Communication.Network.h"
#include "Communication.Port.h"
#include "System.Format.h"
#include "System.SysUtils.h"

#include <charconv>

namespace {

// "HOST:PORT" or "[V6]:PORT", or with HostOptional a bare "PORT".
bool SplitHostPort(std::string_view Text, bool HostOptional, std::string& Host, std::uint16_t& Port, std::string& Error,
                   std::string_view Whole)
{
    std::string_view port = Text;
    Host.clear();
    // A bracketed host: "[::1]:5760" gives host "::1" and port "5760"; "[::1]" alone lacks its
    // port, and anything but a colon after the bracket is malformed.
    if (!Text.empty() && Text.front() == '[') {
        const size_t close = Text.find(']');
        if (close != std::string_view::npos && close + 1 == Text.size()) {
            Error = Format("Missing port number in \"%s\"", std::string(Whole));
            return false;
        }
        if (close == std::string_view::npos || Text[close + 1] != ':') {
            Error = Format("Invalid address in \"%s\"", std::string(Whole));
            return false;
        }
        Host = std::string(Text.substr(1, close - 1));
        port = Text.substr(close + 2);
    } else if (const size_t colon = Text.rfind(':'); colon != std::string_view::npos) {
        Host = std::string(Text.substr(0, colon));
        port = Text.substr(colon + 1);
        if (Host.find(':') != std::string::npos) {
            Error = Format("Write the IPv6 address in brackets in \"%s\"", std::string(Whole));
            return false;
        }
    } else if (!HostOptional) {
        // One part only: a number is a port without its host, anything else a host without its port.
        const bool number = !Text.empty() && Text.find_first_not_of("0123456789") == std::string_view::npos;
        Error = Format(number ? "Missing host in \"%s\"" : "Missing port number in \"%s\"", std::string(Whole));
        return false;
    }
    // With HostOptional and no colon, the whole text is the port and Host stays empty: "udp:14550"
    // listens on port 14550 at every address. Otherwise an empty host, as in "tcp::5760" or
    // "tcp:[]:5760", is refused.
    if (!HostOptional && Host.empty()) {
        Error = Format("Missing host in \"%s\"", std::string(Whole));
        return false;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must consume every character, so a sign, a space, trailing letters or a value too
    // large for unsigned all fail; port 0 is refused as well.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
        Error = Format("Invalid port number \"%s\" in \"%s\"", std::string(port), std::string(Whole));
        return false;
    }
    Port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

std::optional<TLinkAddress> ParseLinkAddress(std::string_view Text, std::string& Error)
{
    TLinkAddress link;
    struct Scheme {
        std::string_view Prefix;
        TLinkKind Kind;
        bool HostOptional;
    };
    static constexpr Scheme schemes[] = {
        {"udp:", TLinkKind::UdpListen, true},
        {"udpout:", TLinkKind::UdpOut, false},
        {"tcp:", TLinkKind::Tcp, false},
    };
    // No prefix shadows another, since "udpout:" does not begin with "udp:"; errors quote the
    // whole text, scheme included.
    for (const Scheme& s : schemes) {
        if (Text.substr(0, s.Prefix.size()) != s.Prefix)
            continue;
        link.Kind = s.Kind;
        if (!SplitHostPort(Text.substr(s.Prefix.size()), s.HostOptional, link.Host, link.Port, Error, Text))
            return std::nullopt;
        return link;
    }
    if (Text.empty()) {
        Error = "No port given";
        return std::nullopt;
    }
    if (Text.substr(0, 5) == "file:") {
        if (Text.size() == 5) {
            Error = Format("Missing file name in \"%s\"", std::string(Text));
            return std::nullopt;
        }
        link.Kind = TLinkKind::File;
        link.Path = std::string(Text.substr(5));
        return link;
    }
    // Anything else, such as /dev/ttyUSB0, is a device path, and the kind keeps its default,
    // Serial.
    link.Path = std::string(Text);
    return link;
}

TThreadPtr<TCustomClientThread> CreateClientThread(std::string_view Port)
{
    std::string error;
    const auto link = ParseLinkAddress(Port, error);
    if (!link)
        throw Exception(error);
    switch (link->Kind) {
    case TLinkKind::UdpListen:
        return TCustomThread::Create<TUDPClientThread>(false, true, link->Host, link->Port);
    case TLinkKind::UdpOut:
        return TCustomThread::Create<TUDPClientThread>(false, false, link->Host, link->Port);
    case TLinkKind::Tcp:
        return TCustomThread::Create<TTCPClientThread>(false, link->Host, link->Port);
    case TLinkKind::File: {
        auto file = TCustomThread::Create<TFileClientThread>(false);
        file->ReadOnly = true;
        file->SetFileName(link->Path);
        return file;
    }
    // Serial leaves the switch so that the serial port thread below is built for it.
    case TLinkKind::Serial:
        break;
    }
    auto port = TCustomThread::Create<TCommunicationPortClientThread>(false);
    port->SetFileName(link->Path);
    return port;
}
