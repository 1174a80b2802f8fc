#include "atspiaccessibilityevents.h"

#include "atspiroles.h"
#include "atspithread.h"
#include "nativegeometry.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <unistd.h>

namespace platform::x11 {

namespace {

constexpr const char *selectionChanged = "object:text-selection-changed";
constexpr const char *focusChanged = "object:state-changed:focused";
// A window's parents end at the application; a bound keeps a broken tree from looping.
constexpr int maxDepth = 64;

QString takeString(gchar *text)
{
    if (!text)
        return {};
    QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

template<typename T>
void unref(T *object)
{
    if (object)
        g_object_unref(object);
}

// Whether the object's window stands where the toolkit says: a toolkit that does not know
// its window's place (GTK and Qt on Wayland) puts the window at the origin and reports
// everything in it relative to it. A window really at the origin is taken as unknown too:
// that costs a toolbar, never a wrong place.
bool windowPlaceKnown(AtspiAccessible *object)
{
    AtspiAccessible *window = object;
    g_object_ref(window);
    for (int depth = 0; depth < maxDepth; ++depth) {
        AtspiAccessible *parent = atspi_accessible_get_parent(window, nullptr);
        if (!parent)
            break;
        if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION) {
            g_object_unref(parent);
            break;
        }
        g_object_unref(window);
        window = parent;
    }
    bool known = false;
    if (AtspiComponent *component = atspi_accessible_get_component_iface(window)) {
        GError *error = nullptr;
        if (AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
            known = !error && rect->width > 0 && (rect->x != 0 || rect->y != 0);
            g_free(rect);
        }
        if (error)
            g_error_free(error);
        g_object_unref(component);
    }
    g_object_unref(window);
    return known;
}

void readSelection(AtspiAccessible *object, AccessibilityEvent &event)
{
    AtspiText *text = atspi_accessible_get_text_iface(object);
    if (!text)
        return;
    GError *error = nullptr;
    if (atspi_text_get_n_selections(text, &error) > 0 && !error) {
        if (AtspiRange *range = atspi_text_get_selection(text, 0, &error)) {
            const int start = std::min(range->start_offset, range->end_offset);
            const int end = std::max(range->start_offset, range->end_offset);
            g_free(range);
            if (!error && end > start) {
                event.text = takeString(atspi_text_get_text(text, start, end, &error));
                if (!error) {
                    if (AtspiRect *rect = atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, &error)) {
                        if (!error && rect->width >= 0 && rect->height > 0)
                            event.bounds = NativeGeometry::toLogical(QRectF(rect->x, rect->y, rect->width, rect->height));
                        g_free(rect);
                    }
                }
            }
        }
    }
    if (error)
        g_error_free(error);
    g_object_unref(text);
    if (event.bounds)
        event.screenPositionKnown = windowPlaceKnown(object);
}

// On the AtspiThread.
std::optional<AccessibilityEvent> describe(const AtspiEvent *raw)
{
    if (!raw->source || !raw->type)
        return std::nullopt;
    AccessibilityEvent event;
    if (g_str_has_prefix(raw->type, selectionChanged))
        event.type = AccessibilityEvent::Type::SelectionChanged;
    else if (g_str_has_prefix(raw->type, focusChanged) && raw->detail1 == 1)
        event.type = AccessibilityEvent::Type::FocusChanged;
    else
        return std::nullopt;
    AtspiAccessible *object = raw->source;
    GError *error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (pid == guint(getpid()))
        return std::nullopt;
    event.pid = pid;
    AtspiFacts facts;
    facts.role = atspi_accessible_get_role(object, nullptr);
    if (AtspiStateSet *states = atspi_accessible_get_state_set(object)) {
        facts.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
        facts.multiLine = atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
        g_object_unref(states);
    }
    event.role = takeString(atspi_accessible_get_role_name(object, nullptr));
    event.name = takeString(atspi_accessible_get_name(object, nullptr));
    event.editable = editsInPlace(facts);
    // A password field's text never leaves the backend, not even its selection.
    event.secure = isSecure(facts);
    if (event.type == AccessibilityEvent::Type::SelectionChanged && !event.secure)
        readSelection(object, event);
    return event;
}

} // namespace

struct AtspiAccessibilityEvents::Core {
    // Main thread.
    std::map<Handle, Handler> handlers;
    Handle next = 1;
    // AtspiThread.
    AtspiEventListener *listener = nullptr;

    void deliver(const AccessibilityEvent &event)
    {
        std::vector<Handler> due;
        for (const auto &[handle, handler] : handlers)
            due.push_back(handler);
        for (const Handler &handler : due)
            handler(event);
    }
};

namespace {

void onEvent(AtspiEvent *raw, void *data)
{
    const auto *weak = static_cast<std::weak_ptr<AtspiAccessibilityEvents::Core> *>(data);
    std::optional<AccessibilityEvent> event = weak->expired() ? std::nullopt : describe(raw);
    g_boxed_free(ATSPI_TYPE_EVENT, raw);
    QCoreApplication *app = QCoreApplication::instance();
    if (!event || !app)
        return;
    // Locked on the main thread only, so the core is never released here.
    QMetaObject::invokeMethod(
        app,
        [weak = *weak, event = std::move(*event)] {
            if (auto core = weak.lock())
                core->deliver(event);
        },
        Qt::QueuedConnection);
}

void forget(void *data)
{
    delete static_cast<std::weak_ptr<AtspiAccessibilityEvents::Core> *>(data);
}

} // namespace

AtspiAccessibilityEvents::AtspiAccessibilityEvents()
    : m_core(std::make_shared<Core>())
{
    NativeGeometry::follow();
}

AtspiAccessibilityEvents::~AtspiAccessibilityEvents()
{
    // Once this returns no callback runs, nor will one: whatever they queued finds no core.
    AtspiEventListener *listener = std::exchange(m_core->listener, nullptr);
    if (listener)
        AtspiThread::instance().run([listener] {
            atspi_event_listener_deregister(listener, selectionChanged, nullptr);
            atspi_event_listener_deregister(listener, focusChanged, nullptr);
            g_object_unref(listener);
        });
}

bool AtspiAccessibilityEvents::isAvailable() const
{
    return AtspiThread::instance().connected();
}

std::optional<AccessibilityEvents::Handle> AtspiAccessibilityEvents::add(Handler handler)
{
    if (!isAvailable())
        return std::nullopt;
    if (!m_core->listener) {
        // Listening starts with the first handler: a process that never asks is not told
        // of every selection on the desktop.
        std::weak_ptr<Core> weak = m_core;
        AtspiEventListener *listener = nullptr;
        AtspiThread::instance().run([&] {
            listener = atspi_event_listener_new(onEvent, new std::weak_ptr<Core>(weak), forget);
            GError *error = nullptr;
            const bool ok = atspi_event_listener_register(listener, selectionChanged, &error)
                            && atspi_event_listener_register(listener, focusChanged, &error);
            if (error) {
                qWarning("accessibility events: %s", error->message);
                g_error_free(error);
            }
            if (!ok) {
                atspi_event_listener_deregister(listener, selectionChanged, nullptr);
                g_object_unref(listener);
                listener = nullptr;
            }
        });
        if (!listener)
            return std::nullopt;
        m_core->listener = listener;
    }
    const Handle handle = m_core->next++;
    m_core->handlers.emplace(handle, std::move(handler));
    return handle;
}

void AtspiAccessibilityEvents::remove(Handle handle)
{
    m_core->handlers.erase(handle);
}

std::unique_ptr<AccessibilityEvents> createAtspiAccessibilityEvents()
{
    return std::make_unique<AtspiAccessibilityEvents>();
}

} // namespace platform::x11
