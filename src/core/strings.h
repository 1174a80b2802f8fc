#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct TranslateLanguage;

/// The bilingual message table. Every text is built in both languages and the one of
/// the interface language is returned; the setting is read on every call.
namespace L {

/// True when the interface speaks Chinese: "uiLanguage" = "zh", "en", or else the
/// first of the system's preferred UI languages.
bool isChinese();
/// The same choice for a "uiLanguage" setting (absent: the system's) and a list of
/// preferred UI languages, first is most preferred.
bool isChinese(const std::optional<QString> &setting, const QStringList &preferred);

/// Picks one of a Chinese/English pair by the interface language.
inline QString pick(const QString &chinese, const QString &english)
{
    return isChinese() ? chinese : english;
}

/// The system's preferred UI languages, first is most preferred.
QStringList preferredLanguages();

QString providerBusy(int code);
QString badRequest(int code, const QString &detail);
QString requestFailed(int code, const QString &detail = {});
QString translateTo(const TranslateLanguage &language);
QString newVersionMenu(const QString &version);
QString downloadingUpdate(const QString &version);
QString keyUnverified(const QString &detail);
QString updateAvailable(const QString &version);
QString updateAvailableNote(const QString &installedVersion);
QString updateFailedNote(const QString &message);
QString upToDate(const QString &installedVersion);

/// The run's message for a transport failure of the network layer.
QString cannotReachService();
/// The connection ended while the answer was still arriving.
QString connectionLost();
/// A TLS handshake failed on the service's certificate; `reason` is the TLS layer's.
QString untrustedCertificate(const QString &reason);
/// A request that carries the key was redirected to `target` and not followed.
QString redirectedElsewhere(const QString &target);

/// @name The run's card texts.
/// @{
QString selectTextFirst();
QString recognitionFailed();
QString noTextInScreenshot();
QString openSettingsTitle();
QString grantAccessTitle();
/// A Replace that neither the application's editable text nor a paste could make.
QString replaceImpossible();
/// A Replace after which the application's text is not what was asked.
QString replaceWentOtherwise();
/// @}

} // namespace L
