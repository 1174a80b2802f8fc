#pragma once

#include <QString>

/**
 * The texts whose macOS wording names something another desktop does not have (its
 * privacy pages, its permission switches). Each row keeps the macOS pair beside the
 * pair this build shows, so the two stay together; every other text lives in L.
 */
namespace PlatformTexts {

enum class Id {
    /// A run without accessibility trust.
    accessibilityNeeded,
    /// A screenshot run without screen-recording permission.
    screenRecordingNeeded,
};

/// The text of `id` for this build, in the interface language (L::isChinese).
QString text(Id id);
/// The macOS pair of `id` (kept for that build; also what tests compare against).
QString macText(Id id, bool chinese);
/// This build's pair of `id`.
QString localText(Id id, bool chinese);

} // namespace PlatformTexts
