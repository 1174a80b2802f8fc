#include "atspiaccessibility.h"

#include "atspiroles.h"
#include "atspithread.h"
#include "nativegeometry.h"
#include "platform/workspace.h"

#include <atspi/atspi.h>

#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <cmath>

namespace platform::x11 {

namespace {

// libatspi's own default; the readers set their own before their first request.
std::atomic<int> processTimeoutMs{800};

template<typename T>
struct GObjectDeleter {
    void operator()(T *p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct ErrorSink {
    GError *error = nullptr;
    ~ErrorSink()
    {
        if (error)
            g_error_free(error);
    }
    GError **operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

QString takeString(gchar *text)
{
    if (!text)
        return {};
    QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

// --- state owned by the AtspiThread ---------------------------------------------------

AtspiAccessible *trackedFocus = nullptr;
// The object that gained the focus last, kept when it loses it again. A keyboard grab (our
// own global shortcut's, a popup menu's) takes the focus from the active window without
// giving it to anything else: toolkits report the focus lost although the user's field is
// still the one they type into once the grab ends.
AtspiAccessible *lastFocused = nullptr;
AtspiEventListener *focusListener = nullptr;

void hold(AtspiAccessible *&slot, AtspiAccessible *object)
{
    if (object)
        g_object_ref(object);
    if (slot)
        g_object_unref(slot);
    slot = object;
}

void setTrackedFocus(AtspiAccessible *object)
{
    hold(trackedFocus, object);
    if (object)
        hold(lastFocused, object);
}

// Whether an application connection on the bus belongs to this process, by its bus name.
bool isOwnApplication(AtspiAccessible *object)
{
    static std::unordered_map<std::string, bool> known;
    AtspiApplication *app = object->parent.app;
    if (!app || !app->bus_name)
        return false;
    const auto found = known.find(app->bus_name);
    if (found != known.end())
        return found->second;
    ErrorSink error;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error.failed())
        return false; // asked again with the next event
    const bool own = pid == guint(getpid());
    // Names of applications that are gone are never asked for again; a bound keeps them few.
    if (known.size() > 256)
        known.clear();
    known.emplace(app->bus_name, own);
    return own;
}

// Every focus event makes libatspi create and keep an object for its source, and it lets
// go of one only when the application announces its removal. Qt does not announce the
// removal of deleted widgets, so each card, menu and toolbar we build would stay in that
// cache for good. Our own objects are of no use to us beyond the focus they mark: drop
// every one but those.
void forgetOwnObjects(AtspiApplication *app)
{
    if (!app || !app->hash)
        return;
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, app->hash);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        auto *object = static_cast<AtspiAccessible *>(value);
        if (object != trackedFocus && object != lastFocused && object != app->root)
            g_hash_table_iter_remove(&it);
    }
}

void onFocusEvent(AtspiEvent *event, void *)
{
    const bool legacyFocus = g_str_has_prefix(event->type, "focus:");
    if (event->source && (legacyFocus || event->detail1 == 1))
        setTrackedFocus(event->source);
    else if (event->source && event->source == trackedFocus)
        setTrackedFocus(nullptr);
    if (event->source && isOwnApplication(event->source))
        forgetOwnObjects(event->source->parent.app);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void startFocusTracking()
{
    if (focusListener || !AtspiThread::instance().connected())
        return;
    atspi_set_timeout(1000, 0);
    focusListener = atspi_event_listener_new(onFocusEvent, nullptr, nullptr);
    atspi_event_listener_register(focusListener, "object:state-changed:focused", nullptr);
    atspi_event_listener_register(focusListener, "focus:", nullptr);
}

// Switching the bus on (or the bus coming back) is when toolkits register anew: the
// registry is asked for our events again and the list of applications is read afresh, so
// nothing learnt while the bus was off or gone stands in the way.
void resubscribe()
{
    if (!AtspiThread::instance().connected())
        return;
    if (focusListener) {
        atspi_event_listener_deregister(focusListener, "object:state-changed:focused", nullptr);
        atspi_event_listener_deregister(focusListener, "focus:", nullptr);
        atspi_event_listener_register(focusListener, "object:state-changed:focused", nullptr);
        atspi_event_listener_register(focusListener, "focus:", nullptr);
    } else {
        startFocusTracking();
    }
    hold(trackedFocus, nullptr);
    hold(lastFocused, nullptr);
    if (AtspiAccessible *desktop = atspi_get_desktop(0)) {
        atspi_accessible_clear_cache(desktop);
        g_object_unref(desktop);
    }
}

// libatspi attaches the private connections it opens to applications (their peer-to-peer
// buses) to the default GLib context, which the GUI thread dispatches. A request this
// thread then blocks on can have its reply taken there and wait out its whole timeout.
// The setup hook in atspithread.cpp now sends them to our context as they are made; this
// move stays as the fallback should a libatspi bypass that hook. Switching the context
// away and back moves every application connection to ours; done at the start of each
// focus query, the first request of every read.
//
// libatspi's connection bookkeeping has no lock: the move must not overlap the GUI thread
// dispatching one of those connections (seen as a list walked forever). So the GUI thread
// is either blocked in AtspiThread::run() already, or it is parked for the moment of the
// move in a callback of its own context. When it cannot be parked in time (busy with
// something long), the move waits for the next read.
std::atomic<bool> guiDispatchesDefaultContext{true};

struct Park {
    std::mutex mutex;
    std::condition_variable changed;
    bool parked = false;
    bool released = false;
    bool abandoned = false;
};

gboolean parkGuiThread(gpointer data)
{
    Park &park = **static_cast<std::shared_ptr<Park> *>(data);
    std::unique_lock lock(park.mutex);
    if (park.abandoned)
        return G_SOURCE_REMOVE;
    park.parked = true;
    park.changed.notify_all();
    // Bounded, so a lost wake-up can never hang the interface.
    park.changed.wait_for(lock, std::chrono::seconds(2), [&] { return park.released; });
    return G_SOURCE_REMOVE;
}

template<typename Move>
bool withGuiThreadStill(Move move)
{
    if (AtspiThread::instance().guiThreadWaiting() || !guiDispatchesDefaultContext.load()) {
        move();
        return true;
    }
    auto park = std::make_shared<Park>();
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, parkGuiThread, new std::shared_ptr<Park>(park),
                          [](gpointer data) { delete static_cast<std::shared_ptr<Park> *>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);

    std::unique_lock lock(park->mutex);
    // The GUI thread may instead block in AtspiThread::run() meanwhile, which wakes nobody:
    // look again every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!park->parked && !AtspiThread::instance().guiThreadWaiting()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            park->abandoned = true;
            return false;
        }
        park->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (!park->parked)
        park->abandoned = true;
    move();
    park->released = true;
    park->changed.notify_all();
    return true;
}

void claimConnections()
{
    static GMainContext *const elsewhere = g_main_context_new();
    GMainContext *ours = g_main_context_get_thread_default();
    if (!ours || !AtspiThread::instance().connected())
        return;
    withGuiThreadStill([ours] {
        atspi_set_main_context(elsewhere);
        atspi_set_main_context(ours);
    });
}

// One accessibility request is one budget of the messaging timeout, however many AT-SPI
// calls it takes: each call gets what is left.
QDeadlineTimer budget;

void startBudget(int ms)
{
    budget = QDeadlineTimer(ms);
    atspi_set_timeout(ms, 0);
}

bool inBudget()
{
    const qint64 left = budget.remainingTime();
    if (left == 0)
        return false;
    atspi_set_timeout(left < 0 ? 60000 : int(std::clamp<qint64>(left, 1, 60000)), 0);
    return true;
}

// An object's states within what is left of the budget, or nullopt when its application
// gave no answer in that time: libatspi then hands back a defunct set, as for an object
// that is gone, although the application is only busy (drawing, starting, handling keys).
std::optional<GPtr<AtspiStateSet>> statesInBudget(AtspiAccessible *object)
{
    if (!inBudget())
        return std::nullopt;
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (budget.remainingTime() == 0)
        return std::nullopt;
    return states;
}

AtspiFacts factsOf(AtspiAccessible *object)
{
    AtspiFacts facts;
    facts.role = atspi_accessible_get_role(object, nullptr);
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (states) {
        facts.editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
        facts.multiLine = atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE);
    }
    if (facts.role == ATSPI_ROLE_ENTRY) {
        if (GHashTable *attributes = atspi_accessible_get_attributes(object, nullptr)) {
            const auto *type = static_cast<const char *>(g_hash_table_lookup(attributes, "text-input-type"));
            facts.search = type && g_strcmp0(type, "search") == 0;
            g_hash_table_unref(attributes);
        }
    }
    return facts;
}

qint64 pidOf(AtspiAccessible *object)
{
    return atspi_accessible_get_process_id(object, nullptr);
}

// Looks for the focused object below `root`: the Collection interface when the toolkit
// offers it (one request), else a bounded walk of the showing objects.
AtspiAccessible *searchFocused(AtspiAccessible *root)
{
    if (GPtr<AtspiCollection> collection{atspi_accessible_get_collection_iface(root)}; collection && inBudget()) {
        GPtr<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        GPtr<AtspiMatchRule> rule(atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                       ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                       nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        ErrorSink error;
        GArray *found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     1, TRUE, &error);
        if (found) {
            AtspiAccessible *result = nullptr;
            if (found->len > 0)
                result = g_array_index(found, AtspiAccessible *, 0);
            for (guint i = 0; i < found->len; ++i) {
                if (AtspiAccessible *a = g_array_index(found, AtspiAccessible *, i); a != result)
                    g_object_unref(a);
            }
            g_array_free(found, TRUE);
            if (result || !error.failed())
                return result;
        }
    }

    struct Frame {
        GPtr<AtspiAccessible> object;
        int depth;
    };
    std::vector<Frame> stack;
    stack.push_back({GPtr<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(root))), 0});
    int visited = 0;
    while (!stack.empty() && visited < 3000 && inBudget()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        ++visited;
        AtspiAccessible *object = frame.object.get();
        if (frame.depth > 0) {
            GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
            if (!states)
                continue;
            if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
                return frame.object.release();
            if (frame.depth > 1 && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
                continue;
        }
        if (frame.depth >= 40)
            continue;
        const int count = atspi_accessible_get_child_count(object, nullptr);
        for (int i = std::min(count, 500) - 1; i >= 0; --i) {
            if (AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, nullptr))
                stack.push_back({GPtr<AtspiAccessible>(child), frame.depth + 1});
        }
    }
    return nullptr;
}

// The focused object of the application with this pid (0: any application).
AtspiAccessible *focusedObject(qint64 pid, int timeoutMs)
{
    static const qint64 ownPid = ::getpid();
    if (!AtspiThread::instance().connected())
        return nullptr;
    // Our own tree answers from the GUI thread, which may be the very thread waiting for
    // this answer: Tavrin's own windows are never read through here.
    if (pid == ownPid)
        return nullptr;
    startFocusTracking();
    claimConnections();
    startBudget(timeoutMs);
    // Our own reference: the requests below dispatch focus events on this thread, which
    // may replace or clear the tracked object while we ask about it. The focus events are
    // what tells where the focus is; the state asked for confirms it. An application too
    // busy to answer within the budget has not lost its focus for that: the events stand.
    GPtr<AtspiAccessible> tracked{trackedFocus ? static_cast<AtspiAccessible *>(g_object_ref(trackedFocus)) : nullptr};
    std::optional<GPtr<AtspiStateSet>> trackedStates;
    if (tracked) {
        const qint64 trackedPid = pidOf(tracked.get());
        if (trackedPid != ownPid && (pid == 0 || trackedPid == pid)) {
            trackedStates = statesInBudget(tracked.get());
            if (!trackedStates || (*trackedStates && atspi_state_set_contains(trackedStates->get(), ATSPI_STATE_FOCUSED)))
                return tracked.release();
        }
    }

    // No object holds the focus now: during a keyboard grab the field the user works in is
    // still the one that had it last, as long as it is still there and belongs to the
    // frontmost application (a focus change inside it, another window of it, would have
    // come with an event of its own). Most often it is the tracked object just asked about,
    // whose answer stands; asked again, it could take the rest of the budget.
    if (GPtr<AtspiAccessible> last{lastFocused ? static_cast<AtspiAccessible *>(g_object_ref(lastFocused)) : nullptr};
        last && pid != 0 && pidOf(last.get()) == pid) {
        std::optional<GPtr<AtspiStateSet>> states;
        if (trackedStates && last.get() == tracked.get())
            states = std::move(trackedStates);
        else
            states = statesInBudget(last.get());
        const bool alive = !states
            || (*states && !atspi_state_set_contains(states->get(), ATSPI_STATE_DEFUNCT)
                && atspi_state_set_contains(states->get(), ATSPI_STATE_SHOWING));
        if (alive)
            return last.release();
    }
    AtspiAccessible *desktop = atspi_get_desktop(0);
    GPtr<AtspiAccessible> desktopRef(desktop);
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && inBudget(); ++i) {
        GPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop, i, nullptr));
        if (!app)
            continue;
        const qint64 appPid = pidOf(app.get());
        if ((pid != 0 && appPid != pid) || appPid == ownPid)
            continue;
        if (AtspiAccessible *found = searchFocused(app.get())) {
            setTrackedFocus(found);
            return found;
        }
    }
    // An application that is not on the accessibility bus has no focused object here,
    // whatever another application reported last: its selection is read through Copy.
    return nullptr;
}

bool hasSurrogates(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

// AT-SPI counts code points, but some toolkits (Qt 6.4) hand out UTF-16 offsets. They
// differ only outside the basic plane, and then the toolkit's own character count tells.
bool countsUtf16(AtspiText *text, const QString &whole)
{
    if (!hasSurrogates(whole))
        return false;
    const int count = atspi_text_get_character_count(text, nullptr);
    return count == whole.size();
}

// The toolkit's offset of a UTF-16 offset into `whole`, and back.
int toolkitOffset(bool utf16, const QString &whole, qint64 utf16Offset)
{
    return utf16 ? int(utf16Offset) : int(codePointOffset(whole, utf16Offset));
}

// --- elements ---------------------------------------------------------------------------

/// The toolkit's offsets for `range` (UTF-16) in the text's whole value; absent when the
/// range runs past the end or the time budget ran out on the way.
std::optional<std::pair<int, int>> toolkitRange(AtspiText *text, const TextRange &range)
{
    if (!inBudget())
        return std::nullopt;
    const QString whole = takeString(atspi_text_get_text(text, 0, -1, nullptr));
    if (range.location + range.length > whole.size() || !inBudget())
        return std::nullopt;
    const bool utf16 = countsUtf16(text, whole);
    return std::pair{toolkitOffset(utf16, whole, range.location), toolkitOffset(utf16, whole, range.location + range.length)};
}

constexpr int editBudgetMs = 2000;

// The current selection in the toolkit's offsets, else the caret as an empty one.
std::optional<std::pair<int, int>> selectionNow(AtspiText *text)
{
    ErrorSink error;
    if (atspi_text_get_n_selections(text, &error) > 0) {
        AtspiRange *range = inBudget() ? atspi_text_get_selection(text, 0, &error) : nullptr;
        if (!range)
            return std::nullopt;
        const int start = std::min(range->start_offset, range->end_offset);
        const int end = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (error.failed() || start < 0)
            return std::nullopt;
        return std::pair{start, end};
    }
    if (error.failed())
        return std::nullopt;
    const int caret = atspi_text_get_caret_offset(text, &error);
    if (error.failed() || caret < 0)
        return std::nullopt;
    return std::pair{caret, caret};
}

// InsertText's length counts UTF-8 bytes in ATK and the toolkits built on it; Qt cuts the
// string to that many UTF-16 units instead (more would pad it with NULs). The application
// names its toolkit; where it does not, UTF-16 units are sent first, which never overshoot.
enum class LengthUnit { bytes, utf16, unknown };

LengthUnit insertUnit(AtspiAccessible *object)
{
    QString toolkit;
    if (AtspiAccessible *app = atspi_accessible_get_application(object, nullptr)) {
        toolkit = takeString(atspi_accessible_get_toolkit_name(app, nullptr));
        g_object_unref(app);
    }
    if (toolkit.isEmpty())
        toolkit = takeString(atspi_accessible_get_toolkit_name(object, nullptr));
    if (toolkit.isEmpty())
        return LengthUnit::unknown;
    return toolkit.startsWith(QLatin1String("qt"), Qt::CaseInsensitive) ? LengthUnit::utf16 : LengthUnit::bytes;
}

QString wholeText(AtspiText *text, bool *ok)
{
    ErrorSink error;
    QString whole = takeString(atspi_text_get_text(text, 0, -1, &error));
    *ok = !error.failed();
    return whole;
}

// Inserts `inserted` at `position` (toolkit offset) between `head` and `tail` (UTF-16);
// the whole text afterwards. A toolkit of unknown counting that took fewer characters
// than sent gets them again counted in bytes.
QString insertBetween(AtspiAccessible *object, AtspiText *text, AtspiEditableText *editable, int position, const QString &inserted,
                      const QString &head, const QString &tail, bool *ok)
{
    const QByteArray utf8 = inserted.toUtf8();
    const LengthUnit unit = insertUnit(object);
    if (!utf8.isEmpty())
        atspi_editable_text_insert_text(editable, position, utf8.constData(), unit == LengthUnit::bytes ? int(utf8.size()) : int(inserted.size()),
                                        nullptr);
    QString after = wholeText(text, ok);
    if (*ok && unit == LengthUnit::unknown && utf8.size() != inserted.size() && after != head + inserted + tail && after.startsWith(head)
        && after.endsWith(tail) && after.size() < head.size() + inserted.size() + tail.size()) {
        const int insertedEnd = toolkitOffset(countsUtf16(text, after), after, after.size() - tail.size());
        if (insertedEnd > position)
            atspi_editable_text_delete_text(editable, position, insertedEnd, nullptr);
        atspi_editable_text_insert_text(editable, position, utf8.constData(), int(utf8.size()), nullptr);
        after = wholeText(text, ok);
    }
    return after;
}

// The editable text's selection (else nothing, at the caret) becomes `replacement`, read
// back to be sure; the caret ends after it. A toolkit that took the deletion but not the
// insertion as asked gets the old text back, so a failed edit loses nothing.
bool replaceSelectedTextNow(AtspiAccessible *object, const QString &replacement)
{
    const AtspiFacts facts = factsOf(object);
    if (isSecure(facts) || !editsInPlace(facts))
        return false;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!text || !editable || !inBudget())
        return false;
    bool read = false;
    const QString before = wholeText(text.get(), &read);
    const auto selection = read ? selectionNow(text.get()) : std::nullopt;
    if (!selection || !inBudget())
        return false;
    const auto [start, end] = *selection;
    const QString removed = takeString(atspi_text_get_text(text.get(), start, end, nullptr));
    // The selection in UTF-16 units of `before`, as the caller's ranges count.
    const bool utf16 = countsUtf16(text.get(), before);
    const qsizetype from = utf16 ? start : utf16Offset(before, start);
    const qsizetype to = utf16 ? end : utf16Offset(before, end);
    if (to > before.size() || before.mid(from, to - from) != removed)
        return false;
    const QString head = before.left(from), tail = before.mid(to);

    // A deletion that reports failure may still have been made (an answer too late): the
    // text read back tells, and the old text is put back below when it is gone.
    bool deleted = true;
    if (end > start) {
        ErrorSink error;
        deleted = atspi_editable_text_delete_text(editable.get(), start, end, &error) && !error.failed();
    }
    bool ok = false;
    const QString after = deleted ? insertBetween(object, text.get(), editable.get(), start, replacement, head, tail, &ok)
                                  : wholeText(text.get(), &ok);
    if (ok && after == head + replacement + tail) {
        const qsizetype caret = from + replacement.size();
        atspi_text_set_caret_offset(text.get(), toolkitOffset(countsUtf16(text.get(), after), after, caret), nullptr);
        return true;
    }
    // Whatever went in between the untouched ends gives way to the old text again.
    if (ok && after != before && after.size() >= head.size() + tail.size() && after.startsWith(head) && after.endsWith(tail)) {
        const int insertedEnd = toolkitOffset(countsUtf16(text.get(), after), after, after.size() - tail.size());
        if (insertedEnd > start)
            atspi_editable_text_delete_text(editable.get(), start, insertedEnd, nullptr);
        bool restored = false;
        insertBetween(object, text.get(), editable.get(), start, removed, head, tail, &restored);
    }
    return false;
}

class ObjectElement;
ElementRef wrap(AtspiAccessible *owned);

class ObjectElement final : public Element
{
public:
    explicit ObjectElement(AtspiAccessible *owned)
        : m_object(owned)
    {
    }
    ~ObjectElement() override
    {
        AtspiAccessible *object = m_object;
        AtspiThread::instance().post([object] { g_object_unref(object); });
    }

    std::optional<AXValue> attributeValue(QLatin1StringView attribute) const override
    {
        std::optional<AXValue> result;
        AtspiThread::instance().run([&] {
            startBudget(timeoutMs());
            result = attributeNow(attribute);
        });
        return result;
    }

    std::optional<AXValue> parameterizedAttributeValue(QLatin1StringView attribute, const AXValue &parameter) const override
    {
        const auto *range = std::get_if<TextRange>(&parameter);
        if (attribute != ax::BoundsForRange || !range || range->location < 0 || range->length < 0)
            return std::nullopt;
        std::optional<AXValue> result;
        AtspiThread::instance().run([&] {
            startBudget(timeoutMs());
            GPtr<AtspiText> text(atspi_accessible_get_text_iface(m_object));
            if (!text)
                return;
            const auto offsets = toolkitRange(text.get(), *range);
            if (!offsets)
                return;
            const auto [start, end] = *offsets;
            ErrorSink error;
            AtspiRect *rect = atspi_text_get_range_extents(text.get(), start, end, ATSPI_COORD_TYPE_SCREEN, &error);
            if (rect && !error.failed())
                result = NativeGeometry::toLogical(QRectF(rect->x, rect->y, rect->width, rect->height));
            if (rect)
                g_free(rect);
        });
        return result;
    }

    std::optional<bool> isAttributeSettable(QLatin1StringView attribute) const override
    {
        std::optional<bool> result;
        AtspiThread::instance().run([&] {
            startBudget(timeoutMs());
            if (attribute == ax::Value || attribute == ax::SelectedText) {
                GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(m_object));
                const AtspiFacts facts = factsOf(m_object);
                result = editable && editsInPlace(facts) && (attribute == ax::Value || !isSecure(facts));
            } else if (attribute == ax::SelectedTextRange) {
                GPtr<AtspiText> text(atspi_accessible_get_text_iface(m_object));
                result = bool(text);
            } else {
                result = false;
            }
        });
        return result;
    }

    bool setAttributeValue(QLatin1StringView attribute, const AXValue &value) override
    {
        if (attribute == ax::SelectedText) {
            const auto *replacement = std::get_if<QString>(&value);
            bool ok = false;
            if (replacement) {
                AtspiThread::instance().run([&] {
                    // An edit begun is finished or undone: it gets more than a read's budget.
                    startBudget(std::max(timeoutMs(), editBudgetMs));
                    ok = replaceSelectedTextNow(m_object, *replacement);
                });
            }
            return ok;
        }
        const auto *range = std::get_if<TextRange>(&value);
        if (attribute != ax::SelectedTextRange || !range || range->location < 0 || range->length < 0)
            return false;
        bool ok = false;
        AtspiThread::instance().run([&] {
            startBudget(timeoutMs());
            GPtr<AtspiText> text(atspi_accessible_get_text_iface(m_object));
            if (!text)
                return;
            const auto offsets = toolkitRange(text.get(), *range);
            if (!offsets)
                return;
            const auto [start, end] = *offsets;
            ErrorSink error;
            if (start == end) {
                ok = atspi_text_set_caret_offset(text.get(), start, &error) && !error.failed();
                return;
            }
            const int selections = atspi_text_get_n_selections(text.get(), nullptr);
            ok = selections > 0 ? atspi_text_set_selection(text.get(), 0, start, end, &error)
                                : atspi_text_add_selection(text.get(), start, end, &error);
            ok = ok && !error.failed();
        });
        return ok;
    }

    void setMessagingTimeout(float seconds) override { m_timeoutMs = toMs(seconds); }

    static int toMs(float seconds)
    {
        if (!std::isfinite(seconds) || seconds <= 0)
            return -1;
        return std::clamp(int(std::lround(seconds * 1000)), 1, 60000);
    }

private:
    int timeoutMs() const
    {
        const int own = m_timeoutMs.load();
        return own > 0 ? own : processTimeoutMs.load();
    }

    std::optional<AXValue> attributeNow(QLatin1StringView attribute) const
    {
        if (attribute == ax::Role || attribute == ax::Subrole) {
            ErrorSink error;
            atspi_accessible_get_role(m_object, &error);
            if (error.failed())
                return std::nullopt;
            const AXRoles roles = axRoles(factsOf(m_object));
            if (attribute == ax::Role)
                return roles.role;
            if (roles.subrole.isEmpty())
                return std::nullopt;
            return roles.subrole;
        }
        if (attribute == ax::Value || attribute == ax::SelectedText || attribute == ax::SelectedTextRange) {
            const AtspiFacts facts = factsOf(m_object);
            // A password field's text never leaves the backend.
            if (isSecure(facts) && attribute != ax::SelectedTextRange)
                return std::nullopt;
            GPtr<AtspiText> text(atspi_accessible_get_text_iface(m_object));
            if (!text || !inBudget())
                return std::nullopt;
            if (attribute == ax::Value) {
                ErrorSink error;
                QString value = takeString(atspi_text_get_text(text.get(), 0, -1, &error));
                if (error.failed())
                    return std::nullopt;
                return value;
            }
            ErrorSink error;
            int start = 0, end = 0;
            if (atspi_text_get_n_selections(text.get(), &error) > 0) {
                AtspiRange *range = inBudget() ? atspi_text_get_selection(text.get(), 0, &error) : nullptr;
                if (!range)
                    return std::nullopt;
                if (range) {
                    start = std::min(range->start_offset, range->end_offset);
                    end = std::max(range->start_offset, range->end_offset);
                    g_free(range);
                }
            } else if (!error.failed()) {
                start = end = atspi_text_get_caret_offset(text.get(), &error);
            }
            if (error.failed() || start < 0 || !inBudget())
                return std::nullopt;
            if (attribute == ax::SelectedText) {
                if (start == end)
                    return QString();
                ErrorSink textError;
                QString selected = takeString(atspi_text_get_text(text.get(), start, end, &textError));
                if (textError.failed())
                    return std::nullopt;
                return selected;
            }
            ErrorSink textError;
            const QString prefix = takeString(atspi_text_get_text(text.get(), 0, end, &textError));
            if (textError.failed())
                return std::nullopt;
            if (hasSurrogates(prefix) && inBudget()) {
                const QString whole = takeString(atspi_text_get_text(text.get(), 0, -1, nullptr));
                if (countsUtf16(text.get(), whole))
                    return TextRange{start, end - start};
            }
            const qsizetype location = utf16Offset(prefix, start);
            return TextRange{location, prefix.size() - location};
        }
        if (attribute == ax::Position || attribute == ax::Size) {
            GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(m_object));
            if (!component)
                return std::nullopt;
            ErrorSink error;
            AtspiRect *rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
            std::optional<AXValue> result;
            if (rect && !error.failed()) {
                const QRectF extents = NativeGeometry::toLogical(QRectF(rect->x, rect->y, rect->width, rect->height));
                if (attribute == ax::Position)
                    result = extents.topLeft();
                else
                    result = extents.size();
            }
            if (rect)
                g_free(rect);
            return result;
        }
        if (attribute == ax::Parent) {
            AtspiAccessible *parent = atspi_accessible_get_parent(m_object, nullptr);
            if (!parent)
                return std::nullopt;
            if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_DESKTOP_FRAME) {
                g_object_unref(parent);
                return std::nullopt;
            }
            return wrap(parent);
        }
        if (attribute == ax::EditableAncestor) {
            // AT-SPI marks every object inside an editable region editable itself.
            if (editsInPlace(factsOf(m_object)))
                return wrap(static_cast<AtspiAccessible *>(g_object_ref(m_object)));
            return std::nullopt;
        }
        return std::nullopt;
    }

    AtspiAccessible *m_object;
    std::atomic<int> m_timeoutMs{-1};
};

ElementRef wrap(AtspiAccessible *owned)
{
    return std::make_shared<ObjectElement>(owned);
}

/// The system-wide element (pid < 0) or an application's root element.
class RootElement final : public Element
{
public:
    RootElement(qint64 pid, const Workspace *workspace)
        : m_pid(pid)
        , m_workspace(workspace)
    {
    }

    std::optional<AXValue> attributeValue(QLatin1StringView attribute) const override
    {
        if (attribute == ax::Role)
            return m_pid < 0 ? QStringLiteral("AXSystemWide") : QStringLiteral("AXApplication");
        if (attribute != ax::FocusedUIElement)
            return std::nullopt;
        qint64 pid = m_pid;
        if (pid < 0) {
            const auto front = m_workspace ? m_workspace->frontmostApplication() : std::nullopt;
            pid = front ? front->pid : 0;
        }
        const int own = m_timeoutMs.load();
        const int timeout = own > 0 ? own : processTimeoutMs.load();
        AtspiAccessible *found = nullptr;
        AtspiThread::instance().run([&] { found = focusedObject(pid, timeout); });
        if (!found)
            return std::nullopt;
        return wrap(found);
    }

    std::optional<AXValue> parameterizedAttributeValue(QLatin1StringView, const AXValue &) const override { return std::nullopt; }
    std::optional<bool> isAttributeSettable(QLatin1StringView) const override { return false; }

    bool setAttributeValue(QLatin1StringView attribute, const AXValue &) override
    {
        // AT-SPI has no per-application switch: toolkits build their tree once the bus
        // says it is enabled, which requestTrust() does for the whole session.
        return false;
    }

    void setMessagingTimeout(float seconds) override
    {
        const int ms = ObjectElement::toMs(seconds);
        if (m_pid < 0) {
            if (ms > 0)
                processTimeoutMs = ms;
        } else {
            m_timeoutMs = ms;
        }
    }

private:
    qint64 m_pid;
    const Workspace *m_workspace;
    std::atomic<int> m_timeoutMs{-1};
};

} // namespace

AtspiAccessibility::AtspiAccessibility(const Workspace *workspace)
    : m_workspace(workspace)
    , m_systemWide(std::make_shared<RootElement>(-1, workspace))
    , m_status(std::make_unique<A11yStatus>())
{
    // AT-SPI speaks X's pixels; the rest of the application Qt's scaled coordinates.
    NativeGeometry::follow();
    // A Wayland client knows nothing of where its window is; an X client on Xwayland
    // does, but the window it reads from need not be one.
    m_positionsOnScreen = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland");
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    guiDispatchesDefaultContext = dispatcher && dispatcher->inherits("QEventDispatcherGlib");
    AtspiThread::instance().post([] { startFocusTracking(); });
    QObject::connect(m_status.get(), &A11yStatus::stateChanged, m_status.get(), [](A11yStatus::State state) {
        if (state == A11yStatus::State::enabled)
            AtspiThread::instance().post([] { resubscribe(); });
    });
}

AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::systemWide()
{
    return m_systemWide;
}

ElementRef AtspiAccessibility::application(qint64 pid)
{
    return std::make_shared<RootElement>(std::max<qint64>(pid, 0), m_workspace);
}

bool AtspiAccessibility::isProcessTrusted() const
{
    return m_status->state() == A11yStatus::State::enabled && AtspiThread::instance().connected();
}

bool AtspiAccessibility::requestTrust()
{
    m_status->enable();
    return isProcessTrusted();
}

bool AtspiAccessibility::hasService() const
{
    return m_status->state() != A11yStatus::State::noBus;
}

void AtspiAccessibility::watchTrust(QObject *context, std::function<void()> handler)
{
    QObject::connect(m_status.get(), &A11yStatus::stateChanged, context, std::move(handler));
}

} // namespace platform::x11
