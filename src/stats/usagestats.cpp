#include "usagestats.h"

#include "core/settingsstore.h"
#include "settings/preferences.h"

#include <limits>

namespace UsageStats {

void recordUse()
{
    if (!Preferences::anonymousStats())
        return;
    SettingsStore &store = SettingsStore::standard();
    const qint64 pending = std::max<qint64>(0, store.integer(Preferences::Keys::pendingUses).value_or(0));
    if (pending < std::numeric_limits<qint64>::max())
        store.setInteger(Preferences::Keys::pendingUses, pending + 1);
}

} // namespace UsageStats
