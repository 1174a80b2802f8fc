/*
 * Runs FocusedField against fake accessibility elements and fixed screens, checking which caret
 * rectangle, selection state and diagnostic note come out. Most tests are pairs: a _data slot
 * lists rows, and the slot of the same name builds a FakeElement from a row, gives it to
 * FocusedField and compares. Rectangles go in with y growing downwards from the top of the primary
 * screen and are expected back in screen space with y growing upwards, so y becomes 1080 - y -
 * height. A null QVariant in a row means either "leave this attribute unset" or "expect no
 * result", depending on the column. Where notes are compared, a NoteLog has to be created before
 * the call under test, because its constructor clears the log and turns the notes on.
 */
#include "textfixture.h"

#include "platform/fake/fakeaccessibility.h"
#include "text/focusedfield.h"

#include <QtTest>

using platform::AXValue;
using platform::TextRange;
using platform::fake::FakeElement;
namespace ax = platform::ax;
using State = FocusedField::SelectionState;

// Lets the enum travel through QVariant, as the "state" column of selectionState_data needs; the
// macro has to stand outside every namespace.
Q_DECLARE_METATYPE(State)

namespace {

using BoundsTable = QHash<QString, QRectF>;

// The fake focus is registered under this process id and kApp carries the same one, so the two
// must stay equal for the lookup to find the element.
constexpr qint64 kPid = 77;
const platform::RunningApplication kApp{kPid, QStringLiteral("org.example.App"), 1};

/// A 1920×1080 primary screen and a 1280×1024 screen to its left, in screen space.
platform::FixedScreens twoScreens()
{
    // The two heights differ on purpose. Flipping uses the primary screen's full 1080, not its
    // 1050 or the left screen's 1024: a 20 high rectangle at y 100 lands at 1080 - 100 - 20 = 960
    // on both screens.
    return platform::FixedScreens({platform::ScreenInfo{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1050), 1, "primary"},
                                   platform::ScreenInfo{QRectF(-1280, 0, 1280, 1024), QRectF(-1280, 0, 1280, 1024), 1, "left"}});
}

/// Bounds for ranges from a table keyed "location,length"; unknown ranges fail.
void setBounds(FakeElement &e, BoundsTable table)
{
    // The table is captured by value because the element keeps the callback after this function
    // has returned.
    e.setParameterized(ax::BoundsForRange, [table](const AXValue &p) -> std::optional<AXValue> {
        const TextRange *r = std::get_if<TextRange>(&p);
        // A parameter that is not a text range fails the query instead of throwing, as std::get
        // would.
        if (!r)
            return std::nullopt;
        const QString key = QStringLiteral("%1,%2").arg(r->location).arg(r->length);
        if (!table.contains(key))
            return std::nullopt;
        return table.value(key);
    });
}

/// A selection reported only through text markers, with these bounds and this string.
void setMarkers(FakeElement &e, std::optional<QRectF> bounds, std::optional<AXValue> string = std::nullopt)
{
    // The marker has no readable content; the two queries below answer only when they get this
    // same marker back, so code that passes on something else sees a failure.
    const platform::OpaqueValue marker{std::make_shared<int>(1)};
    e.set(ax::SelectedTextMarkerRange, marker);
    // With no bounds given, this query fails while the string query can still answer, which is how
    // parentWalk uses it.
    e.setParameterized(ax::BoundsForTextMarkerRange, [bounds, marker](const AXValue &p) -> std::optional<AXValue> {
        if (p != AXValue(marker) || !bounds)
            return std::nullopt;
        return *bounds;
    });
    // An absent string makes the query fail. A string argument holding a number makes it succeed
    // with the wrong type, which is a different case for the caller.
    e.setParameterized(ax::StringForTextMarkerRange, [string, marker](const AXValue &p) -> std::optional<AXValue> {
        if (p != AXValue(marker))
            return std::nullopt;
        return string;
    });
}

// Turns a "location,length" cell into a range: "6,5" gives location 6, length 5. An empty cell
// means the element reports no range. Other input must contain a comma, since the second part is
// read without a check.
std::optional<TextRange> parseRange(const QString &s)
{
    if (s.isEmpty())
        return std::nullopt;
    const QStringList parts = s.split(QLatin1Char(','));
    return TextRange{parts.at(0).toLongLong(), parts.at(1).toLongLong()};
}

} // namespace

// Qt Test calls a slot once per row of its _data partner. The tests build their own elements, so
// rows do not depend on one another or on their order.
class TestFocusedField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Covers the flip, the widening of a zero-width caret to 1, the height limits (above 0 and
    // below 200) and the demand that the result lies on a screen.
    void convert_data()
    {
        QTest::addColumn<QRectF>("rect"); // accessibility coordinates
        QTest::addColumn<bool>("screens");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("flipped at the primary top") << QRectF(100, 100, 50, 20) << true << QVariant(QRectF(100, 960, 50, 20));
        QTest::newRow("zero-width caret becomes 1 wide") << QRectF(10, 0, 0, 18) << true << QVariant(QRectF(10, 1062, 1, 18));
        QTest::newRow("zero height") << QRectF(10, 10, 30, 0) << true << QVariant();
        QTest::newRow("negative height") << QRectF(10, 10, 30, -4) << true << QVariant();
        // This pair pins the limit from both sides: 199.5 passes, with y = 1080 - 10 - 199.5 =
        // 870.5, while exactly 200 is refused.
        QTest::newRow("199.5 high is kept") << QRectF(10, 10, 30, 199.5) << true << QVariant(QRectF(10, 870.5, 30, 199.5));
        QTest::newRow("200 high is refused") << QRectF(10, 10, 30, 200) << true << QVariant();
        QTest::newRow("on the screen to the left") << QRectF(-500, 100, 10, 20) << true << QVariant(QRectF(-500, 960, 10, 20));
        QTest::newRow("off every screen") << QRectF(5000, 100, 10, 20) << true << QVariant();
        // Flipped, this is y = 1080 - 1100 - 20 = -40, which lies under the left screen's lower
        // edge at 0.
        QTest::newRow("below the left screen's bottom") << QRectF(-500, 1100, 10, 20) << true << QVariant();
        QTest::newRow("no screens") << QRectF(100, 100, 50, 20) << false << QVariant();
    }

    void convert()
    {
        QFETCH(QRectF, rect);
        QFETCH(bool, screens);
        QFETCH(QVariant, expected);
        // A default FixedScreens has no screens at all, so there is no primary height to flip with
        // and convert() has to give nothing.
        const platform::FixedScreens s = screens ? twoScreens() : platform::FixedScreens();
        const std::optional<QRectF> got = FocusedField::convert(rect, s);
        // Presence is compared first; QCOMPARE leaves the slot on a mismatch, so a null
        // expectation is never read as a rectangle below.
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got)
            QCOMPARE(*got, expected.toRectF());
    }

    void caretRect_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<BoundsTable>("bounds");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("selection bounds") << "4,6" << BoundsTable{{"4,6", QRectF(40, 100, 60, 16)}}
                                          << QVariant(QRectF(40, 964, 60, 16));
        // A caret at 5 whose own rectangle is empty falls back to the character before it, range
        // "4,1". Its right edge, 40 + 8 = 48, becomes the caret's x, with width 1 and the
        // character's height.
        QTest::newRow("caret with an empty rectangle: after the previous character")
            << "5,0" << BoundsTable{{"5,0", QRectF(0, 0, 0, 0)}, {"4,1", QRectF(40, 100, 8, 16)}}
            << QVariant(QRectF(48, 964, 1, 16));
        QTest::newRow("caret without bounds: after the previous character")
            << "5,0" << BoundsTable{{"4,1", QRectF(40, 100, 8, 16)}} << QVariant(QRectF(48, 964, 1, 16));
        // Zero width alone must not trigger the fallback. The entry for "4,1" is deliberately
        // somewhere else: using it would give x 8 instead of 48.
        QTest::newRow("zero-width but tall caret is used as it is")
            << "5,0" << BoundsTable{{"5,0", QRectF(48, 100, 0, 16)}, {"4,1", QRectF(0, 0, 8, 16)}}
            << QVariant(QRectF(48, 964, 1, 16));
        // At location 0 there is no earlier character to fall back on, so an empty rectangle
        // leaves no result.
        QTest::newRow("caret at the start has no previous character")
            << "0,0" << BoundsTable{{"0,0", QRectF(0, 0, 0, 0)}} << QVariant();
        QTest::newRow("previous character has no bounds either") << "5,0" << BoundsTable{} << QVariant();
        // The 240 high rectangle breaks the height limit of convert(), and a selection with a
        // length has no previous-character fallback.
        QTest::newRow("multi-line selection too tall") << "0,300" << BoundsTable{{"0,300", QRectF(40, 100, 600, 240)}}
                                                       << QVariant();
    }

    void caretRect()
    {
        QFETCH(QString, range);
        QFETCH(BoundsTable, bounds);
        QFETCH(QVariant, expected);
        auto e = FakeElement::create();
        setBounds(*e, bounds);
        // The range is dereferenced unchecked, so rows of this test must not leave the range cell
        // empty.
        const std::optional<QRectF> got = FocusedField::caretRectFor(*e, *parseRange(range), twoScreens());
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got)
            QCOMPARE(*got, expected.toRectF());
    }

    // A text role is enough by itself, even when the value is reported as not settable or the
    // query fails. For other roles, a settable value or an editable ancestor decides.
    void isEditable_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QVariant>("valueSettable"); // null: the query fails
        QTest::addColumn<bool>("editableAncestor");
        QTest::addColumn<bool>("editable");

        QTest::newRow("text field") << "AXTextField" << QVariant() << false << true;
        QTest::newRow("text area") << "AXTextArea" << QVariant(false) << false << true;
        QTest::newRow("combo box") << "AXComboBox" << QVariant() << false << true;
        QTest::newRow("search field") << "AXSearchField" << QVariant() << false << true;
        QTest::newRow("settable value") << "AXGroup" << QVariant(true) << false << true;
        // Static text is the exception to the settable-value rule: it stays read-only here, yet
        // the next row shows that an editable ancestor still makes it editable.
        QTest::newRow("static text with settable value") << "AXStaticText" << QVariant(true) << false << false;
        QTest::newRow("editable ancestor") << "AXStaticText" << QVariant() << true << true;
        QTest::newRow("button") << "AXButton" << QVariant(false) << false << false;
    }

    void isEditable()
    {
        QFETCH(QString, role);
        QFETCH(QVariant, valueSettable);
        QFETCH(bool, editableAncestor);
        QFETCH(bool, editable);
        auto e = FakeElement::create();
        // Leaving the attribute alone makes the settable query fail, which is a different case
        // from an answer of false.
        if (!valueSettable.isNull())
            e->setSettable(ax::Value, valueSettable.toBool());
        if (editableAncestor)
            e->set(ax::EditableAncestor, FakeElement::create());
        QCOMPARE(FocusedField::isEditable(*e, role), editable);
    }

    // Rows follow the order of the decisions in current(): editable or not, enough text, bounds
    // through the range, then bounds through markers. The note column names the step that decided,
    // so a row fails if the right result comes from the wrong route.
    void current_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("subrole");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("range");
        QTest::addColumn<BoundsTable>("bounds");
        QTest::addColumn<QVariant>("markerBounds");
        QTest::addColumn<QVariant>("selectedText");
        QTest::addColumn<QVariant>("caret");
        QTest::addColumn<bool>("hasSelection");
        QTest::addColumn<QString>("note");

        const QVariant none;
        QTest::newRow("selection through the range") << "AXTextField" << "" << QVariant("Hello world") << "6,5"
                                                     << BoundsTable{{"6,5", QRectF(60, 100, 40, 16)}} << none << none
                                                     << QVariant(QRectF(60, 964, 40, 16)) << true
                                                     << "ok range: AXTextField, selected true";
        QTest::newRow("caret through the previous character")
            << "AXTextArea" << "" << QVariant("Hello world") << "5,0" << BoundsTable{{"4,1", QRectF(40, 100, 8, 16)}} << none << none
            << QVariant(QRectF(48, 964, 1, 16)) << false << "ok range: AXTextArea, selected false";
        // The value is long enough and the range has good bounds, so the subrole is the one thing
        // that can refuse this field. The note carries the role and none of the text.
        QTest::newRow("password field") << "AXTextField" << "AXSecureTextField" << QVariant("secret!!") << "0,3"
                                        << BoundsTable{{"0,3", QRectF(60, 100, 40, 16)}} << none << none << none << false
                                        << "not editable: AXTextField";
        QTest::newRow("not editable") << "AXButton" << "" << QVariant("OK button") << "" << BoundsTable{} << none << none << none << false
                                      << "not editable: AXButton";
        QTest::newRow("empty field") << "AXTextField" << "" << QVariant("") << "0,0" << BoundsTable{} << none << none << none << false
                                     << "too short: AXTextField";
        QTest::newRow("one character") << "AXTextField" << "" << QVariant("a") << "1,0" << BoundsTable{} << none << none << none << false
                                       << "too short: AXTextField";
        // The emoji is two code points and four UTF-16 units but one visible character, and the
        // spaces around it do not count. Measuring QString::size() would let this field through.
        QTest::newRow("one emoji with spaces") << "AXTextField" << "" << QVariant(QString::fromUtf8("  \U0001F44D\U0001F3FD "))
                                               << "1,0" << BoundsTable{} << none << none << none << false << "too short: AXTextField";
        // Two characters are the smallest text accepted. The caret at 2 has no bounds of its own,
        // so "1,1" supplies x = 8 + 8 = 16.
        QTest::newRow("two characters pass") << "AXTextField" << "" << QVariant("ab") << "2,0"
                                             << BoundsTable{{"1,1", QRectF(8, 100, 8, 16)}} << none << none
                                             << QVariant(QRectF(16, 964, 1, 16)) << false << "ok range: AXTextField, selected false";
        QTest::newRow("caret at start, no markers") << "AXTextArea" << "" << QVariant("Hello") << "0,0" << BoundsTable{} << none << none
                                                    << none << false << "no caret: AXTextArea, value present";
        // The range answers with a 240 high rectangle, which is refused, so the marker bounds are
        // used: y = 1080 - 100 - 18 = 962. The value is missing here, and a missing value does not
        // count as too short.
        QTest::newRow("tall selection, markers decide")
            << "AXTextArea" << "" << none << "0,300" << BoundsTable{{"0,300", QRectF(40, 100, 600, 240)}}
            << QVariant(QRectF(40, 100, 600, 18)) << none << QVariant(QRectF(40, 962, 600, 18)) << true
            << "ok markers: AXTextArea, selected true";
        // The rectangle is 2 wide, which by itself would look like a caret; the non-empty selected
        // text makes it a selection. The next row has no selected text, and its 3 wide rectangle
        // is taken as a caret.
        QTest::newRow("markers with selected text") << "AXTextArea" << "" << QVariant("Some text") << "" << BoundsTable{}
                                                    << QVariant(QRectF(40, 100, 2, 18)) << QVariant("So")
                                                    << QVariant(QRectF(40, 962, 2, 18)) << true
                                                    << "ok markers: AXTextArea, selected true";
        QTest::newRow("narrow marker rectangle is a caret") << "AXTextArea" << "" << QVariant("Some text") << "" << BoundsTable{}
                                                           << QVariant(QRectF(40, 100, 3, 18)) << none
                                                           << QVariant(QRectF(40, 962, 3, 18)) << false
                                                           << "ok markers: AXTextArea, selected false";
        // The note tells a value that could not be read ("value missing") from one that was read
        // without a caret being found ("value present").
        QTest::newRow("no range and no markers, no value") << "AXTextField" << "" << none << "" << BoundsTable{} << none << none << none
                                                          << false << "no caret: AXTextField, value missing";
    }

    void current()
    {
        QFETCH(QString, role);
        QFETCH(QString, subrole);
        QFETCH(QVariant, value);
        QFETCH(QString, range);
        QFETCH(BoundsTable, bounds);
        QFETCH(QVariant, markerBounds);
        QFETCH(QVariant, selectedText);
        QFETCH(QVariant, caret);
        QFETCH(bool, hasSelection);
        QFETCH(QString, note);

        // Created before the call so that the log holds just what this row writes; its destructor
        // resets CaretLog again, also when a comparison leaves the slot early.
        NoteLog log;
        platform::fake::FakeAccessibility accessibility;
        auto e = FakeElement::create();
        e->setRole(role);
        if (!subrole.isEmpty())
            e->setSubrole(subrole);
        // An empty string is not null, so the "empty field" row does set a value, while a null
        // cell leaves the attribute unset.
        if (!value.isNull())
            e->setValue(value.toString());
        if (auto r = parseRange(range))
            e->setSelectedRange(*r);
        setBounds(*e, bounds);
        if (!markerBounds.isNull())
            setMarkers(*e, markerBounds.toRectF());
        if (!selectedText.isNull())
            e->setSelectedText(selectedText.toString());
        accessibility.setFocused(e, kPid);

        const std::optional<FocusedField> field = FocusedField::current(accessibility, twoScreens(), kApp);
        QCOMPARE(field.has_value(), !caret.isNull());
        if (field) {
            QCOMPARE(field->caretRect, caret.toRectF());
            QCOMPARE(field->hasSelection, hasSelection);
            QCOMPARE(field->element, platform::ElementRef(e));
        }
        // The whole list is compared, so exactly one note per call is required, for refusals as
        // well as for successes.
        QCOMPARE(log.notes(), QStringList{note});
        // Checked for refused rows too: current() has to set this timeout on the application
        // element whatever the outcome.
        QCOMPARE(accessibility.applicationElement(kPid)->messagingTimeout(), std::optional<float>(0.15f));
    }

    // Without a focused element, focusIsEditable() gives an empty optional and not false, so
    // callers can tell "nothing to ask" from "read-only".
    void currentWithoutFocus()
    {
        NoteLog log;
        platform::fake::FakeAccessibility accessibility;
        QCOMPARE(FocusedField::current(accessibility, twoScreens(), kApp).has_value(), false);
        QCOMPARE(log.notes(), QStringList{"no focused element"});
        QCOMPARE(FocusedField::focusIsEditable(accessibility, kApp), std::nullopt);
    }

    void signature()
    {
        NoteLog log;
        platform::fake::FakeAccessibility accessibility;
        auto e = FakeElement::create();
        e->setRole(QStringLiteral("AXTextField"));
        e->setValue(QStringLiteral("Hello world"));
        e->setSelectedRange({12, 0});
        // Both caret positions used below get bounds through their previous character: 12 through
        // "11,1" and 5 through "4,1". The results of current() are dereferenced unchecked, so
        // removing an entry would break the test itself.
        setBounds(*e, {{"11,1", QRectF(80, 100, 8, 16)}, {"4,1", QRectF(40, 100, 8, 16)}});
        accessibility.setFocused(e, kPid);
        const platform::FixedScreens screens = twoScreens();

        const QString first = FocusedField::current(accessibility, screens, kApp)->signature;
        // The signature ends with the location and length of the selection.
        QVERIFY(first.endsWith(QStringLiteral("|12|0")));
        QCOMPARE(FocusedField::current(accessibility, screens, kApp)->signature, first);
        e->setSelectedRange({5, 0});
        QVERIFY(FocusedField::current(accessibility, screens, kApp)->signature != first);
        e->setSelectedRange({12, 0});
        // Same length and same caret as at first, with a single letter in another case, so the
        // signature must depend on the content and not just on the length.
        e->setValue(QStringLiteral("Hello World"));
        QVERIFY(FocusedField::current(accessibility, screens, kApp)->signature != first);
    }

    void selectionState_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("subrole");
        QTest::addColumn<QVariant>("frame"); // accessibility coordinates
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QVariant>("selectedText");
        QTest::addColumn<bool>("reading");
        QTest::addColumn<State>("state");

        // The field covers x 100..300 and, in screen space, y 880..980.
        const QVariant frame(QRectF(100, 100, 200, 100));
        // The points are in screen space already, unlike the frame, which is flipped before the
        // comparison.
        const QList<QPointF> inside{{150, 900}};
        QTest::newRow("selection inside") << "AXTextArea" << "" << frame << inside << "2,3" << QVariant() << false << State::selected;
        QTest::newRow("caret inside") << "AXTextArea" << "" << frame << inside << "2,0" << QVariant() << false << State::empty;
        // The rows around the frame bracket its tolerance: 3 points outside still counts as
        // inside, 5 points outside does not. They also try the upper and lower edges, where a
        // missing flip would show.
        QTest::newRow("3 points left of the field") << "AXTextArea" << "" << frame << QList<QPointF>{{97, 900}} << "2,3"
                                                    << QVariant() << false << State::selected;
        QTest::newRow("3 points above the field") << "AXTextArea" << "" << frame << QList<QPointF>{{150, 983}} << "2,3"
                                                  << QVariant() << false << State::selected;
        QTest::newRow("5 points left of the field") << "AXTextArea" << "" << frame << QList<QPointF>{{95, 900}} << "2,3"
                                                    << QVariant() << false << State::elsewhere;
        QTest::newRow("5 points below the field") << "AXTextArea" << "" << frame << QList<QPointF>{{150, 875}} << "2,3"
                                                  << QVariant() << false << State::elsewhere;
        // One point within the frame is enough; (0, 0) is outside, (299, 979) is inside.
        QTest::newRow("one of two points inside") << "AXTextArea" << "" << frame << QList<QPointF>{{0, 0}, {299, 979}} << "2,3"
                                                  << QVariant() << false << State::selected;
        // With a frame but no points the answer is elsewhere. hasReadingSelection() treats an
        // empty list the other way round and skips the frame test.
        QTest::newRow("no points, with a frame") << "AXTextArea" << "" << frame << QList<QPointF>{} << "2,3" << QVariant()
                                                 << false << State::elsewhere;
        QTest::newRow("no frame: the test is skipped") << "AXTextArea" << "" << QVariant() << QList<QPointF>{{5000, 5000}}
                                                       << "2,3" << QVariant() << false << State::selected;
        QTest::newRow("no range, selected text") << "AXTextField" << "" << frame << inside << "" << QVariant("abc") << false
                                                 << State::selected;
        // Empty selected text does not prove that there is a caret, so the state is unknown;
        // State::empty comes from a range of length 0, as in "caret inside".
        QTest::newRow("no range, empty selected text") << "AXTextField" << "" << frame << inside << "" << QVariant("")
                                                       << false << State::unknown;
        QTest::newRow("no range, no selected text") << "AXTextField" << "" << frame << inside << "" << QVariant() << false
                                                    << State::unknown;
        // Reading is asked for here, yet a password field is still refused and must not fall
        // through to the read-only path.
        QTest::newRow("password field") << "AXTextField" << "AXSecureTextField" << frame << inside << "2,3" << QVariant()
                                        << true << State::notEditable;
        QTest::newRow("read-only, not asked for") << "AXStaticText" << "" << frame << inside << "" << QVariant("words")
                                                  << false << State::notEditable;
        QTest::newRow("read-only selection near the mouse") << "AXStaticText" << "" << frame << inside << ""
                                                            << QVariant("words") << true << State::reading;
        // The text is found, but the point (900, 100) lies outside the frame, so the selection
        // does not count as being read.
        QTest::newRow("read-only selection far from the mouse") << "AXStaticText" << "" << frame
                                                                << QList<QPointF>{{900, 100}} << "" << QVariant("words")
                                                                << true << State::notEditable;
        // A selection of nothing but white space is no reading selection, although the element
        // does report text.
        QTest::newRow("read-only, blank selection") << "AXStaticText" << "" << frame << inside << "" << QVariant(" \n ")
                                                    << true << State::notEditable;
    }

    void selectionState()
    {
        QFETCH(QString, role);
        QFETCH(QString, subrole);
        QFETCH(QVariant, frame);
        QFETCH(QList<QPointF>, points);
        QFETCH(QString, range);
        QFETCH(QVariant, selectedText);
        QFETCH(bool, reading);
        QFETCH(State, state);

        NoteLog log;
        platform::fake::FakeAccessibility accessibility;
        auto e = FakeElement::create();
        e->setRole(role);
        if (!subrole.isEmpty())
            e->setSubrole(subrole);
        if (!frame.isNull())
            e->setFrame(frame.toRectF());
        if (auto r = parseRange(range))
            e->setSelectedRange(*r);
        if (!selectedText.isNull())
            e->setSelectedText(selectedText.toString());
        accessibility.setFocused(e, kPid);

        QCOMPARE(FocusedField::selectionState(accessibility, twoScreens(), kApp, points, reading), state);
        // The read-only note is written as soon as that path is taken, so it is expected even when
        // the result is notEditable, as for the far and blank rows. Editable fields, password
        // fields and calls without reading write nothing.
        const bool readOnlyAsked = reading && subrole.isEmpty() && role == QLatin1String("AXStaticText");
        QCOMPARE(log.notes(), readOnlyAsked ? QStringList{"read-only: " + role} : QStringList{});
    }

    void selectionStateWithoutFocus()
    {
        platform::fake::FakeAccessibility accessibility;
        // Asking for reading with a point given does not help when nothing has the focus: the
        // state is notEditable, not unknown.
        QCOMPARE(FocusedField::selectionState(accessibility, twoScreens(), kApp, {{1, 1}}, true), State::notEditable);
    }

    // The search starts at the focused element and covers at most six elements, so index 5 is the
    // last that can be found and index 6 is out of reach.
    void parentWalk_data()
    {
        QTest::addColumn<int>("depth");           // 0-based element of the chain that holds the selection; -1 none
        QTest::addColumn<bool>("throughMarkers"); // the selection is a text-marker string
        QTest::addColumn<QVariant>("markerString"); // what the marker string query answers
        QTest::addColumn<bool>("found");

        QTest::newRow("focused element itself") << 0 << false << QVariant() << true;
        QTest::newRow("page element two levels up") << 2 << false << QVariant() << true;
        QTest::newRow("sixth element") << 5 << false << QVariant() << true;
        QTest::newRow("seventh element is too far") << 6 << false << QVariant() << false;
        QTest::newRow("no selection anywhere") << -1 << false << QVariant() << false;
        QTest::newRow("markers two levels up") << 2 << true << QVariant("marked words") << true;
        QTest::newRow("marker answer not text stops the walk") << 1 << true << QVariant(42) << false;
    }

    void parentWalk()
    {
        QFETCH(int, depth);
        QFETCH(bool, throughMarkers);
        QFETCH(QVariant, markerString);
        QFETCH(bool, found);

        QList<std::shared_ptr<FakeElement>> chain;
        // Eight elements leave a parent above even the seventh, so the walk ends because of its
        // own limit and not because the chain runs out.
        for (int i = 0; i < 8; ++i) {
            chain.append(FakeElement::create());
            chain.last()->setRole(QStringLiteral("AXGroup"));
            if (i > 0)
                chain.at(i - 1)->setParent(chain.last());
        }
        if (depth >= 0) {
            if (!throughMarkers) {
                chain.at(depth)->setSelectedText(QStringLiteral("selected words"));
            } else {
                // 42 is passed on as a double: the marker query succeeds but its answer is not
                // text. That has to end the walk, unlike an element that has no selection at all.
                const std::optional<AXValue> answer = markerString.typeId() == QMetaType::QString
                    ? std::optional<AXValue>(markerString.toString())
                    : std::optional<AXValue>(double(markerString.toInt()));
                // The bounds are left out, so the string alone must be enough to find the
                // selection.
                setMarkers(*chain.at(depth), std::nullopt, answer);
                // A text further up must not be reached once the walk stopped.
                chain.at(depth + 1)->setSelectedText(QStringLiteral("beyond"));
            }
        }
        QCOMPARE(FocusedField::hasReadingSelection(chain.first(), {}, twoScreens()), found);
        // No call may reach the element above the one with the text; for depth 6 this shows that
        // the walk gave up before the eighth element. Marker rows check the stop through "beyond"
        // instead.
        if (depth >= 0 && depth + 1 < chain.size() && !throughMarkers)
            QCOMPARE(chain.at(depth + 1)->callCount(), 0);
    }

    void parentWalkChecksTheFrameWhereTheTextWasFound()
    {
        auto child = FakeElement::create();
        auto page = FakeElement::create();
        child->setParent(page);
        // In screen space this frame covers x 0..10 and y 1070..1080, far from the points below,
        // so testing them against the focused child would fail the first check.
        child->setFrame(QRectF(0, 0, 10, 10));
        page->setSelectedText(QStringLiteral("page text"));
        page->setFrame(QRectF(100, 100, 200, 100)); // screen space x 100..300, y 880..980
        const platform::FixedScreens screens = twoScreens();
        // The point is 3 above the page's upper edge at 980 and within the tolerance; in the next
        // check 305 is 5 beyond the right edge at 300. An empty list accepts the selection without
        // looking at a frame.
        QVERIFY(FocusedField::hasReadingSelection(child, {{297, 983}}, screens));
        QVERIFY(!FocusedField::hasReadingSelection(child, {{305, 900}}, screens));
        QVERIFY(FocusedField::hasReadingSelection(child, {}, screens));
    }

    void focusIsEditableIgnoresTheSubrole()
    {
        platform::fake::FakeAccessibility accessibility;
        auto e = FakeElement::create();
        e->setRole(QStringLiteral("AXTextField"));
        e->setSubrole(QStringLiteral("AXSecureTextField"));
        accessibility.setFocused(e, kPid);
        // A password field counts as editable here, although current() and selectionState() refuse
        // it. Callers must not take true to mean that the text may be read.
        QCOMPARE(FocusedField::focusIsEditable(accessibility, kApp), std::optional<bool>(true));
        // The same focused element is changed in place, so the second answer also shows that the
        // role is read again on each call.
        e->setRole(QStringLiteral("AXStaticText"));
        QCOMPARE(FocusedField::focusIsEditable(accessibility, kApp), std::optional<bool>(false));
    }
};

// Supplies main(). The .moc include that follows has to stay, because the class with Q_OBJECT is
// defined in this source file and its meta-object code would otherwise be missing at link time.
QTEST_MAIN(TestFocusedField)
#include "tst_focusedfield.moc"
