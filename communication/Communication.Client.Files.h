#pragma once
// A client over a file descriptor: a pipe, a socket, a terminal or a FIFO. One poll loop serves every
// wait: the descriptor, the client's stop event and the calls sent to the client thread, so that a stop
// request wakes it at once and nothing sleeps or spins. A hang-up of the far end is reported once and
// ends the connection.

#include "Communication.Client.h"

#include <atomic>
#include <string>

class TCustomFileClientThread : public TCustomClientThread {
public:
    ~TCustomFileClientThread() override;

    std::string FileName() const;
    void SetFileName(std::string Name);
    int hFile() const noexcept { return FhFile; }

    // Swaps Fd in (made non-blocking; owned and closed by the client when Owned) and closes the previous one.
    HRESULT AssignFile(int Fd, bool Owned = true);

protected:
    explicit TCustomFileClientThread(TBufferType InternalBufferType = btRawBuffer);

    bool IsConnected() override { return FhFile >= 0; }
    std::string GetRemoteName() override { return FileName(); }
    HRESULT CloseDevice() override;
    bool FlushDevice(int TimeOut) override;
    bool WaitForDeviceData(int TimeOut) override;
    int WriteDevice(TBuffer& Data, int TimeOut) override;
    int ReadDevice(TBuffer& Data, int Count, int TimeOut) override;

    // Releases a descriptor the client does not own (a serial port closes it through its own object).
    virtual void ReleaseHandle(int /*Fd*/) {}
    // The far end went away: one report, then the connection is closed.
    void HangUp(int Code, const std::string& Error);
    // Waits up to TimeOut ms for Events on the descriptor, serving the client thread's calls: true when
    // the descriptor is ready, false on time-out, on a stop request or when the connection is gone.
    bool WaitForDescriptor(short Events, int TimeOut);

private:
    // Reads in a row that failed; a few of them end the link instead of a loop of errors.
    static constexpr int ReadFailuresToHangUp = 3;
    int FReadFailures = 0;   // client thread only
    std::atomic<int> FhFile{-1};
    std::atomic<bool> FOwned{true};
    std::string FFileName;   // under Sync()
};

// A client on a path opened read-write: a FIFO, a character device, a regular file.
class TFileClientThread : public TCustomFileClientThread {
public:
    // A recording being replayed: opened for reading only, and what the protocol sends is dropped, so that
    // nothing is ever written into the file. Applied at the next Connect.
    std::atomic<bool> ReadOnly{false};

protected:
    HRESULT OpenDevice() override;
    int WriteDevice(TBuffer& Data, int TimeOut) override;
};

// A client over a descriptor that is already open (one end of a socket pair or pipe, a socket handed
// over by a parent). It takes the descriptor over; once closed it cannot connect again.
class TDescriptorClientThread : public TCustomFileClientThread {
public:
    TDescriptorClientThread(int Fd, std::string Name);
    ~TDescriptorClientThread() override;

protected:
    HRESULT OpenDevice() override;

private:
    int FFd;
};
