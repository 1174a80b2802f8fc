/*
 * Accepts or rejects a downloaded file by its minisign signature, with libsodium doing the Ed25519
 * and BLAKE2b work. verifySignature decodes the key and signature texts first, then checks the
 * file's bytes or digest, then the comment's own signature, and last the version the comment
 * names. The first step that fails decides the SignatureProblem returned. Lengths are checked
 * while parsing, because the libsodium verify call gets bare pointers and relies on them.
 */
#include "signature.h"

#include <QFile>
#include <QList>

#include <sodium.h>

namespace Updates {
namespace {

// Fixes the decoded layouts: 2 algorithm bytes, 8 of key id, then 64 of signature (74 together) or
// 32 of public key (42 together).
constexpr qsizetype kKeyIdBytes = 8;
// 1 GiB; a file of exactly this size still passes. It bounds the memory used for "Ed" signatures,
// where the whole file is read at once.
constexpr qsizetype kFileLimit = qsizetype(1) << 30;
const QByteArray kUntrusted = "untrusted comment:";
// The final space belongs to the prefix, so the comment cut out after it starts where the signed
// bytes start.
const QByteArray kTrusted = "trusted comment: ";

bool sodiumReady()
{
    // sodium_init returns 1 when the library was already set up, so only a negative value is a
    // failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Empty text decodes to empty bytes and passes here; callers reject it by length.
std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // A canonical encoding only: one text per key or signature.
    if (decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

struct SignatureParts {
    QByteArray algorithm; ///< "Ed" or "ED"
    QByteArray keyId;
    QByteArray signature;     ///< 64 bytes
    QByteArray comment;       ///< trusted comment text
    QByteArray globalSignature; ///< 64 bytes over signature + comment
};

QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> out;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        out.append(line);
    }
    // A file's closing newline would otherwise count as a fifth line in parseSignature.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

std::optional<SignatureParts> parseSignature(const QByteArray &text)
{
    const QList<QByteArray> l = lines(text);
    if (l.size() != 4 || !l.at(0).startsWith(kUntrusted) || !l.at(2).startsWith(kTrusted))
        return std::nullopt;
    const std::optional<QByteArray> sig = strictBase64(l.at(1));
    const std::optional<QByteArray> global = strictBase64(l.at(3));
    if (!sig || !global || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
        return std::nullopt;
    SignatureParts p;
    p.algorithm = sig->left(2);
    if (p.algorithm != "Ed" && p.algorithm != "ED")
        return std::nullopt;
    p.keyId = sig->mid(2, kKeyIdBytes);
    p.signature = sig->mid(2 + kKeyIdBytes);
    p.comment = l.at(2).mid(kTrusted.size());
    p.globalSignature = *global;
    return p;
}

bool verifyDetached(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(key.constData()))
        == 0;
}

// Hashes in 64 KiB pieces, so memory use does not grow with the file; a read error gives nothing
// rather than the digest of a part.
std::optional<QByteArray> blake2b512(QFile &file)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()), quint64(n));
    }
    QByteArray digest(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()));
    return digest;
}

// The first token that starts with version: decides, and it must match whole: for 1.1,
// version:1.10 fails, and a later version:1.1 is not looked at.
bool commentNamesVersion(const QByteArray &comment, const QString &version)
{
    const QByteArray wanted = "version:" + version.toUtf8();
    for (const QByteArray &token : comment.simplified().split(' ')) {
        if (token.startsWith("version:"))
            return token == wanted;
    }
    return false;
}

} // namespace

std::optional<PublicKey> PublicKey::parse(const QByteArray &text)
{
    QByteArray line;
    // The last line that is neither blank nor an untrusted comment wins; with none, the empty text
    // fails the length check below.
    for (const QByteArray &l : lines(text.trimmed())) {
        if (!l.startsWith(kUntrusted) && !l.trimmed().isEmpty())
            line = l.trimmed();
    }
    const std::optional<QByteArray> bytes = strictBase64(line);
    if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !bytes->startsWith("Ed"))
        return std::nullopt;
    return PublicKey{bytes->mid(2, kKeyIdBytes), bytes->mid(2 + kKeyIdBytes)};
}

std::optional<QByteArray> trustedComment(const QByteArray &signatureText)
{
    const std::optional<SignatureParts> parts = parseSignature(signatureText);
    if (!parts)
        return std::nullopt;
    return parts->comment;
}

std::optional<SignatureProblem> verifySignature(const QString &filePath, const QByteArray &signatureText,
                                                const QByteArray &publicKeyText, const QString &expectedVersion)
{
    if (!sodiumReady())
        return SignatureProblem::NoKey;
    const std::optional<PublicKey> key = PublicKey::parse(publicKeyText);
    if (!key)
        return SignatureProblem::NoKey;
    if (signatureText.trimmed().isEmpty())
        return SignatureProblem::NoSignature;
    const std::optional<SignatureParts> parts = parseSignature(signatureText);
    if (!parts)
        return SignatureProblem::Malformed;
    // The id is just a label that allows a clearer error; the proof of the key is the signature
    // check below.
    if (parts->keyId != key->keyId)
        return SignatureProblem::KeyMismatch;

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kFileLimit)
        return SignatureProblem::Unreadable;
    QByteArray message;
    if (parts->algorithm == "ED") {
        const std::optional<QByteArray> digest = blake2b512(file);
        if (!digest)
            return SignatureProblem::Unreadable;
        message = *digest;
    } else {
        message = file.readAll();
        // readAll returns what it got and reports no error, so a short read shows only in the
        // size.
        if (message.size() != file.size())
            return SignatureProblem::Unreadable;
    }
    if (!verifyDetached(parts->signature, message, key->key))
        return SignatureProblem::BadSignature;
    // Covers signature plus comment, so a comment cannot be moved from one signature to another.
    // It must hold before the version in it means anything.
    if (!verifyDetached(parts->globalSignature, parts->signature + parts->comment, key->key))
        return SignatureProblem::BadComment;
    if (!commentNamesVersion(parts->comment, expectedVersion))
        return SignatureProblem::WrongVersion;
    return std::nullopt;
}

} // namespace Updates
