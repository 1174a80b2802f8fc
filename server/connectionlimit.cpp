#include "connectionlimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace {

std::int64_t now()
{
    // Never 0, which means busy.
    return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

ConnectionLimit::Place::Place(ConnectionLimit &limit, std::string address, std::function<void()> close)
    : m_limit(limit)
    , m_address(std::move(address))
    , m_close(std::move(close))
{
}

ConnectionLimit::Place::~Place()
{
    m_limit.leave(this);
}

void ConnectionLimit::Place::waiting()
{
    m_waitingSince.store(now(), std::memory_order_relaxed);
}

ConnectionLimit::ConnectionLimit(int max, int perAddress)
    : m_max(std::max(1, max))
    , m_perAddress(std::clamp(perAddress, 1, std::max(1, max)))
{
}

int ConnectionLimit::defaultMax()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 10000;
    const long long usable = (static_cast<long long>(limit.rlim_cur) - reservedDescriptors) * 3 / 4;
    return int(std::clamp<long long>(usable, 8, 10000));
}

int ConnectionLimit::defaultPerAddress(int max)
{
    return std::max(1, max / 4);
}

std::unique_ptr<ConnectionLimit::Place> ConnectionLimit::admit(const std::string &address, std::function<void()> close)
{
    std::unique_ptr<Place> place(new Place(*this, address, std::move(close)));
    place->waiting();
    Place *evicted = nullptr;
    {
        std::lock_guard lock(m_mutex);
        int &fromAddress = m_byAddress[address];
        if (fromAddress >= m_perAddress || m_counted >= m_max) {
            evicted = oldestWaiting(fromAddress >= m_perAddress ? &address : nullptr);
            if (!evicted) {
                if (fromAddress == 0)
                    m_byAddress.erase(address);
                place->m_counted = false;
                place->m_index = size_t(-1);
                return nullptr;
            }
            uncount(evicted);
            evicted->m_close();
        }
        ++m_byAddress[address];
        ++m_counted;
        place->m_index = m_places.size();
        m_places.push_back(place.get());
    }
    return place;
}

ConnectionLimit::Place *ConnectionLimit::oldestWaiting(const std::string *address) const
{
    Place *oldest = nullptr;
    std::int64_t since = 0;
    for (Place *p : m_places) {
        const std::int64_t t = p->m_waitingSince.load(std::memory_order_relaxed);
        if (t == 0 || !p->m_counted || (address && p->m_address != *address))
            continue;
        if (!oldest || t < since) {
            oldest = p;
            since = t;
        }
    }
    return oldest;
}

void ConnectionLimit::uncount(Place *place)
{
    if (!place->m_counted)
        return;
    place->m_counted = false;
    --m_counted;
    const auto it = m_byAddress.find(place->m_address);
    if (it != m_byAddress.end() && --it->second <= 0)
        m_byAddress.erase(it);
}

void ConnectionLimit::leave(Place *place)
{
    std::lock_guard lock(m_mutex);
    if (place->m_index >= m_places.size() || m_places[place->m_index] != place)
        return;
    uncount(place);
    Place *last = m_places.back();
    m_places[place->m_index] = last;
    last->m_index = place->m_index;
    m_places.pop_back();
}
