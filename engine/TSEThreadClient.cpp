#include "engine/TSEThreadClient.h"

#include "engine/Conversions.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
struct Registry
{
    std::mutex lock;
    std::vector<TSEThreadClient*> clients;
};

Registry& registry()
{
    static Registry r;
    return r;
}
} // namespace

TSEThreadClient::TSEThreadClient()
{
    buildConversionTables();
}

TSEThreadClient::~TSEThreadClient()
{
    unregisterClient();
}

void TSEThreadClient::registerClient()
{
    auto& r = registry();
    std::lock_guard<std::mutex> l(r.lock);
    if (! registered)
    {
        r.clients.push_back(this);
        registered = true;
    }
}

void TSEThreadClient::unregisterClient()
{
    auto& r = registry();
    std::lock_guard<std::mutex> l(r.lock);
    if (registered)
    {
        r.clients.erase(std::remove(r.clients.begin(), r.clients.end(), this), r.clients.end());
        registered = false;
    }
}

int TSEThreadClient::registeredClientCount()
{
    auto& r = registry();
    std::lock_guard<std::mutex> l(r.lock);
    return static_cast<int>(r.clients.size());
}
