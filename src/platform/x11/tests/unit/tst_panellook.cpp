// What the tray icon's colour is judged by: the panel's tone from what a desktop says,
// and the XSETTINGS property as settings managers write it.

#include "platform/x11/x11panellook.h"
#include "platform/x11/x11xsettings.h"

#include <QColor>
#include <QtEndian>
#include <QtTest>

using platform::x11::PanelHints;
using platform::x11::PanelTone;
using platform::x11::XSettings;

namespace {

/// An `_XSETTINGS_SETTINGS` property in the given byte order.
class Property
{
public:
    // Writes the 12-byte start of the property: byte order, three bytes of padding, serial and the
    // number of settings. The count sits at offset 8 and stays 0 until counted() overwrites it.
    explicit Property(bool bigEndian) : m_big(bigEndian)
    {
        m_bytes.append(char(bigEndian ? 1 : 0));
        m_bytes.append(3, '\0');
        u32(7); // serial
        m_countAt = m_bytes.size();
        u32(0);
    }
    // The length written is that of the value itself, without its padding, so a reader has to
    // round it up to find the next setting.
    Property &string(const QByteArray &name, const QByteArray &value)
    {
        header(1, name);
        u32(quint32(value.size()));
        padded(value);
        return counted();
    }
    Property &integer(const QByteArray &name, qint32 value)
    {
        header(0, name);
        u32(quint32(value));
        return counted();
    }
    // Four 16-bit channels make 8 bytes, already a multiple of four, so no padding follows.
    Property &colour(const QByteArray &name, quint16 r, quint16 g, quint16 b, quint16 a)
    {
        header(2, name);
        for (quint16 v : {r, g, b, a})
            u16(v);
        return counted();
    }
    QByteArray bytes() const { return m_bytes; }

private:
    // The part shared by all setting types. For the 13 characters of "Net/ThemeName" it takes 4
    // bytes of type and length, 16 of padded name and 4 of serial, 24 in all.
    void header(quint8 type, const QByteArray &name)
    {
        m_bytes.append(char(type));
        m_bytes.append('\0');
        u16(quint16(name.size()));
        padded(name);
        u32(1); // last change serial
    }
    // Patches the count in place after each setting, so bytes() gives a complete property at any
    // point of the chain.
    Property &counted()
    {
        ++m_count;
        char c[4];
        m_big ? qToBigEndian<quint32>(m_count, c) : qToLittleEndian<quint32>(m_count, c);
        m_bytes.replace(m_countAt, 4, c, 4);
        return *this;
    }
    // Fills up to a multiple of four with zeros: 13 bytes get 3 more. The outer remainder keeps 8
    // bytes at 8, where 4 - 0 would add a needless 4.
    void padded(const QByteArray &b)
    {
        m_bytes.append(b);
        m_bytes.append((4 - b.size() % 4) % 4, '\0');
    }
    void u16(quint16 v)
    {
        char c[2];
        m_big ? qToBigEndian<quint16>(v, c) : qToLittleEndian<quint16>(v, c);
        m_bytes.append(c, 2);
    }
    void u32(quint32 v)
    {
        char c[4];
        m_big ? qToBigEndian<quint32>(v, c) : qToLittleEndian<quint32>(v, c);
        m_bytes.append(c, 4);
    }

    bool m_big;
    QByteArray m_bytes;
    // Offset of the settings count within m_bytes, fixed by the constructor.
    qsizetype m_countAt = 0;
    quint32 m_count = 0;
};

// Scheme is 0 for no preference, 1 for dark and 2 for light. The desktop flags keep their
// defaults, and rows that need one set it themselves.
PanelHints theme(const QString &name, int scheme = 0)
{
    PanelHints h;
    h.themeName = name;
    h.colorScheme = scheme;
    return h;
}

} // namespace

// Needed for these types to be test data columns. The declarations have to stand outside any
// namespace and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(PanelHints)
Q_DECLARE_METATYPE(PanelTone)

class TestPanelLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toneOfThePanel_data()
    {
        QTest::addColumn<PanelHints>("hints");
        QTest::addColumn<PanelTone>("tone");
        // Theme and scheme both say light here, so the dark result can come only from the shell
        // flag, which outranks them.
        PanelHints gnome = theme(QStringLiteral("Adwaita"), 2);
        gnome.gnomeShell = true;
        PanelHints xfceDarkMode = theme(QStringLiteral("Greybird"));
        xfceDarkMode.xfcePanelDark = true;
        QTest::newRow("GNOME's top bar, light theme and light scheme") << gnome << PanelTone::dark;
        QTest::newRow("Xfce's dark mode over a light theme") << xfceDarkMode << PanelTone::dark;
        QTest::newRow("Adwaita") << theme(QStringLiteral("Adwaita")) << PanelTone::light;
        QTest::newRow("Adwaita-dark") << theme(QStringLiteral("Adwaita-dark")) << PanelTone::dark;
        QTest::newRow("Arc-Dark") << theme(QStringLiteral("Arc-Dark")) << PanelTone::dark;
        // The name says dark and the scheme says light: the name wins.
        QTest::newRow("dark theme, no matter the scheme") << theme(QStringLiteral("Greybird-dark"), 2) << PanelTone::dark;
        // The name Breeze tells nothing of darkness, so in this row and the next the scheme alone
        // changes the result.
        QTest::newRow("Plasma's Breeze with a dark scheme") << theme(QStringLiteral("Breeze"), 1) << PanelTone::dark;
        QTest::newRow("Plasma's Breeze with a light scheme") << theme(QStringLiteral("Breeze"), 2) << PanelTone::light;
        QTest::newRow("only a dark scheme") << theme(QString(), 1) << PanelTone::dark;
        // Without name, flag or scheme the answer is unknown, while a plain name such as Adwaita
        // is enough for light even with scheme 0.
        QTest::newRow("nothing said") << theme(QString()) << PanelTone::unknown;
    }

    void toneOfThePanel()
    {
        QFETCH(PanelHints, hints);
        QFETCH(PanelTone, tone);
        QCOMPARE(platform::x11::panelTone(hints), tone);
    }

    void settingsInEitherByteOrder_data()
    {
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("little-endian") << false;
        QTest::newRow("big-endian") << true;
    }

    void settingsInEitherByteOrder()
    {
        QFETCH(bool, bigEndian);
        Property p(bigEndian);
        // 98304 is 0x00018000, which read in the wrong byte order would give 0x00800100, so a
        // mix-up shows. The names have 13, 7, 9 and 17 characters, which exercises the padding,
        // and the last value has no bytes at all.
        p.string("Net/ThemeName", "Adwaita-dark").integer("Xft/DPI", 98304).colour("Gtk/Color", 0xffff, 0x8080, 0, 0xffff).string("Net/IconThemeName", "");
        const QHash<QByteArray, QVariant> values = XSettings::parse(p.bytes());
        // The size proves that the empty icon theme was really parsed, as looking up a missing key
        // would give an empty string too.
        QCOMPARE(values.size(), 4);
        QCOMPARE(values.value("Net/ThemeName").toString(), QStringLiteral("Adwaita-dark"));
        QCOMPARE(values.value("Xft/DPI").toInt(), 98304);
        QCOMPARE(values.value("Gtk/Color").value<QColor>(), QColor::fromRgba64(0xffff, 0x8080, 0, 0xffff));
        QCOMPARE(values.value("Net/IconThemeName").toString(), QString());
    }

    void brokenPropertiesReadAsNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 48 bytes: 12 of start, 24 of setting header, 4 of value length, and the 7 characters of
        // the value padded to 8. The offsets below depend on this layout and on little-endian
        // order.
        const QByteArray good = Property(false).string("Net/ThemeName", "Adwaita").bytes();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown byte order") << (QByteArray(1, '\x05') + good.mid(1));
        // Leaves 42 bytes, so only two of the seven announced characters are there.
        QTest::newRow("cut in the value") << good.left(good.size() - 6);
        // Ends in the middle of the settings count, which takes up bytes 8 to 11.
        QTest::newRow("cut in the header") << good.left(10);
        QByteArray unknownType = good;
        // Byte 12 is the type of the first setting, right after the start of the property.
        unknownType[12] = '\x09';
        QTest::newRow("unknown type") << unknownType;
        // The length becomes 0x7fffffff, the largest positive 32-bit number, so rounding it up or
        // adding an offset in 32-bit signed arithmetic would overflow.
        QByteArray hugeLength = good;
        // The string's length field, after the header (12), name (16) and serial (4).
        hugeLength.replace(12 + 4 + 16 + 4, 4, "\xff\xff\xff\x7f", 4);
        QTest::newRow("length beyond the end") << hugeLength;
        QByteArray moreThanThere = good;
        // Byte 8 is the low byte of the little-endian count, which goes from 1 to 2.
        moreThanThere[8] = '\x02';
        QTest::newRow("more settings counted than there are") << moreThanThere;
    }

    void brokenPropertiesReadAsNothing()
    {
        QFETCH(QByteArray, bytes);
        // Broken input yields nothing at all, not the settings read up to the break: in the last
        // row the first setting is intact and still must not appear.
        QVERIFY(XSettings::parse(bytes).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPanelLook)
#include "tst_panellook.moc"
