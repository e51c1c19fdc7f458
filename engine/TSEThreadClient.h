// Base of every instrument: a client of the process-wide streaming worker.
// Constructing the first client of the process builds the shared conversion
// tables; the registry lives as long as at least one client does.
#pragma once

class TSEThreadClient
{
public:
    TSEThreadClient();
    virtual ~TSEThreadClient();

    TSEThreadClient(const TSEThreadClient&) = delete;
    TSEThreadClient& operator=(const TSEThreadClient&) = delete;

    // One pass of the worker over this client's streaming voices.
    virtual void serviceStreams() noexcept = 0;

    static int registeredClientCount();

protected:
    // Called by the derived class once it is fully built, and before it starts to
    // come apart, so that the worker never sees a half-made client.
    void registerClient();
    void unregisterClient();

private:
    bool registered = false;
};
