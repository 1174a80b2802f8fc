/*
 * Reads the selected text of the focused element and puts a replacement in its place, first
 * through accessibility and, when that does not work, through a synthesised Copy or Paste.
 * Accessibility reads and edits run as jobs on a one-thread worker, and the coroutines wait for
 * them before they turn to keys and clipboard. Around a Copy or Paste the clipboard is saved,
 * registered as pending and put back, by the coroutine or early by restorePendingNow(). The
 * location remembered by a read helps a later replacement find the same passage; m_stateMutex
 * guards it because the worker uses it too.
 */
#include "textbridge.h"

#include "core/caretlog.h"
#include "core/clock.h"
#include "core/platformtexts.h"
#include "pasteboardsnapshot.h"
#include "platform/platform.h"
#include "richtext.h"

#include <QCoroFuture>
#include <QMutexLocker>

#include <cmath>
#include <cstdlib>

using platform::AXValue;
using platform::ElementRef;
using platform::TextRange;
namespace ax = platform::ax;

TextBridge::TextBridge(platform::Accessibility &accessibility, platform::Pasteboard &pasteboard,
                       platform::KeySynthesizer &keys, platform::Workspace &workspace)
    : m_accessibility(accessibility), m_pasteboard(pasteboard), m_keys(keys), m_workspace(workspace)
{
    // One thread: accessibility work of this bridge happens in the order it was asked for.
    m_worker.setMaxThreadCount(1);
    // A negative timeout keeps the worker thread alive between jobs instead of letting it expire
    // when idle.
    m_worker.setExpiryTimeout(-1);
    // The hook holds `this`, which is why the destructor has to take it out again.
    m_pasteboard.setBeforeHandOver([this] { restorePendingNow(); });
}

// All four parts are dereferenced here, so none of them may be null.
TextBridge::TextBridge(platform::Platform &platform)
    : TextBridge(*platform.accessibility, *platform.pasteboard, *platform.keys, *platform.workspace)
{
}

// A clipboard restore still owed. Without `onlyIfCount` it is due whatever happened since; with
// it, only while the pasteboard's change count is still that number.
struct TextBridge::PendingRestore {
    PasteboardSnapshot snapshot;
    std::optional<qint64> onlyIfCount;
};

// The order matters. Clearing the alive flag first makes suspended coroutines stop when they
// resume. Waiting for the worker comes next, because its jobs hold `this`. Then the owed clipboard
// contents are put back, and last the hook is removed.
TextBridge::~TextBridge()
{
    *m_alive = false;
    m_worker.waitForDone();
    restorePendingNow();
    m_pasteboard.setBeforeHandOver({});
}

// The returned pointer is the entry's identity: takePending() finds it by pointer, not by content.
std::shared_ptr<TextBridge::PendingRestore> TextBridge::addPending(const PasteboardSnapshot &snapshot, std::optional<qint64> onlyIfCount)
{
    auto pending = std::make_shared<PendingRestore>(PendingRestore{snapshot, onlyIfCount});
    m_pending.append(pending);
    return pending;
}

// False means that restorePendingNow() has already dealt with the entry, so the caller must not
// restore a second time.
bool TextBridge::takePending(const std::shared_ptr<PendingRestore> &pending)
{
    return m_pending.removeOne(pending);
}

void TextBridge::restorePendingNow()
{
    // The list is emptied before any restoring, so a coroutine that resumes later finds its entry
    // gone and leaves the clipboard alone.
    const QList<std::shared_ptr<PendingRestore>> pending = std::exchange(m_pending, {});
    if (pending.isEmpty())
        return;
    // Read once, before the loop: a restore writes to the pasteboard itself, and later entries
    // must be compared with the count from before that.
    const qint64 count = m_pasteboard.changeCount();
    // Newest first, so the oldest snapshot, the user's own clipboard, is what remains.
    for (auto it = pending.crbegin(); it != pending.crend(); ++it) {
        if (!(*it)->onlyIfCount || *(*it)->onlyIfCount == count)
            (*it)->snapshot.restore(m_pasteboard);
    }
    CaretLog::note(QStringLiteral("clipboard: restored early (%1 pending)").arg(pending.size()));
}

void TextBridge::setNowForTesting(std::function<TimePoint()> now)
{
    m_now = std::move(now);
}

// Uses the replaced clock if one was set, else the steady clock, which does not jump when the
// system time is changed.
TextBridge::TimePoint TextBridge::now() const
{
    return m_now ? m_now() : std::chrono::steady_clock::now();
}

std::optional<qint64> TextBridge::lastReadLocation() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_lastReadLocation;
}

QSet<qint64> TextBridge::exposedPIDs() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_exposedPIDs;
}

// Element queries -------------------------------------------------------------------------

std::optional<ElementRef> TextBridge::element(const platform::Element &e, QLatin1StringView attribute)
{
    std::optional<AXValue> v = e.attributeValue(attribute);
    if (!v)
        return std::nullopt;
    const ElementRef *ref = std::get_if<ElementRef>(&*v);
    // A null reference counts as absent, so callers may dereference the result without another
    // check.
    if (!ref || !*ref)
        return std::nullopt;
    return *ref;
}

// A value of another type is treated like a missing attribute, here and in range() and bounds().
std::optional<QString> TextBridge::string(const platform::Element &e, QLatin1StringView attribute)
{
    std::optional<AXValue> v = e.attributeValue(attribute);
    if (!v)
        return std::nullopt;
    if (const QString *s = std::get_if<QString>(&*v))
        return *s;
    return std::nullopt;
}

std::optional<TextRange> TextBridge::range(const platform::Element &e, QLatin1StringView attribute)
{
    std::optional<AXValue> v = e.attributeValue(attribute);
    if (!v)
        return std::nullopt;
    if (const TextRange *r = std::get_if<TextRange>(&*v))
        return *r;
    return std::nullopt;
}

std::optional<QRectF> TextBridge::bounds(const platform::Element &e, TextRange range)
{
    std::optional<AXValue> v = e.parameterizedAttributeValue(ax::BoundsForRange, range);
    if (!v)
        return std::nullopt;
    if (const QRectF *r = std::get_if<QRectF>(&*v))
        return *r;
    return std::nullopt;
}

// Reading -----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> TextBridge::selectedText()
{
    // A copy of the shared flag, kept in the coroutine: after a wait it can be read even if the
    // bridge is gone, when touching any member would be wrong.
    const std::shared_ptr<const bool> alive = m_alive;
    {
        // Forgets the previous read, so a read that finds no location cannot leave an old one to
        // steer the next replacement.
        QMutexLocker lock(&m_stateMutex);
        m_lastReadLocation.reset();
    }
    const std::optional<platform::RunningApplication> front = m_workspace.frontmostApplication();

    const std::optional<QString> viaAccessibility = co_await startAccessibilityRead(front);
    if (!*alive)
        co_return std::nullopt;
    // Blank text counts as no answer and leads on to the Copy, but text that passes is returned
    // untrimmed.
    if (viaAccessibility && !viaAccessibility->trimmed().isEmpty())
        co_return viaAccessibility;

    // A Copy needs both a key press and the clipboard: without either it would only send
    // Ctrl+C into the application (an interrupt in a terminal) and wait for nothing.
    if (!m_keys.canPostKeys() || !m_pasteboard.isAvailable()) {
        CaretLog::note(m_keys.canPostKeys() ? QStringLiteral("read: no Copy here, the clipboard cannot be reached")
                                            : QStringLiteral("read: no Copy here, keys cannot be sent"));
        co_return std::nullopt;
    }
    // The second try runs only when the first brought no text, so a fruitless read can wait for
    // copyWait twice.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const std::optional<QString> copied = co_await copySelection(copyWait);
        if (!*alive)
            co_return std::nullopt;
        if (copied && !copied->isEmpty()) {
            CaretLog::note(QStringLiteral("read: copied (try %1)").arg(attempt));
            co_return copied;
        }
    }
    CaretLog::note(QStringLiteral("read: nothing found"));
    co_return std::nullopt;
}

QFuture<std::optional<QString>> TextBridge::startAccessibilityRead(std::optional<platform::RunningApplication> front)
{
    // `front` is captured by value because the job runs after this call has returned. Exposing and
    // reading share one job, so the application is asked to open up before it is questioned.
    return onWorker<std::optional<QString>>([this, front]() -> std::optional<QString> {
        if (front)
            exposeAccessibility(*front);
        return accessibilitySelectedText();
    });
}

std::optional<QString> TextBridge::accessibilitySelectedText()
{
    const ElementRef systemWide = m_accessibility.systemWide();
    systemWide->setMessagingTimeout(systemWideTimeout);
    const std::optional<ElementRef> focused = element(*systemWide, ax::FocusedUIElement);
    if (!focused) {
        CaretLog::note(QStringLiteral("read: no focused element"));
        return std::nullopt;
    }
    const platform::Element &field = **focused;
    const std::optional<TextRange> selected = range(field, ax::SelectedTextRange);
    const std::optional<QString> text = string(field, ax::SelectedText);

    if (text && !text->isEmpty()) {
        CaretLog::note(QStringLiteral("read: accessibility selected text"));
        // The location is remembered only with a range that really covers something. The text is
        // returned either way.
        if (selected && selected->length > 0) {
            QMutexLocker lock(&m_stateMutex);
            m_lastReadLocation = selected->location;
        }
        return text;
    }
    if (selected && selected->length > 0) {
        const std::optional<QString> value = string(field, ax::Value);
        // Makes sure the cut below is whole: in a value of 10 characters, location 4 with length 6
        // fits and length 7 does not. QString::mid() would otherwise shorten the result without
        // notice.
        if (value && selected->location >= 0 && value->size() >= selected->location + selected->length) {
            CaretLog::note(QStringLiteral("read: accessibility range"));
            {
                QMutexLocker lock(&m_stateMutex);
                m_lastReadLocation = selected->location;
            }
            return value->mid(selected->location, selected->length);
        }
    }
    CaretLog::note(QStringLiteral("read: accessibility has no selection (%1)")
                       .arg(string(field, ax::Role).value_or(QStringLiteral("?"))));
    return std::nullopt;
}

namespace {
// Asked per item: a backend may hide the data of such an entry behind its own filter.
bool isPasswordEntry(const platform::Pasteboard &pasteboard)
{
    const QString hint(platform::PasteboardType::PasswordManagerHint);
    // One deadline for all items together, not one for each.
    const QDeadlineTimer deadline(std::chrono::milliseconds(1000));
    const int count = pasteboard.itemCount(deadline);
    for (int i = 0; i < count; ++i) {
        // The types are checked first, so data is requested only from an item that carries the
        // hint.
        if (pasteboard.itemTypes(i, deadline).contains(hint)
            && pasteboard.itemData(i, hint, deadline).value_or(QByteArray()).trimmed() == "secret")
            return true;
    }
    return false;
}
} // namespace

QCoro::Task<std::optional<QString>> TextBridge::copySelection(double waitSeconds)
{
    const std::shared_ptr<const bool> alive = m_alive;
    // The snapshot and the count must both come before the key press. Otherwise the snapshot could
    // hold the copied text, or a quick Copy would already be in the count and go unnoticed.
    const PasteboardSnapshot snapshot(m_pasteboard);
    const qint64 noted = m_pasteboard.changeCount();
    // Registered before the key press and without a count: a Copy is meant to change the
    // clipboard, so an early restore has to happen despite the change.
    const std::shared_ptr<PendingRestore> pending = addPending(snapshot, std::nullopt);
    postShortcut(platform::KeyCode::C);

    const TimePoint deadline = now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(waitSeconds));
    // Waits in steps of copyPoll until the count moves or the time is up.
    while (m_pasteboard.changeCount() == noted && now() < deadline) {
        co_await m_sleep(copyPoll);
        if (!*alive)
            co_return std::nullopt;
    }

    // Checked afresh, because the loop may have ended by the deadline as well as by a change.
    if (m_pasteboard.changeCount() == noted) {
        takePending(pending); // nothing to undo
        CaretLog::note(QStringLiteral("read: %1 changed nothing in %2s").arg(PlatformTexts::localText(PlatformTexts::Id::copyKeystroke, false), formatSeconds(waitSeconds)));
        co_return std::nullopt;
    }
    if (!takePending(pending))
        co_return std::nullopt; // restored already, on the way out of the process

    std::optional<QString> result;
    if (isPasswordEntry(m_pasteboard)) {
        // A password manager's entry: never read, so it can never reach the AI service.
        CaretLog::note(QStringLiteral("read: copied, but marked secret"));
    } else {
        result = textFromPasteboard(m_pasteboard);
        if (!result) {
            QStringList quoted;
            for (const QString &type : m_pasteboard.types())
                quoted.append(QLatin1Char('"') + type + QLatin1Char('"'));
            CaretLog::note(QStringLiteral("read: copied, but no text in [%1]").arg(quoted.join(QStringLiteral(", "))));
        }
    }
    // Only after the text has been taken out, since restoring clears the pasteboard. This also
    // runs when the entry was secret or held no text.
    snapshot.restore(m_pasteboard);
    co_return result;
}

// Goes from the plainest form to the most laborious. A plain string wins even when it is empty;
// rich data that cannot be turned into text passes the turn to the next form.
std::optional<QString> TextBridge::textFromPasteboard(const platform::Pasteboard &pasteboard)
{
    if (std::optional<QString> plain = pasteboard.string(QString(platform::PasteboardType::PlainText)))
        return plain;
    if (std::optional<QByteArray> rtf = pasteboard.data(QString(platform::PasteboardType::Rtf))) {
        if (std::optional<QString> text = RichText::plainTextFromRtf(*rtf))
            return text;
    }
    if (std::optional<QByteArray> html = pasteboard.data(QString(platform::PasteboardType::Html))) {
        if (std::optional<QString> text = RichText::plainTextFromHtml(*html))
            return text;
    }
    return std::nullopt;
}

// Keeps a decimal point in whole numbers for the log: 1 becomes "1.0", 0.5 stays "0.5". Exponents
// and infinite values are left as they are.
QString TextBridge::formatSeconds(double seconds)
{
    QString s = QString::number(seconds, 'g', 15);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && std::isfinite(seconds))
        s += QStringLiteral(".0");
    return s;
}

void TextBridge::postShortcut(quint16 keyCode)
{
    m_keys.postKey(keyCode, platform::Modifier::Command);
}

// Asks each process only once. The pid is noted before the request and the outcome is not looked
// at, so a refusal is not retried until forgetApplication() removes the pid.
void TextBridge::exposeAccessibility(const platform::RunningApplication &application)
{
    {
        QMutexLocker lock(&m_stateMutex);
        if (m_exposedPIDs.contains(application.pid))
            return;
        m_exposedPIDs.insert(application.pid);
    }
    // Outside the lock, so a slow application does not hold up other users of the shared state.
    const ElementRef app = m_accessibility.application(application.pid);
    app->setAttributeValue(ax::ManualAccessibility, true);
}

// The system may give the number of an ended process to a new one, which exposeAccessibility()
// would skip if the pid stayed in the set.
void TextBridge::forgetApplication(qint64 pid)
{
    QMutexLocker lock(&m_stateMutex);
    m_exposedPIDs.remove(pid);
}

bool TextBridge::openAccessibilitySettings()
{
    return m_workspace.openAccessibilitySettings();
}

// Replacing ---------------------------------------------------------------------------------

QCoro::Task<TextBridge::ReplaceOutcome> TextBridge::replaceSelection(QString oldText, QString replacement)
{
    using Route = ReplaceOutcome::Route;
    using Failure = ReplaceOutcome::Failure;
    using Result = EditAttempt::Result;
    const std::shared_ptr<const bool> alive = m_alive;
    const EditAttempt edit = co_await startEdit(oldText, replacement);
    if (!*alive)
        co_return ReplaceOutcome{};
    CaretLog::note(QStringLiteral("replace: selection ") + edit.status);
    // Only `untouched` and `notOffered` go on to the paste. After `otherwise` the field has
    // changed or its state is unclear, and a paste could put the replacement in twice.
    switch (edit.result) {
    case Result::edited:
        CaretLog::note(QStringLiteral("replace: through editable text"));
        co_return ReplaceOutcome{Route::editableText, Failure::none};
    case Result::otherwise:
        CaretLog::note(QStringLiteral("replace: editable text changed otherwise, nothing pasted"));
        co_return ReplaceOutcome{Route::none, Failure::editedOtherwise};
    case Result::untouched:
        CaretLog::note(QStringLiteral("replace: editable text unchanged"));
        break;
    case Result::notOffered:
        break;
    }
    if (!m_keys.canPostKeys() || !m_pasteboard.isAvailable()) {
        CaretLog::note(m_keys.canPostKeys() ? QStringLiteral("replace: nothing replaced, the clipboard cannot be reached")
                                            : QStringLiteral("replace: nothing replaced, keys cannot be sent"));
        co_return ReplaceOutcome{Route::none, Failure::cannotEdit};
    }
    if (edit.result == Result::untouched) {
        // The toolkit may have dropped the selection while it refused the edit.
        const QString again = co_await startEnsureSelected(oldText);
        if (!*alive)
            co_return ReplaceOutcome{};
        CaretLog::note(QStringLiteral("replace: selection ") + again);
    }
    CaretLog::note(QStringLiteral("replace: through paste"));

    // Taken before the pasteboard is overwritten, as it is the only copy of the user's clipboard.
    const PasteboardSnapshot snapshot(m_pasteboard);
    m_pasteboard.replaceContentsForPaste(PasteboardSnapshot::pasteItem(replacement));
    // Noted after our own write, so the number stands for our content. If it is 7 here and 8 after
    // the wait, something else was copied meanwhile, and that must not be overwritten.
    const qint64 noted = m_pasteboard.changeCount();
    const std::shared_ptr<PendingRestore> pending = addPending(snapshot, noted);
    postShortcut(platform::KeyCode::V);

    // The key press only starts the paste. The application fetches the clipboard in its own time,
    // so the replacement has to stay there for a while.
    co_await m_sleep(restoreDelay);
    // Either way the clipboard has been seen to elsewhere. The outcome is still `paste`, which
    // says that the keys were sent, not that the text was seen to arrive.
    if (!*alive || !takePending(pending))
        co_return ReplaceOutcome{Route::paste, Failure::none};
    if (m_pasteboard.changeCount() == noted)
        snapshot.restore(m_pasteboard);
    co_return ReplaceOutcome{Route::paste, Failure::none};
}

QFuture<TextBridge::EditAttempt> TextBridge::startEdit(QString oldText, QString replacement)
{
    // The texts are captured by value because the job runs later on the worker thread.
    return onWorker<EditAttempt>([this, oldText, replacement] { return editSelection(oldText, replacement); });
}

TextBridge::EditAttempt TextBridge::editSelection(const QString &oldText, const QString &replacement)
{
    using Result = EditAttempt::Result;
    EditAttempt attempt;
    const ElementRef systemWide = m_accessibility.systemWide();
    systemWide->setMessagingTimeout(systemWideTimeout);
    const std::optional<ElementRef> focused = element(*systemWide, ax::FocusedUIElement);
    if (!focused) {
        attempt.status = QStringLiteral("unknown (no focused element)");
        return attempt;
    }
    platform::Element &field = **focused;
    std::optional<TextRange> chosen;
    attempt.status = selectOld(field, oldText, &chosen);
    // `chosen` can be empty even when the selection was kept, if the field gives no range. An
    // unanswered settable question counts as no.
    if (!chosen || field.isAttributeSettable(ax::SelectedText) != std::optional<bool>(true))
        return attempt;
    // The edit is checked against the whole text: without it, or with a selection that is
    // not the old text, there is nothing to tell a right edit from a wrong one.
    const std::optional<QString> before = string(field, ax::Value);
    if (!before || chosen->location < 0 || chosen->length < 0 || chosen->location + chosen->length > before->size()
        || normaliseLineEnds(before->mid(chosen->location, chosen->length)) != normaliseLineEnds(oldText))
        return attempt;
    // With "Hello world", range 6 and 5 and the replacement "there", this is "Hello there".
    const QString expected = before->left(chosen->location) + replacement + before->mid(chosen->location + chosen->length);

    // The reported success is only a hint. What counts is the text read back afterwards.
    const bool written = field.setAttributeValue(ax::SelectedText, replacement);
    const std::optional<QString> after = string(field, ax::Value);
    // Compared with `expected` first, so a replacement equal to the old text counts as edited. If
    // the text cannot be read back, a write reported as failed means untouched, but one reported
    // as done means otherwise, which prevents a paste on top of it.
    if (after == expected)
        attempt.result = Result::edited;
    else if (after == before || (!after && !written))
        attempt.result = Result::untouched;
    else
        attempt.result = Result::otherwise;
    return attempt;
}

QFuture<QString> TextBridge::startEnsureSelected(QString oldText)
{
    return onWorker<QString>([this, oldText] { return ensureSelected(oldText); });
}

QString TextBridge::normaliseLineEnds(QString text)
{
    // Pairs go first. The other way round, "\r\n" would turn into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Finds matches that do not overlap: "aa" in "aaaa" is found at 0 and 2.
QList<TextRange> TextBridge::occurrences(const QString &haystack, const QString &needle)
{
    QList<TextRange> found;
    // An empty needle would match without moving `from` on, and the loop would never end.
    if (needle.isEmpty())
        return found;
    qsizetype from = 0;
    while (from < haystack.size()) {
        const qsizetype at = haystack.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        found.append({at, needle.size()});
        from = at + needle.size();
    }
    return found;
}

std::optional<TextRange> TextBridge::nearest(const QList<TextRange> &candidates, qint64 target)
{
    std::optional<TextRange> best;
    for (const TextRange &r : candidates) {
        // Strictly nearer, so a tie goes to the earlier candidate: with 2 and 8 and the target 5,
        // the one at 2 is chosen.
        if (!best || std::llabs(r.location - target) < std::llabs(best->location - target))
            best = r;
    }
    return best;
}

// Asks for the focused element afresh, as the focus may have moved since the edit was tried.
QString TextBridge::ensureSelected(const QString &oldText)
{
    const ElementRef systemWide = m_accessibility.systemWide();
    systemWide->setMessagingTimeout(systemWideTimeout);
    const std::optional<ElementRef> focused = element(*systemWide, ax::FocusedUIElement);
    if (!focused)
        return QStringLiteral("unknown (no focused element)");
    return selectOld(**focused, oldText, nullptr);
}

// Makes the old text the selection if it is not already, and returns a phrase for the log.
// `chosenOut` may be null; it is filled only when the selection matched or the field accepted a
// new one.
QString TextBridge::selectOld(platform::Element &field, const QString &oldText, std::optional<TextRange> *chosenOut)
{
    if (const std::optional<QString> selected = string(field, ax::SelectedText)) {
        // Line ends are evened out because an application may report them differently from the
        // text that was read earlier.
        if (normaliseLineEnds(*selected) == normaliseLineEnds(oldText)) {
            if (chosenOut)
                *chosenOut = range(field, ax::SelectedTextRange);
            return QStringLiteral("kept");
        }
    }
    const std::optional<QString> value = string(field, ax::Value);
    if (!value)
        return QStringLiteral("unknown (no value)");

    // The search runs on the value as it is, since the ranges found have to fit the field's own
    // positions.
    const QList<TextRange> hits = occurrences(*value, oldText);
    if (hits.isEmpty())
        return QStringLiteral("lost, original not found");

    const std::optional<qint64> target = lastReadLocation();
    // Safe to dereference because `hits` is not empty. Without a remembered location the target is
    // 0, which picks the first occurrence.
    const TextRange chosen = *nearest(hits, target.value_or(0));
    if (!field.setAttributeValue(ax::SelectedTextRange, chosen))
        return QStringLiteral("unknown (can't select)");
    if (chosenOut)
        *chosenOut = chosen;
    return QStringLiteral("reselected (%1 found)").arg(hits.size());
}
