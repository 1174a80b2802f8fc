#include "testenvironment.h"

#include "updates/updateprogress.h"

#include "core/strings.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

class TestUpdateProgress final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { L::setPreferredLanguagesForTesting(QStringList{QStringLiteral("en")}); }

    void showsTheModel()
    {
        TestEnvironment env;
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
        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels, 1);

        // Back to measuring after a fall-back to the second address.
        model.setFraction(0.0);
        QCOMPARE(view.bar()->maximum(), 1000);
        QCOMPARE(view.bar()->value(), 0);
    }

    void theUserCannotCloseIt()
    {
        UpdateProgress model;
        UpdateProgressView view(&model, {});
        view.show();
        QVERIFY(!view.close());
        QVERIFY(view.isVisible());
    }

    void fractionStaysWithinTheBar()
    {
        UpdateProgress model;
        model.setFraction(1.7);
        QCOMPARE(model.fraction(), std::optional(1.0));
        model.setFraction(-0.2);
        QCOMPARE(model.fraction(), std::optional(0.0));
    }
};

QTEST_MAIN(TestUpdateProgress)
#include "tst_updateprogress.moc"
