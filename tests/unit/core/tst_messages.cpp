/*
 * Checks the Chinese and English texts shown to the user: which of the two languages applies, how
 * errors are worded, and how a reason is taken from a provider's error body. `init()` makes a new
 * `TestEnvironment` for each test and data row and `cleanup()` drops it; in between, `setUi()`
 * stores the interface language in the settings store. The message functions take no language
 * argument and follow that setting, so a test has to call `setUi()` before it builds or describes
 * a message. Expected texts are mostly full literals, so a change of wording has to be made here
 * as well.
 */
#include "core/languages.h"
#include "core/rewriteerror.h"
#include "core/settingsstore.h"
#include "core/strings.h"
#include "testenvironment.h"

#include <QTest>

// Lets QtTest store a RewriteError in a data column. It has to stand at global scope, before
// `errorDescriptions_data()` uses the type.
Q_DECLARE_METATYPE(RewriteError)

class TestMessages : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that it can be destroyed and rebuilt around each data row, while the test
    // object itself lives for the whole run.
    std::unique_ptr<TestEnvironment> m_env;
    // A failed write is recorded as a test failure, but QVERIFY returns from this helper only and
    // the caller goes on.
    void setUi(const QString &value) { QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), value)); }

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        m_env.reset();
    }

    void interfaceLanguage_data()
    {
        QTest::addColumn<QString>("setting"); // "<absent>" for none
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<bool>("chinese");
        // An explicit `en` or `zh` decides by itself, whatever the system list says.
        QTest::newRow("en beats a Chinese system") << "en" << QStringList{"zh-Hans-CN"} << false;
        QTest::newRow("zh beats an English system") << "zh" << QStringList{"en-US"} << true;
        QTest::newRow("system, Traditional Chinese") << "system" << QStringList{"zh-Hant-TW", "en-US"} << true;
        // Only the first system language counts: a later zh-CN does not make the interface
        // Chinese.
        QTest::newRow("system, English first") << "system" << QStringList{"en-GB", "zh-CN"} << false;
        QTest::newRow("absent setting, Chinese system") << "<absent>" << QStringList{"zh-CN"} << true;
        // Not one of the explicit values, so the result is that of the English system and not
        // Chinese, despite the zh prefix.
        QTest::newRow("zh-Hans is not a setting value") << "zh-Hans" << QStringList{"en-US"} << false;
        QTest::newRow("prefix test is case-sensitive") << "system" << QStringList{"ZH-CN"} << false;
        // With no system language to look at, the result is English.
        QTest::newRow("empty system list") << "system" << QStringList{} << false;
    }
    void interfaceLanguage()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, system);
        QFETCH(bool, chinese);
        if (setting != QLatin1String("<absent>"))
            setUi(setting);
        // The system list is passed in, so the result doesn't depend on the machine running the
        // test. The call without arguments has no such list, which is why it is checked only for
        // explicit settings.
        QCOMPARE(L::isChinese(SettingsStore::standard().string(QStringLiteral("uiLanguage")), system), chinese);
        // A language chosen in the settings holds whatever the system prefers.
        if (setting == QLatin1String("zh") || setting == QLatin1String("en"))
            QCOMPARE(L::isChinese(), chinese);
    }

    // Stores a boolean where a string is expected. Both system lists are needed: together they
    // show that the system language decides, and not a fixed default.
    void wrongTypedSettingFallsBackToSystem()
    {
        QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("uiLanguage"), true));
        QVERIFY(L::isChinese(SettingsStore::standard().string(QStringLiteral("uiLanguage")), QStringList{QStringLiteral("zh-CN")}));
        QVERIFY(!L::isChinese(SettingsStore::standard().string(QStringLiteral("uiLanguage")), QStringList{QStringLiteral("en-US")}));
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<RewriteError>("error");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        // Shared by 401 and 403. The provider's own message in the 403 body does not appear in the
        // text.
        const QString refusedZh = QStringLiteral("API Key 无效或没有权限，请在设置里检查 Key。");
        const QString refusedEn = QStringLiteral("The API key was refused. Check it in Settings.");
        QTest::newRow("missingKey") << RewriteError::missingKey() << "请先在设置里填写 API Key。" << "Add your API key in Settings first.";
        QTest::newRow("missingModel") << RewriteError::missingModel() << "请先在设置里填写模型。" << "Enter a model in Settings first.";
        QTest::newRow("badEndpoint") << RewriteError::badEndpoint() << "API 地址无效，请在设置里填写以 https:// 开头的地址。"
                                     << "The API address is invalid. Enter one starting with https:// in Settings.";
        QTest::newRow("tooLong") << RewriteError::tooLong() << "文字太长，请分段处理（最多 5000 字）。"
                                 << "The text is too long; do it in parts (5,000 characters max).";
        QTest::newRow("noChange") << RewriteError::noChange() << "没有需要修改的地方。" << "Nothing to change.";
        QTest::newRow("badResponse") << RewriteError::badResponse() << "AI 没有返回可用的结果，请再试一次。"
                                     << "The AI returned nothing usable. Try again.";
        // 429 and these 5xx codes share the busy text with the code filled in, so 503 reads
        // "(503)". The HTML body is left out.
        for (int code : {429, 500, 501, 503, 599}) {
            QTest::addRow("http %d busy", code)
                << RewriteError::http(code, QStringLiteral("<html>busy</html>"))
                << QStringLiteral("AI 服务商暂时繁忙（%1），自动重试后仍未成功。请稍后再试，或在设置里换用其他服务商。").arg(code)
                << QStringLiteral("The AI provider is busy right now (%1) and still didn't answer after a few tries. Try again shortly, or switch providers in Settings.").arg(code);
        }
        QTest::newRow("http 401") << RewriteError::http(401, QString()) << refusedZh << refusedEn;
        QTest::newRow("http 403") << RewriteError::http(403, QStringLiteral("{\"error\":{\"message\":\"no\"}}")) << refusedZh << refusedEn;
        // The doubled backslash leaves a JSON escape in the body, which decodes to a line break.
        // The reason is trimmed of it and of the outer spaces, then added on a second line.
        QTest::newRow("http 404 with message")
            << RewriteError::http(404, QStringLiteral("{\"error\":{\"message\":\"  The model `x` does not exist \\n\"}}"))
            << "服务商不接受这个请求（404），请在设置里检查模型和 API 地址。\nThe model `x` does not exist"
            << "The provider didn't accept the request (404). Check the model and API address in Settings.\nThe model `x` does not exist";
        // A body that isn't JSON yields no reason, so the text ends after the first line, with no
        // trailing line break.
        QTest::newRow("http 400 html body") << RewriteError::http(400, QStringLiteral("<html><body>Bad</body></html>"))
                                            << "服务商不接受这个请求（400），请在设置里检查模型和 API 地址。"
                                            << "The provider didn't accept the request (400). Check the model and API address in Settings.";
        QTest::newRow("http 422 string error") << RewriteError::http(422, QStringLiteral("{\"error\":\"bad field\"}"))
                                               << "服务商不接受这个请求（422），请在设置里检查模型和 API 地址。\nbad field"
                                               << "The provider didn't accept the request (422). Check the model and API address in Settings.\nbad field";
        // Codes outside the groups above get the general text. The reason "pay" is dropped here,
        // although the same body shape is shown for 422.
        QTest::newRow("http 402") << RewriteError::http(402, QStringLiteral("{\"error\":\"pay\"}")) << "AI 请求失败（402）。" << "The AI request failed (402).";
        QTest::newRow("http 0") << RewriteError::http(0, QString()) << "AI 请求失败（0）。" << "The AI request failed (0).";
    }
    void errorDescriptions()
    {
        QFETCH(RewriteError, error);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        // The same error object is described under both settings, so the language must be chosen
        // when `errorDescription()` is called, not when the error is made.
        setUi(QStringLiteral("zh"));
        QCOMPARE(error.errorDescription(), chinese);
        setUi(QStringLiteral("en"));
        QCOMPARE(error.errorDescription(), english);
    }

    void reason_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("reason");
        // The reason comes from `error.message`, from `error` itself if that is a string, or from
        // a top-level `message`. Bodies that offer none of these give an empty string.
        QTest::newRow("error object message") << "{\"error\":{\"message\":\"m\",\"type\":\"t\"}}" << "m";
        QTest::newRow("error string") << "{\"error\":\"plain\"}" << "plain";
        QTest::newRow("top-level message") << "{\"message\":\"top\"}" << "top";
        QTest::newRow("error object without message falls to top") << "{\"error\":{\"code\":1},\"message\":\"top\"}" << "top";
        // A number is not turned into text: the result is empty, not "5".
        QTest::newRow("error message not a string") << "{\"error\":{\"message\":5}}" << "";
        // The outermost value has to be an object; an `error` inside an array is not searched for.
        QTest::newRow("array") << "[{\"error\":\"x\"}]" << "";
        QTest::newRow("not json") << "<html>" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("trimmed") << "{\"error\":\"\\n  spaced \\t\\n\"}" << "spaced";
        // Exactly 160 characters pass unchanged. The next row's 200 are cut to the first 160 plus
        // an ellipsis, 161 characters in all.
        QTest::newRow("160 kept") << QStringLiteral("{\"error\":\"%1\"}").arg(QString(160, QLatin1Char('a'))) << QString(160, QLatin1Char('a'));
        QTest::newRow("200 cut") << QStringLiteral("{\"error\":\"%1\"}").arg(QString(200, QLatin1Char('b')))
                                 << QString(160, QLatin1Char('b')) + QChar(0x2026);
        // One visible character made of two code points, a thumb and a skin tone, which take four
        // UTF-16 units together.
        const QString emoji = QStringLiteral("👍🏽");
        QString many;
        for (int i = 0; i < 161; ++i)
            many += emoji;
        QString first;
        for (int i = 0; i < 160; ++i)
            first += emoji;
        // 161 emoji are 644 code units. The cut keeps 160 whole emoji, or 640 units, and adds the
        // ellipsis; counting units instead would stop after 40 emoji.
        QTest::newRow("cut counts characters, not code units") << QStringLiteral("{\"error\":\"%1\"}").arg(many) << first + QChar(0x2026);
    }
    void reason()
    {
        QFETCH(QString, body);
        QFETCH(QString, reason);
        QCOMPARE(RewriteError::reason(body), reason);
    }

    void messageFunctions()
    {
        const TranslateLanguage fr = Languages::language(QStringLiteral("FR"));
        setUi(QStringLiteral("zh"));
        // The strings are built here, while the setting is still `zh`. Both lists keep the same
        // order as the expected ones below, so a new message has to be added at the same position
        // in each.
        const QStringList zh = {L::translateTo(fr), L::newVersionMenu(QStringLiteral("1.2.0")), L::downloadingUpdate(QStringLiteral("1.2.0")),
                                L::keyUnverified(QStringLiteral("超时")), L::updateAvailable(QStringLiteral("1.2.0")),
                                L::updateAvailableNote(QStringLiteral("1.1.0")), L::updateFailedNote(QStringLiteral("校验失败。")),
                                L::upToDate(QStringLiteral("1.1.0")), L::requestFailed(500, QStringLiteral("ignored detail")),
                                L::badRequest(400, QString())};
        setUi(QStringLiteral("en"));
        const QStringList en = {L::translateTo(fr), L::newVersionMenu(QStringLiteral("1.2.0")), L::downloadingUpdate(QStringLiteral("1.2.0")),
                                L::keyUnverified(QStringLiteral("timed out")), L::updateAvailable(QStringLiteral("1.2.0")),
                                L::updateAvailableNote(QStringLiteral("1.1.0")), L::updateFailedNote(QStringLiteral("Bad signature.")),
                                L::upToDate(QStringLiteral("1.1.0")), L::requestFailed(500, QStringLiteral("ignored detail")),
                                L::badRequest(400, QString())};
        // `translateTo` also puts the language's own name into the interface language.
        // `requestFailed` leaves out the detail it is given, and `badRequest` with an empty reason
        // adds no second line.
        QCOMPARE(zh, (QStringList{
            "AI 翻译为法语", "有新版本 1.2.0，立即更新…", "正在下载 Tavrin 1.2.0…", "暂时无法验证 API Key：超时", "有新版本 1.2.0",
            "你正在使用 1.1.0。点「立即更新」会自动下载并替换，完成后重新打开 Tavrin，设置、API Key 和权限都会保留。",
            "校验失败。\n当前版本没有改动。可以到下载页手动安装新版本。", "Tavrin 1.1.0 已是最新版本", "AI 请求失败（500）。",
            "服务商不接受这个请求（400），请在设置里检查模型和 API 地址。"}));
        QCOMPARE(en, (QStringList{
            "Translate to French", "Update to 1.2.0…", "Downloading Tavrin 1.2.0…", "Couldn't check the API key: timed out",
            "Tavrin 1.2.0 is available",
            "You have 1.1.0. Update Now downloads and installs it, then reopens Tavrin; your settings, API key and permissions stay.",
            "Bad signature.\nNothing was changed. You can install the new version from the download page.", "Tavrin 1.1.0 is up to date",
            "The AI request failed (500).", "The provider didn't accept the request (400). Check the model and API address in Settings."}));
    }

    void otherErrorsReadAsTheCardShowsThem()
    {
        setUi(QStringLiteral("en"));
        // The network library's own text, "Host not found", is replaced by a general message. The
        // timeout below gets the same message in Chinese, so the kind of failure isn't told apart
        // in these two cases.
        QCOMPARE(describe(TransportError{QNetworkReply::HostNotFoundError, QStringLiteral("Host not found"), {}}),
                 QStringLiteral("Couldn't reach the AI service. Check your connection and API address."));
        setUi(QStringLiteral("zh"));
        QCOMPARE(describe(TransportError{QNetworkReply::TimeoutError, {}, {}}), QStringLiteral("无法连接 AI 服务，请检查网络和 API 地址。"));
        // A RewriteError passed to `describe` gives the same text as its `errorDescription()`.
        QCOMPARE(describe(RewriteError::noChange()), QStringLiteral("没有需要修改的地方。"));
        // Only the presence of a text is checked here, so its wording can change without touching
        // this test.
        QVERIFY(!describe(JsonError{QJsonParseError::IllegalValue, 0}).isEmpty());
    }
};

// Starts a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
