#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <variant>

/// A target language of a translation.
struct TranslateLanguage {
    QString code;        ///< stored form, e.g. "EN"
    QString name;        ///< English name; also what prompts name
    QString chineseName;

    QString id() const { return code; }
    /// The name the interface shows: Chinese or English, decided now.
    QString displayName() const;

    friend bool operator==(const TranslateLanguage &, const TranslateLanguage &) = default;
};

size_t qHash(const TranslateLanguage &language, size_t seed = 0) noexcept;

namespace Languages {
/// The fixed table of target languages, in menu order.
const QList<TranslateLanguage> &all();
/// The row whose code equals `code` exactly, or English.
TranslateLanguage language(const QString &code);
} // namespace Languages

/// What one run does with the text.
class RewriteMode
{
public:
    enum class Kind { Translate, Read };

    static RewriteMode translate(TranslateLanguage language) { return RewriteMode(Kind::Translate, std::move(language), false); }
    static RewriteMode read(TranslateLanguage language, bool screenshot) { return RewriteMode(Kind::Read, std::move(language), screenshot); }

    Kind kind() const { return m_kind; }
    bool isTranslate() const { return m_kind == Kind::Translate; }
    bool isRead() const { return m_kind == Kind::Read; }
    bool isScreenshot() const { return m_kind == Kind::Read && m_screenshot; }
    const TranslateLanguage &language() const { return m_language; }
    /// The same mode with another target language.
    RewriteMode withLanguage(TranslateLanguage language) const { return RewriteMode(m_kind, std::move(language), m_screenshot); }

    friend bool operator==(const RewriteMode &, const RewriteMode &) = default;

private:
    RewriteMode(Kind kind, TranslateLanguage language, bool screenshot)
        : m_kind(kind), m_language(std::move(language)), m_screenshot(screenshot) {}

    Kind m_kind;
    TranslateLanguage m_language;
    bool m_screenshot;
};
