#pragma once

/**
 * The use counter and the daily anonymous ping. Main thread only; the counter lives in
 * the settings store ("pendingUses"), so it survives restarts and offline spells.
 */
namespace UsageStats {

/// Counts one successful answer of the AI service, unless the user switched statistics off.
void recordUse();

} // namespace UsageStats
