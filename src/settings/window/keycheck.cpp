/*
 * Turns a key check into the row's text: a state with words of its own returns at once, and only
 * Unverified goes on to the second switch, which wraps the reason in the shared keyUnverified
 * text.
 */
#include "keycheck.h"

#include "settingstexts.h"

#include "core/strings.h"

QString KeyCheck::message() const
{
    switch (state) {
    case State::Idle: return {};
    case State::Checking: return SettingsTexts::checkingKey();
    case State::WaitingForKeyring: return SettingsTexts::keyringWaiting();
    case State::Works: return SettingsTexts::keyWorks();
    case State::Rejected: return SettingsTexts::keyRejected();
    case State::Keyring:
        return reason == Reason::KeyringRefused ? SettingsTexts::keyringRefused() : SettingsTexts::keyringUnavailable();
    case State::Unverified: break;
    }
    switch (reason) {
    case Reason::InvalidAddress: return L::keyUnverified(SettingsTexts::invalidAddress());
    case Reason::Region: return L::keyUnverified(SettingsTexts::regionUnsupported());
    case Reason::HttpStatus: return L::keyUnverified(SettingsTexts::httpStatus(httpCode));
    case Reason::Redirected: return L::keyUnverified(L::redirectedElsewhere(detail));
    case Reason::Certificate: return L::keyUnverified(L::untrustedCertificate(detail));
    // Reasons that do not belong to Unverified share the text of Unreachable, so
    // unverified(Reason::None) still gives a full message.
    case Reason::Unreachable:
    case Reason::None:
    case Reason::KeyringUnavailable:
    case Reason::KeyringRefused: break;
    }
    return L::keyUnverified(L::cannotReachService());
}
