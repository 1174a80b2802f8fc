#pragma once

#include <QUrl>

#include <chrono>

/**
 * The use counter and the daily anonymous ping. Main thread only; the counter lives in
 * the settings store ("pendingUses"), so it survives restarts and offline spells.
 */
namespace UsageStats {

/// Counts one successful answer of the AI service, unless the user switched statistics off.
void recordUse();

/// Sends the count to the statistics server when the last acknowledged ping is more than
/// 20 hours old. Returns at once; the answer is handled on the main thread. Silent: a
/// failed ping changes nothing, so the next call retries.
void pingIfDue();

/// True while a ping is in flight.
bool sending();

/// The statistics server's base address (a build setting) with "/api/ping".
QUrl endpoint();

/// Points the ping at another address and answer deadline (tests); an empty URL and a
/// zero duration restore the built-in ones.
void setEndpointForTesting(const QUrl &url, std::chrono::milliseconds timeout = {});

} // namespace UsageStats
