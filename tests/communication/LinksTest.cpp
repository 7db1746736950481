/*
 * Table-driven checks of ParseLinkAddress: the prefix of a port string selects the link kind, and
 * each expected TLinkAddress holds kind, file or device path, host and port in that order. A plain
 * path is a serial device, udp: listens, udpout: sends to a host, tcp: connects, and file: keeps
 * the rest, spaces included, as the path. Bad strings must yield no address and an exact error
 * text.
 */
#include "Communication.Links.h"

#include "System.SysUtils.h"

#include <gtest/gtest.h>

TEST(LinkAddress, PortStringsSelectTheLink)
{
    using K = TLinkKind;
    struct Case {
        const char* text;
        TLinkAddress want;
    } cases[] = {
        {"/dev/ttyUSB0", {K::Serial, "/dev/ttyUSB0", "", 0}},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", {K::Serial, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "", 0}},
        {"udp:14550", {K::UdpListen, "", "", 14550}},
        {"udp:0.0.0.0:14550", {K::UdpListen, "", "0.0.0.0", 14550}},
        {"udpout:192.168.1.20:14550", {K::UdpOut, "", "192.168.1.20", 14550}},
        {"tcp:127.0.0.1:5760", {K::Tcp, "", "127.0.0.1", 5760}},
        {"tcp:sim.local:5760", {K::Tcp, "", "sim.local", 5760}},
        {"tcp:[::1]:5760", {K::Tcp, "", "::1", 5760}},
        {"file:/tmp/flight 3.bin", {K::File, "/tmp/flight 3.bin", "", 0}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto link = ParseLinkAddress(c.text, error);
        ASSERT_TRUE(link.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*link, c.want) << c.text;
    }
}

TEST(LinkAddress, BadPortStringsSayWhatIsWrong)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "No port given"},
        {"udp:99999", "Invalid port number \"99999\" in \"udp:99999\""},
        {"udp:", "Invalid port number \"\" in \"udp:\""},
        {"udpout:host:0", "Invalid port number \"0\" in \"udpout:host:0\""},
        {"tcp:5760", "Missing host in \"tcp:5760\""},
        {"udpout:127.0.0.1", "Missing port number in \"udpout:127.0.0.1\""},
        {"tcp:[::1]", "Missing port number in \"tcp:[::1]\""},
        {"tcp::5760", "Missing host in \"tcp::5760\""},
        {"tcp:host:57x0", "Invalid port number \"57x0\" in \"tcp:host:57x0\""},
        {"tcp:::1:5760", "Write the IPv6 address in brackets in \"tcp:::1:5760\""},
        {"tcp:[::1]5760", "Invalid address in \"tcp:[::1]5760\""},
        {"file:", "Missing file name in \"file:\""},
    };
    // Port 0 and ports above 65535 are refused, a bare IPv6 address must be bracketed, and
    // anything but a colon after the closing bracket is an invalid address.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseLinkAddress(c.text, error).has_value()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // CreateClientThread throws Exception for a string the parser refuses.
    EXPECT_THROW(CreateClientThread("udp:99999"), Exception);
}
