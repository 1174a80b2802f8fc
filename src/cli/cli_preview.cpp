/*
 * Draws the review card, the caret toolbar or the settings window with sample content and saves
 * the picture as a PNG file. previewCommand checks the options and, unless Qt already runs
 * offscreen at the asked scale, starts the same program again with a suitable environment and
 * passes on its exit code. The second process sets up language and palette before any widget
 * exists. One of the three render functions then builds the widgets, lets events run until they
 * settle, grabs the pixels and saves them.
 */
#include "cli.h"

#include "look/look.h"
#include "card/reviewgeometry.h"
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "card/reviewview.h"
#include "core/languages.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "platform/compositing.h"
#include "platform/screens.h"
#include "toolbar/carettoolbarmodel.h"
#include "toolbar/carettoolbarpanel.h"
#include "toolbar/carettoolbarview.h"

#include "settings/keychain.h"
#include "settings/window/aipage.h"
#include "settings/window/settingspages.h"
#include "settings/window/settingswindow.h"
#include "settings/window/shortcutrecorder.h"
#include "platform/accessibilityswitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace Cli {
namespace {


// Shared by the three pictures, though not every field matters to each: page is read only for the
// settings window, and original, pinned and longText only for the card. The default state "result"
// is valid for all of them.
struct PreviewOptions {
    QString what;
    QString mode = QStringLiteral("translate");
    QString state = QStringLiteral("result");
    bool original = false;
    QString lang;
    bool pinned = false;
    bool opaque = false;
    bool longText = false;
    bool dark = false;
    QString out;
    QString page = QStringLiteral("ai");
    qreal scale = 2;
};

struct Samples {
    QString original;
    QString result;
};

// Reading goes into the interface language, translating goes out of it. The languages of the
// results have to match the targets chosen in renderCard: Chinese and English for a Chinese
// interface, English and Japanese otherwise.
Samples samples(bool chinese, bool read, bool longText)
{
    Samples s;
    if (chinese && !read) {
        s.original = QStringLiteral("我们下周二开会讨论新版本的发布计划，请提前准备好各自负责部分的进度说明。");
        s.result = QStringLiteral("We'll meet next Tuesday to discuss the release plan for the new version. Please prepare a progress note on your part beforehand.");
    } else if (chinese) {
        s.original = QStringLiteral("The update checks for new versions every three hours and installs them only after verifying the signature.");
        s.result = QStringLiteral("更新程序每三小时检查一次新版本，并且只有在验证签名之后才会安装。");
    } else if (!read) {
        s.original = QStringLiteral("Thanks for the quick reply. Could we move the call to Thursday afternoon?");
        s.result = QStringLiteral("ご返信ありがとうございます。通話を木曜日の午後に移動できますか？");
    } else {
        s.original = QStringLiteral("Die Aktualisierung prüft alle drei Stunden auf neue Versionen und installiert sie erst nach der Prüfung der Signatur.");
        s.result = QStringLiteral("The updater looks for new versions every three hours and installs them only after checking the signature.");
    }
    // Fourteen copies with a blank line after every third, at i = 2, 5, 8 and 11, give four
    // paragraphs of three copies and a last one of two. Trimming removes the space left at the
    // end.
    if (longText) {
        QString o, r;
        for (int i = 0; i < 14; ++i) {
            o += s.original + (i % 3 == 2 ? QStringLiteral("\n\n") : QStringLiteral(" "));
            r += s.result + (i % 3 == 2 ? QStringLiteral("\n\n") : QStringLiteral(" "));
        }
        s.original = o.trimmed();
        s.result = r.trimmed();
    }
    return s;
}

// Keeps the event loop turning for at least this long, so that layout, timers and animations go
// on, which a plain sleep would prevent. The 20 limits a single round in milliseconds.
void waitForEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The size printed is in device pixels: an image 400 px wide at 2× covers 200 logical units.
bool save(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        err(QStringLiteral("tavrin preview: cannot write %1").arg(path));
        return false;
    }
    out(QStringLiteral("%1 (%2×%3 px at %4×)").arg(path).arg(image.width()).arg(image.height()).arg(image.devicePixelRatio()));
    return true;
}

/// The window's pixels over a neutral backdrop, so translucency and shadows show.
QImage onBackdrop(const QPixmap &pixmap, bool dark)
{
    // pixmap.size() is in device pixels, so the image must take over the ratio as well. Without
    // it, a pixmap at 2× would be drawn at half its size in the corner.
    QImage image(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixmap.devicePixelRatio());
    image.fill(dark ? QColor(58, 60, 66) : QColor(226, 230, 236));
    QPainter p(&image);
    p.drawPixmap(0, 0, pixmap);
    return image;
}

int renderCard(const PreviewOptions &o)
{
    const bool chinese = L::isChinese();
    const bool read = o.mode != QLatin1String("translate");
    // A Chinese interface reads in ZH and translates to EN; any other reads in EN and translates
    // to JA.
    const TranslateLanguage target = Languages::language(read ? (chinese ? QStringLiteral("ZH") : QStringLiteral("EN"))
                                                              : (chinese ? QStringLiteral("EN") : QStringLiteral("JA")));
    const RewriteMode mode = read ? RewriteMode::read(target, o.mode == QLatin1String("screenshot")) : RewriteMode::translate(target);

    platform::QtScreens screens;
    // Declared ahead of the controller, which is given its address: locals are destroyed in
    // reverse order, so it outlives the controller.
    platform::FixedCompositing compositing(!o.opaque);
    ReviewPanelController controller(screens, nullptr, nullptr, &compositing);
    controller.model().setPinned(o.pinned);
    controller.show(mode, {}, QRectF(100, 700, 10, 18));
    const Samples s = samples(chinese, read, o.longText);
    // The state "loading" takes neither branch and leaves the card as show() set it up.
    if (o.state == QLatin1String("result")) {
        controller.showResult(s.result, o.original ? std::optional<QString>(s.original) : std::nullopt);
    } else if (o.state == QLatin1String("error")) {
        controller.showError(L::providerBusy(503), true, true, L::pick(QStringLiteral("打开设置"), QStringLiteral("Open Settings")));
    }
    // The order matters for the picture: events run first, then the card is marked as shown and
    // its animations are ended, and the last wait lets the repaints through. Grabbing earlier
    // could catch a transition halfway.
    waitForEvents(80);
    controller.model().setShown(true);
    ReviewView *view = controller.panel()->view();
    view->finishAnimations();
    waitForEvents(400);
    const QPixmap pixmap = controller.panel()->grab();
    return save(onBackdrop(pixmap, Look::colours(view->palette()).dark), o.out) ? 0 : exitFailure;
}

int renderToolbar(const PreviewOptions &o)
{
    platform::QtScreens screens;
    platform::FixedCompositing compositing(!o.opaque);
    CaretToolbarModel model;
    // The model gets its content before the panel is built, so that fittingSize() below measures
    // the bar as it will be drawn.
    model.setReading(o.mode != QLatin1String("translate"));
    model.setLanguage(model.reading() ? (L::isChinese() ? QStringLiteral("ZH") : QStringLiteral("EN")) : QStringLiteral("EN"));
    model.setTranslateHint(QStringLiteral("Ctrl+Shift+E"));
    CaretToolbarPanel panel(&model, screens, &compositing);
    const QSize size = panel.fittingSize();
    panel.setFrame(QRectF(100, 700, size.width(), size.height()));
    panel.orderFront();
    waitForEvents(50);
    // There is no real pointer here, so the enter event is sent straight to the button. "pressed"
    // is the hover look plus setDown, which changes the appearance without emitting a click. The
    // wait gives the hover effect time to finish.
    if (o.state == QLatin1String("hover") || o.state == QLatin1String("pressed")) {
        QAbstractButton *run = panel.view()->runButton();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(run, &enter);
        run->setDown(o.state == QLatin1String("pressed"));
        waitForEvents(250);
    }
    // Room around the bar, as it would sit on a desktop.
    const QPixmap bar = panel.grab();
    const qreal dpr = bar.devicePixelRatio();
    // The bar's size is in device pixels while the margin of 12 on each side is logical, hence 24
    // times the ratio. At 2× a bar of 300×80 px gets a pixmap of 348×128 px.
    QPixmap framed(bar.size() + QSize(int(24 * dpr), int(24 * dpr)));
    framed.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents; the transparent fill lets the backdrop show through in
    // the margin.
    framed.fill(Qt::transparent);
    {
        // The inner block ends the painter before framed is used as a source, as a pixmap should
        // not be read while it is still being painted on.
        QPainter p(&framed);
        p.drawPixmap(QPointF(12, 12), bar);
    }
    return save(onBackdrop(framed, Look::colours(panel.palette()).dark), o.out) ? 0 : exitFailure;
}

int renderSettings(const PreviewOptions &o)
{
    // The keyring is never asked: the window shows a first start, without a key.
    Keychain::setStore(std::make_shared<MemorySecretStore>());
    // Only its address goes into the hooks, so it has to be declared before the window in order to
    // outlive it.
    platform::FixedAccessibilitySwitch accessibility(false);
    SettingsHooks hooks;
    hooks.accessibility = &accessibility;
    SettingsWindow window(hooks);
    // Dereferenced without a test because previewCommand has already refused page names that
    // fromName does not know.
    window.selectPage(*SettingsPages::fromName(o.page));
    window.show();
    const QString sampleKey = QStringLiteral("sk-preview-0000000000");
    // The three key states hand the page a ready verdict together with the sample key. "result"
    // and "recording" go through the page's ordinary start() instead.
    if (o.state == QLatin1String("checking"))
        window.aiPage()->showForPicture(sampleKey, KeyCheck::checking());
    else if (o.state == QLatin1String("works"))
        window.aiPage()->showForPicture(sampleKey, KeyCheck::works());
    else if (o.state == QLatin1String("rejected"))
        window.aiPage()->showForPicture(sampleKey, KeyCheck::rejected());
    else
        window.aiPage()->start();
    // Sends the press of Shift+A without a release, so the picture shows the recorder in the
    // middle of a recording. The event goes directly to the recorder and needs no keyboard focus.
    if (o.state == QLatin1String("recording")) {
        ShortcutRecorder *recorder = window.shortcutsPage()->recorder(ShortcutAction::Translate);
        recorder->start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
        QApplication::sendEvent(recorder, &press);
    }
    waitForEvents(300);
    return save(window.grab().toImage(), o.out) ? 0 : exitFailure;
}

} // namespace

int previewCommand(Composition &, const QStringList &args)
{
    const Command &command = *find(QStringLiteral("preview"));
    PreviewOptions o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the next argument as the option's value and moves i past it, or returns false when
        // there is none. The value is not examined: "--out --dark" names the output file "--dark".
        auto value = [&](QString &target) {
            if (i + 1 >= args.size())
                return false;
            target = args.at(++i);
            return true;
        };
        QString scale;
        if (a == QLatin1String("--mode")) {
            if (!value(o.mode))
                return usage(command);
        } else if (a == QLatin1String("--state")) {
            if (!value(o.state))
                return usage(command);
        } else if (a == QLatin1String("--lang")) {
            if (!value(o.lang))
                return usage(command);
        } else if (a == QLatin1String("--page")) {
            if (!value(o.page))
                return usage(command);
        } else if (a == QLatin1String("--out")) {
            if (!value(o.out))
                return usage(command);
        } else if (a == QLatin1String("--scale")) {
            bool ok = false;
            // The comma expression stores the number first and then tests ok, and a missing value
            // stops the chain before that. 1 and 4 are themselves allowed.
            if (!value(scale) || (o.scale = scale.toDouble(&ok), !ok) || o.scale < 1 || o.scale > 4)
                return usage(command);
        } else if (a == QLatin1String("--original")) {
            o.original = true;
        } else if (a == QLatin1String("--pinned")) {
            o.pinned = true;
        } else if (a == QLatin1String("--opaque")) {
            o.opaque = true;
        } else if (a == QLatin1String("--long")) {
            o.longText = true;
        } else if (a == QLatin1String("--dark")) {
            o.dark = true;
        } else if (o.what.isEmpty() && !a.startsWith(QLatin1Char('-'))) {
            // The first word without a dash names the picture; a second one falls through to the
            // usage text.
            o.what = a;
        } else {
            return usage(command);
        }
    }
    const QStringList modes = {QStringLiteral("translate"), QStringLiteral("read"), QStringLiteral("screenshot")};
    // The allowed states depend on the picture, so they are checked only after all arguments are
    // read, and options may come before its name. An unknown name gets the card's list here but is
    // refused just below.
    const QStringList states = o.what == QLatin1String("toolbar")
                                   ? QStringList{QStringLiteral("result"), QStringLiteral("hover"), QStringLiteral("pressed")}
                               : o.what == QLatin1String("settings")
                                   ? QStringList{QStringLiteral("result"), QStringLiteral("checking"), QStringLiteral("works"),
                                                 QStringLiteral("rejected"), QStringLiteral("recording")}
                                   : QStringList{QStringLiteral("loading"), QStringLiteral("result"), QStringLiteral("error")};
    // Mode and page are checked even for a picture that does not use them.
    if ((o.what != QLatin1String("card") && o.what != QLatin1String("toolbar") && o.what != QLatin1String("settings")) || o.out.isEmpty()
        || !modes.contains(o.mode) || !SettingsPages::fromName(o.page)
        || !states.contains(o.state) || (!o.lang.isEmpty() && o.lang != QLatin1String("zh") && o.lang != QLatin1String("en")))
        return usage(command);

    // The picture is drawn offscreen at the asked scale; the first run hands over to a
    // second process whose Qt is set up that way.
    const qreal dpr = qApp->devicePixelRatio();
    // The tolerance covers the trip of the scale through text: QString::number keeps six
    // significant digits, so 1.2345678 reaches the child as 1.23457 and still counts as equal.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") || std::abs(dpr - o.scale) > 0.001) {
        // The variable marks the second process. If that one does not get the asked platform and
        // scale either, it gives up here; without this test it would start further processes
        // without end.
        if (qEnvironmentVariableIsSet("TAVRIN_PREVIEW_CHILD")) {
            err(QStringLiteral("tavrin preview: cannot render at %1×").arg(o.scale));
            return exitFailure;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(o.scale));
        env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIN_PREVIEW_CHILD"), QStringLiteral("1"));
        // Scale factors set per screen would multiply with QT_SCALE_FACTOR and spoil the asked
        // ratio.
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        child.setProcessEnvironment(env);
        // The child's messages, including the line save() prints, appear as this process's own
        // output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("preview")} + args);
        // waitForFinished also returns false when the child could not be started or needs more
        // than 60 seconds. The exit status is tested because a crashed process has no meaningful
        // exit code.
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit) {
            err(QStringLiteral("tavrin preview: the rendering process failed"));
            return exitFailure;
        }
        return child.exitCode();
    }

    // The interface language comes from a private settings file, never the user's.
    QTemporaryDir profile;
    // The settings window gets the private file even without --lang, while a card or toolbar
    // without it stays with the standard one. The folder is deleted when profile goes out of
    // scope, which is after the render function has returned.
    if (!o.lang.isEmpty() || o.what == QLatin1String("settings")) {
        if (!profile.isValid()) {
            err(QStringLiteral("tavrin preview: no temporary folder"));
            return exitFailure;
        }
        SettingsStore::setStandardFilePath(profile.filePath(QStringLiteral("settings.json")));
        if (!o.lang.isEmpty() && !SettingsStore::standard().setString(QStringLiteral("uiLanguage"), o.lang)) {
            err(QStringLiteral("tavrin preview: cannot write the temporary settings"));
            return exitFailure;
        }
    }
    // Set before the widgets are created, so that they start out with it. The card and toolbar
    // also choose their backdrop by asking Look::colours about the resulting palette.
    if (o.dark) {
        // A dark desktop palette, as a dark theme would give the application.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 42));
        dark.setColor(QPalette::WindowText, QColor(236, 236, 238));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(236, 236, 238));
        dark.setColor(QPalette::Button, QColor(52, 52, 56));
        dark.setColor(QPalette::ButtonText, QColor(236, 236, 238));
        dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        // The text colour at an alpha of 110 out of 255, about 43 % opaque.
        dark.setColor(QPalette::PlaceholderText, QColor(236, 236, 238, 110));
        QApplication::setPalette(dark);
    }
    if (o.what == QLatin1String("settings"))
        return renderSettings(o);
    // The name was checked above, so whatever is not the settings window or the card is the
    // toolbar.
    return o.what == QLatin1String("card") ? renderCard(o) : renderToolbar(o);
}

} // namespace Cli
