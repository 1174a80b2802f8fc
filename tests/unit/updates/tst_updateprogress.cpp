/*
 * Checks the update progress window and the message boxes the updater shows when no other shell is
 * set. Tests change the model and read the result off the view's widgets, so the path covered runs
 * from model to screen, and back through the Cancel callback. The last tests go through
 * Updates::Updater's own shell instead, which hands out no window pointer, so they search the
 * application's top-level widgets for what it opened.
 */
#include "testenvironment.h"

#include "updates/updateprogress.h"
#include "updates/updates.h"

#include "core/settingsstore.h"
#include "core/strings.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QTest>

class TestUpdateProgress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheModel()
    {
        TestEnvironment env;
        // Button and title texts are compared in English below, so the language is fixed before
        // the view is built.
        QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
        UpdateProgress model;
        int cancels = 0;
        UpdateProgressView view(&model, [&] { ++cancels; });
        model.setTitle(L::downloadingUpdate(QStringLiteral("2.0")));
        model.setFraction(0.25);
        view.show();
        QCOMPARE(view.windowTitle(), QStringLiteral("Tavrin"));
        QCOMPARE(view.width(), 360);
        QVERIFY(!(view.windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("Downloading Tavrin 2.0…"));
        QVERIFY(view.titleLabel()->font().bold());
        QCOMPARE(view.bar()->maximum(), 1000);
        // The bar counts in thousandths: 0.25 of 1000 is 250.
        QCOMPARE(view.bar()->value(), 250);
        QCOMPARE(view.cancelButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(view.cancelButton()->isEnabled());
        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels, 1);

        // Installing: no measure, the bar runs on its own and Cancel is off.
        model.setFraction(std::nullopt);
        QCOMPARE(view.bar()->minimum(), 0);
        QCOMPARE(view.bar()->maximum(), 0);
        QVERIFY(!view.cancelButton()->isEnabled());
        // The count stays at the 1 left by the earlier click, which shows that the disabled button
        // no longer reaches the callback.
        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels, 1);

        // Back to measuring after a fall-back to the second address.
        model.setFraction(0.0);
        // The unmeasured state had set the maximum to 0, so measuring again has to restore the
        // range as well as the value.
        QCOMPARE(view.bar()->maximum(), 1000);
        QCOMPARE(view.bar()->value(), 0);
    }

    void theUserCannotCloseIt()
    {
        UpdateProgress model;
        UpdateProgressView view(&model, {});
        view.show();
        // close() returns false when the widget refuses the close event.
        QVERIFY(!view.close());
        QVERIFY(view.isVisible());
    }

    void defaultAlertsAreMessageBoxes_data()
    {
        QTest::addColumn<int>("press");
        QTest::newRow("first button") << 0;
        QTest::newRow("second button") << 1;
    }

    void defaultAlertsAreMessageBoxes()
    {
        QFETCH(int, press);
        const Updates::Alert alert{Updates::Alert::Kind::UpdateAvailable, QStringLiteral("Tavrin 2.0 is available"), QStringLiteral("You have 1.0."),
                                   {QStringLiteral("Update Now"), QStringLiteral("Later")}};
        QPointer<QMessageBox> seen;
        QTimer poll;
        poll.setInterval(10);
        // The box is open only while waitFor() below runs its event loop, so a timer started
        // beforehand has to find it there and press the button. Without that press the wait would
        // not end.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // The timer keeps firing every 10 ms; the test on seen lets the first visible box
                // be handled only once.
                if (box && box->isVisible() && !seen) {
                    seen = box;
                    QCOMPARE(box->text(), alert.message);
                    QCOMPARE(box->informativeText(), alert.informative);
                    QCOMPARE(box->buttons().size(), 2);
                    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Update Now"));
                    for (QAbstractButton *b : box->buttons()) {
                        if (b->text() == alert.buttons.at(press))
                            b->click();
                    }
                }
            }
        });
        poll.start();
        Updates::Updater updater;
        const int pressed = QCoro::waitFor(updater.shell().showAlert(alert));
        QVERIFY(seen);
        // The answer is an index into alert.buttons: 0 for "Update Now", 1 for "Later".
        QCOMPARE(pressed, press);
    }

    void defaultProgressWindowOpensAndCloses()
    {
        Updates::Updater updater;
        // The title is set before the window exists, so the new view has to take up the model's
        // present state, not just later changes.
        updater.progress()->setTitle(QStringLiteral("Downloading Tavrin 2.0…"));
        updater.shell().showProgress();
        UpdateProgressView *view = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *v = qobject_cast<UpdateProgressView *>(w); v && v->isVisible())
                view = v;
        }
        QVERIFY(view);
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Downloading Tavrin 2.0…"));
        // The guard turns null when the widget is destroyed, so merely hiding the window would
        // fail. Deletion may wait for the event loop, hence the retrying check.
        QPointer<UpdateProgressView> guard(view);
        updater.shell().closeProgress();
        QTRY_VERIFY(!guard);
    }

    void fractionStaysWithinTheBar()
    {
        UpdateProgress model;
        model.setFraction(1.7);
        // An empty optional means "no measure", so out-of-range values have to be clamped to a
        // number: 1.7 to 1.0 and -0.2 to 0.0.
        QCOMPARE(model.fraction(), std::optional(1.0));
        model.setFraction(-0.2);
        QCOMPARE(model.fraction(), std::optional(0.0));
    }
};

// Widgets need a QApplication, which this macro creates because QtWidgets is in use.
QTEST_MAIN(TestUpdateProgress)
#include "tst_updateprogress.moc"
