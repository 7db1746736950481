#pragma once
// Network links under the same engine as the serial port: UDP listening on a port and answering the last
// sender (ground stations listen on 14550), UDP to a given host and port, and a TCP client (simulators
// serve on 5760) that reconnects by itself when the server goes away and comes back.

#include "Communication.Client.Files.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class TUDPClientThread : public TCustomFileClientThread {
public:
    // Listening: bound to Host (empty: every address) and Port, answering whoever sent last.
    // Outgoing: sending to Host and Port, reading what comes back.
    TUDPClientThread(bool Listen, std::string Host, std::uint16_t Port);
    std::uint16_t LocalPort() const;   // the port bound, once connected (for port 0)

protected:
    HRESULT OpenDevice() override;
    HRESULT CloseDevice() override;
    bool WaitForDeviceData(int TimeOut) override;
    int ReadDevice(TBuffer& Data, int Count, int TimeOut) override;
    int WriteDevice(TBuffer& Data, int TimeOut) override;

private:
    bool ReceiveDatagram();

    bool FListen;
    std::string FHost;
    std::uint16_t FPort;
    // The engine reads exact byte counts: a datagram is kept whole here and served from the front.
    std::vector<std::uint8_t> FPending;
    size_t FPendingAt = 0;
    sockaddr_storage FPeer{};
    socklen_t FPeerLength = 0;
};

class TTCPClientThread : public TCustomFileClientThread {
public:
    TTCPClientThread(std::string Host, std::uint16_t Port);
    // Reconnects every ReconnectIntervalMs while disconnected; on by default.
    bool AutoReconnect = true;
    int ReconnectIntervalMs = 1000;
    int ConnectTimeOutMs = 2000;

protected:
    HRESULT OpenDevice() override;
    void IdleWhileDisconnected() override;

private:
    std::string FHost;
    std::uint16_t FPort;
    std::int64_t FLastAttempt = 0;
    bool FReportFailures = true;   // one report per outage, not one a second
};
