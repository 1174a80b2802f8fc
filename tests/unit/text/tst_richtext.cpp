/*
 * Checks the conversion of RTF and HTML bytes to plain text, one table row per rule. Each test
 * function runs once for every row of its `_data` partner, which supplies the input bytes and a
 * QVariant; a null QVariant means that the converter must return no value at all. Both tests
 * compare whether a value came back before they look at the text.
 */
#include "text/richtext.h"

#include <QtTest>

class TestRichText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rtf_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QVariant>("text");

        QTest::newRow("plain") << QByteArray("{\\rtf1 Hello world}") << QVariant("Hello world");
        QTest::newRow("paragraphs and tabs") << QByteArray("{\\rtf1 one\\par two\\tab three\\line four}")
                                             << QVariant("one\ntwo\tthree\nfour");
        // Two spaces follow \b: the first ends the control word and the second is text, so the
        // result opens with a space.
        QTest::newRow("control word eats one space only") << QByteArray("{\\rtf1\\b  bold\\b0 plain}") << QVariant(" boldplain");
        QTest::newRow("source line breaks are not text") << QByteArray("{\\rtf1 Hel\r\nlo}") << QVariant("Hello");
        QTest::newRow("tables of fonts, colours and styles skipped")
            << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1 Times;}}{\\colortbl;\\red255\\green0\\blue0;}"
                          "{\\stylesheet{\\s0 Normal;}}\\f0\\cf1 Text}")
            << QVariant("Text");
        QTest::newRow("starred destination skipped") << QByteArray("{\\rtf1 {\\*\\generator Writer;}{\\*\\unknown x}visible}")
                                                     << QVariant("visible");
        QTest::newRow("unicode with fallback") << QByteArray("{\\rtf1 caf\\u233?s}") << QVariant(QString::fromUtf8("cafés"));
        // The parameter is a signed 16-bit number: -3913 + 65536 = 61623, which is 0xF0B7.
        QTest::newRow("unicode, negative") << QByteArray("{\\rtf1 \\u-3913?}") << QVariant(QString(QChar(0xF0B7)));
        // -10179 and -8704 wrap to 0xD83D and 0xDE00, two halves that must join into one
        // character. The ? after each is its fallback and is dropped.
        QTest::newRow("surrogate pair") << QByteArray("{\\rtf1 \\u-10179?\\u-8704?!}")
                                        << QVariant(QString::fromUtf8("\U0001F600!"));
        QTest::newRow("uc2 skips two fallbacks") << QByteArray("{\\rtf1\\uc2 \\u20320\\'c4\\'e3\\u22909\\'ba\\'c3}")
                                                 << QVariant(QString::fromUtf8("你好"));
        QTest::newRow("uc0 skips nothing") << QByteArray("{\\rtf1\\uc0 \\u20320 x}") << QVariant(QString::fromUtf8("你x"));
        QTest::newRow("uc is scoped to its group") << QByteArray("{\\rtf1 {\\uc0 \\u20320}\\u22909?}")
                                                   << QVariant(QString::fromUtf8("你好"));
        // A hex escape has no delimiter, so the space after \'94 is text, unlike the one after
        // \ansicpg1252.
        QTest::newRow("hex in code page 1252") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 \\'93Caf\\'e9\\'94 \\'80}")
                                               << QVariant(QString::fromUtf8("“Café” €"));
        // Three escapes make one character, so the bytes have to be gathered before they are
        // decoded.
        QTest::newRow("hex in UTF-8") << QByteArray("{\\rtf1\\ansicpg65001 \\'e4\\'bd\\'a0}") << QVariant(QString::fromUtf8("你"));
        QTest::newRow("escapes") << QByteArray("{\\rtf1 a\\{b\\}c\\\\d\\~e\\-f}") << QVariant(QString::fromUtf8("a{b}c\\d\u00A0ef"));
        QTest::newRow("symbols") << QByteArray("{\\rtf1 \\ldblquote x\\rdblquote \\emdash  y\\bullet}")
                                 << QVariant(QString::fromUtf8("“x”— y•"));
        // \bin3 covers the three bytes }}{ after its space, which must not be counted as braces;
        // the next } closes the group.
        QTest::newRow("binary data skipped") << QByteArray("{\\rtf1 a{\\*\\blob\\bin3 }}{}b}") << QVariant("ab");
        QTest::newRow("field result kept, instruction dropped")
            << QByteArray("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}") << QVariant("link");
        QTest::newRow("unbalanced braces") << QByteArray("{\\rtf1 {a}}}} b") << QVariant("a b");
        QTest::newRow("truncated document") << QByteArray("{\\rtf1 partial \\u") << QVariant("partial ");
        QTest::newRow("leading white space") << QByteArray("\n {\\rtf1 x}") << QVariant("x");
        QTest::newRow("not RTF") << QByteArray("plain words") << QVariant();
        QTest::newRow("empty") << QByteArray() << QVariant();
    }

    void rtf()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QVariant, text);
        const std::optional<QString> got = RichText::plainTextFromRtf(rtf);
        // QCOMPARE leaves the function on failure, so the text is compared only when both sides
        // agree that there is one.
        QCOMPARE(got.has_value(), !text.isNull());
        if (got)
            QCOMPARE(*got, text.toString());
    }

    void html_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QVariant>("text");

        QTest::newRow("fragment") << QByteArray("<b>bold</b> and <i>italic</i>") << QVariant("bold and italic");
        QTest::newRow("entities") << QByteArray("caf&eacute; &amp; &lt;tag&gt;") << QVariant(QString::fromUtf8("café & <tag>"));
        QTest::newRow("line break") << QByteArray("one<br>two") << QVariant("one\ntwo");
        QTest::newRow("UTF-8 without declaration") << QString::fromUtf8("<p>你好</p>").toUtf8() << QVariant(QString::fromUtf8("你好"));
        QByteArray utf16("\xff\xfe", 2);
        const QString source = QString::fromUtf8("<p>Grüße</p>");
        // utf16() gives code units in host byte order, two bytes each, so the ff fe mark fits a
        // little-endian host.
        utf16.append(reinterpret_cast<const char *>(source.utf16()), source.size() * 2);
        QTest::newRow("UTF-16 with byte-order mark") << utf16 << QVariant(QString::fromUtf8("Grüße"));
        QTest::newRow("scripts and styles are not text")
            << QByteArray("<html><head><style>p{color:red}</style></head><body><p>shown</p></body></html>") << QVariant("shown");
        QTest::newRow("empty") << QByteArray() << QVariant();
    }

    void html()
    {
        QFETCH(QByteArray, html);
        QFETCH(QVariant, text);
        const std::optional<QString> got = RichText::plainTextFromHtml(html);
        QCOMPARE(got.has_value(), !text.isNull());
        if (got)
            QCOMPARE(*got, text.toString());
    }
};

QTEST_MAIN(TestRichText)
#include "tst_richtext.moc"
