#include "composition/composition.h"

#include "platform/fake/fakepasteboard.h"
#include "platform/platform.h"
#include "settings/keychain.h"
#include "settings/secretstore.h"
#include "updates/updateconfig.h"

#include <QtTest>

/// The process's composition over a platform a test hands it: what it puts in force while
/// it lives, and that nothing it built is left in use once it is gone.
class TestComposition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void putsItsPartsInForceAndTakesThemBack()
    {
        auto given = platform::createNullPlatform();
        auto board = std::make_unique<platform::fake::FakePasteboard>();
        int handOvers = 0;
        board->setBeforeHandOver([&handOvers] { ++handOvers; });
        given->pasteboard = std::move(board);
        const platform::Platform *expected = given.get();
        const platform::WindowManagement *windows = given->windowManagement.get();
        auto secrets = std::make_shared<MemorySecretStore>();

        {
            Composition::Parts parts;
            parts.platform = std::move(given);
            parts.secrets = secrets;
            Composition root(std::move(parts));
            QCOMPARE(Keychain::store(), secrets);
            QCOMPARE(&root.secrets(), secrets.get());
            // The platform is built when first asked, and the ordinary windows ask it then.
            QCOMPARE(platform::WindowManagement::shared(), nullptr);
            QCOMPARE(&root.platform(), expected);
            QCOMPARE(platform::WindowManagement::shared(), windows);
            QCOMPARE(handOvers, 0);
        }
        // The clipboard went to the session, and nothing points into what is gone.
        QVERIFY(handOvers >= 1);
        QCOMPARE(platform::WindowManagement::shared(), nullptr);
        QVERIFY(Keychain::store() != secrets);
    }

    void commandWithoutADesktopBuildsNoPlatform()
    {
        {
            Composition root;
            (void)root.settings();
            (void)root.updateConfig();
        }
        QCOMPARE(platform::WindowManagement::shared(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestComposition)
#include "tst_composition.moc"
