#pragma once

#include <QString>

/// The update flow's own texts, each a Chinese/English pair picked by L::isChinese().
namespace UpdateTexts {

QString downloadFailed();
QString packageIncomplete();
/// The download is not the size, or does not have the digest, the release gives.
QString sizeMismatch();
QString digestMismatch();
/// The file system holding `folder` is full.
QString noSpace(const QString &folder);
QString signatureFailed();
QString noSignature();
QString noUpdateKey();
QString cannotReplace();
QString installing();
QString updateDidntFinish();
QString checkFailed();
QString checkFailedNote();
QString checkForUpdates();
QString openReleases();
QString updateNow();
QString later();
QString ok();
QString cancel();
/// Informative text of the update alert for a copy that cannot replace itself.
QString getFromReleasePage(const QString &installedVersion);

} // namespace UpdateTexts
