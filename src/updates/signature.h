#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace Updates {

/// Why a minisign signature was not accepted.
enum class SignatureProblem {
    NoKey,            ///< no public key is configured, or it cannot be decoded
    NoSignature,      ///< the signature text is empty
    Malformed,        ///< the signature text is not a minisign signature
    KeyMismatch,      ///< signed with another key (key id differs)
    BadSignature,     ///< the file's signature does not verify
    BadComment,       ///< the trusted comment's signature does not verify
    WrongVersion,     ///< the trusted comment names no version or another one
    Unreadable,       ///< the signed file cannot be read
};

/// A decoded minisign public key.
struct PublicKey {
    QByteArray keyId; ///< 8 bytes
    QByteArray key;   ///< 32 bytes, Ed25519

    /// Reads the base64 line of a key, or a whole key file (an "untrusted comment:"
    /// line, then the base64 line).
    static std::optional<PublicKey> parse(const QByteArray &text);
};

/**
 * Checks a minisign signature (legacy "Ed": Ed25519 over the file; pre-hashed "ED":
 * Ed25519 over the file's BLAKE2b-512) and its trusted comment, which must be signed
 * too and carry the token "version:<expectedVersion>". Returns nothing when all holds.
 */
std::optional<SignatureProblem> verifySignature(const QString &filePath, const QByteArray &signatureText,
                                                const QByteArray &publicKeyText, const QString &expectedVersion);

/// The trusted comment text of a signature, when it has one (for messages and tests).
std::optional<QByteArray> trustedComment(const QByteArray &signatureText);

} // namespace Updates
