// The "-test" launcher driven through its dialog hooks: declining, the test
// types, the selected-tests list, the names after "-test", and the run of an
// instrument where nobody can answer a dialog.
#include "testmain.h"

#include "VNSelfTestLauncher.h"
#include "VNTestMaster.h"

#include <QTest>
#include <QWidget>

// Registered test classes of the launcher's name rules, beside the
// program's own (the board production tests are the "Varnix" ones).
class TestLauncherUnit : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE TestLauncherUnit() = default;
};

class TestLauncherScreen : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE TestLauncherScreen() = default;
};

using Picks = QList<QPair<bool, QStringList>>;

namespace {

// The board production tests in their run order.
const QStringList Varnix = {"TestVarnixKWDMasterSlave", "TestVarnixCards", "TestVarnixProcessor",
                            "TestVarnixMPSUBoard", "TestVarnixTC"};

// What the dialogs were asked and what the run was started with.
struct Script {
    bool confirm = true;
    Picks picks;  // answers in order: accepted, chosen
    QStringList titles;
    bool started = false;
    QWidget* widget = nullptr;
};

void install(Script* script)
{
    VNSelfTestLauncher::Hooks hooks;
    hooks.confirm = [script](const QString& title, const QString& text) {
        script->titles << title + QLatin1Char('|') + text;
        return script->confirm;
    };
    hooks.pick = [script](QWidget*, const QString& title, const QStringList& entries, bool multiple,
                          QStringList* chosen) {
        script->titles << title + (multiple ? QStringLiteral(" (many)") : QString()) + QLatin1Char('|')
                              + QString::number(entries.size());
        if (script->picks.isEmpty())
            return false;
        const auto answer = script->picks.takeFirst();
        *chosen = answer.second;
        return answer.first;
    };
    hooks.start = [script](QWidget* widget) {
        script->started = true;
        script->widget = widget;
    };
    VNSelfTestLauncher::setHooks(hooks);
}

} // namespace

class tst_SelfTestLauncher : public QObject
{
    Q_OBJECT

    QStringList m_all;

    // Every registered test without "Varnix" in its name (the program's own
    // self-tests among them), in run order.
    QStringList unitTests() const
    {
        QStringList unit;
        for (const QString& name : m_all)
            if (!name.contains(QLatin1String("Varnix")))
                unit << name;
        return unit;
    }

private slots:
    void initTestCase()
    {
        VNTestMaster* master = VNTestMaster::getInstance();
        master->registerObject(TestLauncherUnit::staticMetaObject);
        master->registerObject(TestLauncherScreen::staticMetaObject);
        m_all = master->getTestOptions();
    }
    void cleanup() { VNSelfTestLauncher::resetHooks(); }

    // Declining "Start the test?" shows nothing more and starts nothing.
    void declined()
    {
        Script script;
        script.confirm = false;
        install(&script);
        QVERIFY(runCalvaneTests(nullptr, {}).isEmpty());
        QCOMPARE(script.titles, QStringList{QStringLiteral("Calvane Test|Start the test?")});
        QVERIFY(!script.started);
    }

    void byType_data()
    {
        QTest::addColumn<Picks>("picks");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("widget");
        const QStringList unit = {"TestLauncherUnit", "TestLauncherScreen"};
        QTest::newRow("type cancelled: all") << Picks{{false, {}}} << QStringList{"*"} << false;
        QTest::newRow("All Tests") << Picks{{true, {"All Tests"}}} << QStringList{"*"} << false;
        QTest::newRow("Only Unit Tests") << Picks{{true, {"Only Unit Tests"}}} << QStringList{"unit"} << false;
        QTest::newRow("All Varnix Tests") << Picks{{true, {"All Varnix Tests"}}} << Varnix << true;
        QTest::newRow("Varnix ZRV") << Picks{{true, {"Varnix ZRV"}}}
                                    << QStringList{"TestVarnixCards", "TestVarnixProcessor", "TestVarnixTC"} << true;
        QTest::newRow("Selected Tests") << Picks{{true, {"Selected Tests"}}, {true, {"TestVarnixCards", "TestLauncherUnit"}}}
                                        << QStringList{"TestVarnixCards", "TestLauncherUnit"} << true;
        QTest::newRow("Selected Tests, none ticked") << Picks{{true, {"Selected Tests"}}, {true, {}}} << QStringList()
                                                     << false;
        QTest::newRow("Selected Tests, cancelled") << Picks{{true, {"Selected Tests"}}, {false, {"TestLauncherUnit"}}}
                                                   << QStringList() << false;
    }

    // The type dialog decides the selection and whether the tests get the
    // parent widget.
    void byType()
    {
        QFETCH(Picks, picks);
        QFETCH(QStringList, expected);
        QFETCH(bool, widget);
        if (expected == QStringList{"*"})
            expected = m_all;
        if (expected == QStringList{"unit"})
            expected = unitTests();
        Script script;
        script.picks = picks;
        install(&script);
        QWidget parent;
        const QStringList selection = runCalvaneTests(&parent, {});
        QCOMPARE(selection, expected);
        QCOMPARE(script.started, !expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(VNTestMaster::getInstance()->getTestSelection(), expected);
            QCOMPARE(script.widget, widget ? &parent : nullptr);
        }
        QVERIFY(script.titles.value(1).startsWith(QLatin1String("Select Test Type|5")));
    }

    void byNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("All") << QStringList{"All", "ignored"} << QStringList{"*"};
        QTest::newRow("!Varnix") << QStringList{"!Varnix"} << QStringList{"unit"};
        QTest::newRow("Varnix") << QStringList{"Varnix"} << Varnix;
        QTest::newRow("names verbatim") << QStringList{"TestLauncherScreen", "NoSuchTest", "TestLauncherUnit"}
                                        << QStringList{"TestLauncherScreen", "NoSuchTest", "TestLauncherUnit"};
    }

    // Names after "-test": only the first is looked at for the words; other
    // names are passed on as given. No list dialog, no widget.
    void byNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        if (expected == QStringList{"*"})
            expected = m_all;
        if (expected == QStringList{"unit"})
            expected = unitTests();
        Script script;
        install(&script);
        QWidget parent;
        QCOMPARE(runCalvaneTests(&parent, names), expected);
        QCOMPARE(script.titles.size(), 1);
        QVERIFY(script.started);
        QCOMPARE(script.widget, nullptr);
    }

    // Offscreen nobody can answer: names count as confirmed, no names run
    // nothing, and no dialog opens either way.
    void unattended()
    {
        Script script;
        VNSelfTestLauncher::Hooks hooks;
        hooks.start = [&script](QWidget* widget) {
            script.started = true;
            script.widget = widget;
        };
        VNSelfTestLauncher::setHooks(hooks);
        QVERIFY(runCalvaneTests(nullptr, {}).isEmpty());
        QVERIFY(!script.started);
        QCOMPARE(runCalvaneTests(nullptr, {"TestLauncherUnit"}), QStringList{"TestLauncherUnit"});
        QVERIFY(script.started);
    }
};

VN_TEST(tst_SelfTestLauncher)
#include "tst_SelfTestLauncher.moc"
