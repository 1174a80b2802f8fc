#pragma once

#include <QString>

/// The result of checking the stored key, as the key-check row shows it. The message is
/// built when shown, so the row follows a change of the interface language.
struct KeyCheck {
    enum class State {
        Unverified, ///< the check did not complete; `reason` says why
        Idle,       ///< nothing to show (no key, or not checked yet)
        Checking,
        Works,
        Rejected,
        Keyring,    ///< the keyring could not be used; `reason` says how
        WaitingForKeyring, ///< the keyring asks the user in a window of its own
    };
    enum class Reason { None, InvalidAddress, Region, HttpStatus, Unreachable, KeyringUnavailable, KeyringRefused, Redirected, Certificate };

    State state = State::Idle;
    Reason reason = Reason::None;
    int httpCode = 0;
    QString detail; ///< the new address of `Redirected`, the TLS reason of `Certificate`

    static KeyCheck idle() { return {}; }
    static KeyCheck checking() { return {State::Checking, Reason::None, 0, {}}; }
    static KeyCheck works() { return {State::Works, Reason::None, 0, {}}; }
    static KeyCheck rejected() { return {State::Rejected, Reason::None, 0, {}}; }
    static KeyCheck unverified(Reason reason, int httpCode = 0, QString detail = {})
    {
        return {State::Unverified, reason, httpCode, std::move(detail)};
    }
    static KeyCheck keyring(Reason reason) { return {State::Keyring, reason, 0, {}}; }
    static KeyCheck waitingForKeyring() { return {State::WaitingForKeyring, Reason::None, 0, {}}; }

    /// The row's text in the interface language; empty for `Idle`.
    QString message() const;

    friend bool operator==(const KeyCheck &, const KeyCheck &) = default;
};
