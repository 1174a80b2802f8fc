// A window with the text widgets a user types into or reads from: a line edit, a text
// edit, a password field and a read-only text view. The desktop tests read and replace
// selections in it.
//
//   tavrin-textwidgets [--focus line|edit|password|view] [--select START,LENGTH]
//                      [--line TEXT] [--edit TEXT] [--password TEXT] [--view TEXT]
//   tavrin-textwidgets --own-clipboard TEXT PNG-FILE [TYPE=BYTES | TYPE=@FILE ...]
//       owns the CLIPBOARD with text, an image/png and more types, until killed.
//
// Each widget's accessible name is its role word ("line", ...). The window title is
// "Tavrin text widgets"; "ready" is printed once the focus and selection are in place.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QString argument(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

int ownClipboard(QApplication &app, const QStringList &args)
{
    const qsizetype i = args.indexOf(QStringLiteral("--own-clipboard"));
    if (i + 2 >= args.size())
        return 64;
    QFile png(args.at(i + 2));
    if (!png.open(QIODevice::ReadOnly))
        return 66;
    auto *mime = new QMimeData;
    mime->setText(args.at(i + 1));
    mime->setData(QStringLiteral("image/png"), png.readAll());
    for (qsizetype k = i + 3; k < args.size(); ++k) {
        const qsizetype eq = args.at(k).indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString value = args.at(k).mid(eq + 1);
        if (value.startsWith(QLatin1Char('@'))) {
            QFile file(value.mid(1));
            if (!file.open(QIODevice::ReadOnly))
                return 66;
            mime->setData(args.at(k).left(eq), file.readAll());
        } else {
            mime->setData(args.at(k).left(eq), value.toUtf8());
        }
    }
    QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--own-clipboard")))
        return ownClipboard(app, args);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tavrin text widgets"));
    auto *layout = new QFormLayout(&window);

    auto *line = new QLineEdit(argument(args, QStringLiteral("--line"), QStringLiteral("Hello line edit")));
    auto *edit = new QTextEdit;
    edit->setAcceptRichText(false);
    edit->setPlainText(argument(args, QStringLiteral("--edit"), QStringLiteral("Hello text edit")));
    auto *password = new QLineEdit(argument(args, QStringLiteral("--password"), QStringLiteral("hunter2secret")));
    password->setEchoMode(QLineEdit::Password);
    auto *view = new QTextBrowser;
    view->setPlainText(argument(args, QStringLiteral("--view"), QStringLiteral("Hello text view")));

    const QList<std::pair<QString, QWidget *>> widgets = {
        {QStringLiteral("line"), line}, {QStringLiteral("edit"), edit}, {QStringLiteral("password"), password}, {QStringLiteral("view"), view}};
    for (const auto &[name, widget] : widgets) {
        widget->setObjectName(name);
        widget->setAccessibleName(name);
        layout->addRow(name, widget);
    }
    window.resize(600, 400);
    window.show();

    const QString focus = argument(args, QStringLiteral("--focus"), QStringLiteral("line"));
    const QStringList select = argument(args, QStringLiteral("--select")).split(QLatin1Char(','));
    QTimer::singleShot(0, &window, [&] {
        window.activateWindow();
        QWidget *target = window.findChild<QWidget *>(focus);
        if (!target)
            return;
        target->setFocus(Qt::OtherFocusReason);
        if (select.size() == 2) {
            const int start = select.at(0).toInt();
            const int length = select.at(1).toInt();
            if (auto *le = qobject_cast<QLineEdit *>(target)) {
                le->setSelection(start, length);
            } else if (auto *te = qobject_cast<QTextEdit *>(target)) {
                QTextCursor cursor = te->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                te->setTextCursor(cursor);
            }
        }
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}
