// The helium-3 unit types on units loaded from the sample's systems: the
// insert's parameter file, its mode buttons and the shutdown announcements,
// the dilution stage's on/off state, one device per unit also when two
// threads ask at once.
#include "testmain.h"

#include "../UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNFileManager.h"
#include "VNHelium3Units.h"
#include "VNSignalFactory.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

// A working directory holding a copy of the sample system name, and a unit
// whose configuration file gives mode.
struct SystemBench {
    vntest::WorkDir dir;
    std::unique_ptr<VNAbstractUnit> unit;

    SystemBench(const QString& system, const QString& mode)
    {
        VNFileManager::copyDirectory(QDir(QStringLiteral(VN_SOURCE_DIR "/sample/systems/") + system),
                                     QDir(dir.path()), false);
        dir.write(QStringLiteral("calvane.cfg"), QStringLiteral("mode=") + mode + QStringLiteral("\ndir.log=logs\n"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
};

} // namespace

class tst_Helium3Units : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // A fresh "brisel_cfg" holds the 22 parameters with their defaults; the
    // system's script gives the state, dump-valve and condense-time signals.
    void briselFresh()
    {
        SystemBench b(QStringLiteral("Brisel"), QStringLiteral("Brisel"));
        std::unique_ptr<VNBrisel> brisel(VNBrisel::getInstance(b.unit.get()));
        QVERIFY(brisel);
        QCOMPARE(VNBrisel::getInstance(b.unit.get()), brisel.get());
        QCOMPARE(brisel->getUID(true), QStringLiteral("Brisel"));
        QCOMPARE(brisel->getTemplateName(), QStringLiteral("Brisel"));
        QCOMPARE(b.unit->getUnitType(), 3);
        QVERIFY(brisel->getStateSignal());
        QVERIFY(brisel->getSignalByName(QStringLiteral("Condense Time")));

        std::unique_ptr<VNAttributes> saved(VNAttributes::getAttributesFromFile(b.dir.filePath("brisel_cfg")));
        QVERIFY(saved);
        const QList<std::pair<const char*, const char*>> defaults = {
            {"condense_mode", "Manual"},
            {"temp_threshold", "6.5"},
            {"max_temp", "100"},
            {"max_sorb_temp", "80"},
            {"use_he3_below_threshold", "1.6"},
            {"sorb_gas_low_set_point", "10"},
            {"sorb_gas_high_set_point", "10"},
            {"stability_threshold", "0.01"},
            {"sampling_period", "1200"},
            {"he3_pot_target", "1.2"},
            {"temperature_sorb_below", "10.0"},
            {"temperature_he3_pot_above", "2.00"},
            {"pot_temp_pos_error", "0.5"},
            {"recondense_dead_time", "3600"},
            {"recondense_time_out", "1800"},
            {"sorb_condense_target_temp", "35.0"},
            {"number_of_retries", "2"},
            {"final_sorb_temp", "30"},
            {"high_mode_sorb_temp", "15"},
            {"pot_rate_below", "1.0"},
            {"sorb_gas_inc", "1"},
            {"low_temp_hyst", "0.2"}};
        QCOMPARE(defaults.size(), 22);
        for (const auto& [key, value] : defaults) {
            QVERIFY2(saved->getAttribute(QLatin1String(key)), key);
            // Temperatures are written with their unit.
            QString text = saved->value(QLatin1String(key));
            text.remove(QLatin1Char('K'));
            if (key != BRISEL_CONDENSE_MODE)
                QCOMPARE(text.toDouble(), QString::fromLatin1(value).toDouble());
        }
        QCOMPARE(saved->value(BRISEL_CONDENSE_MODE), QStringLiteral("Manual"));
        // Out of range: refused, the default stays.
        brisel->getAttributes()->insert(BRISEL_LOW_TEMP_THRES, QStringLiteral("20"));
        QCOMPARE(brisel->getAttributes()->floatValue(BRISEL_LOW_TEMP_THRES, false, 0), 6.5);
    }

    void token_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << "Brisel" << "Brisel";
        QTest::newRow("words before") << "temperature Brisel +Stage" << "Brisel +Stage";
    }

    void token()
    {
        QFETCH(QString, mode);
        QFETCH(QString, token);
        SystemBench b(QStringLiteral("Brisel"), mode);
        std::unique_ptr<VNBrisel> brisel(VNBrisel::getInstance(b.unit.get()));
        QVERIFY(brisel);
        QCOMPARE(brisel->getTemplateName(), token);
    }

    // The mode buttons: start/stop toggles between Shutdown and Low Temp,
    // ReCon condenses, the screen starts from Shutdown; every change of the
    // state announces whether the insert is shut down.
    void briselModes()
    {
        SystemBench b(QStringLiteral("Brisel"), QStringLiteral("Brisel"));
        std::unique_ptr<VNBrisel> brisel(VNBrisel::getInstance(b.unit.get()));
        QVERIFY(brisel);
        VNAbstractSignal* state = brisel->getStateSignal();
        QVERIFY(state);
        QSignalSpy shutdown(brisel.get(), &VNBrisel::onShutdown);

        QCOMPARE(state->getValue(), 0.0);
        QVERIFY(brisel->startStop(-1));
        QCOMPARE(state->getValue(), 1.0);
        QCOMPARE(state->toString(nullptr), QStringLiteral("Low Temp"));
        brisel->reconPressed();
        QCOMPARE(state->getValue(), 4.0);
        QCOMPARE(shutdown.count(), 2);
        QCOMPARE(shutdown.last().at(0).toBool(), false);
        QVERIFY(!brisel->startStop(-1));
        QCOMPARE(state->getValue(), 0.0);
        QCOMPARE(shutdown.last().at(0).toBool(), true);
        brisel->optimisePressed();
        QCOMPARE(state->getValue(), 3.0);
        brisel->configureScreen();
        QCOMPARE(state->getValue(), 0.0);
        QCOMPARE(shutdown.last().at(0).toBool(), true);

        VNAbstractSignal* valve = VNAbstractSignal::getSignal(QStringLiteral("Brisel.Dump Valve"));
        QVERIFY(valve);
        brisel->switchDumpValve(true);
        QCOMPARE(valve->getValue(), 1.0);
        brisel->switchDumpValve(false);
        QCOMPARE(valve->getValue(), 0.0);
    }

    // Without its script the insert has no state: the buttons do nothing.
    void briselWithoutScript()
    {
        SystemBench b(QStringLiteral("none"), QStringLiteral("Brisel"));
        std::unique_ptr<VNBrisel> brisel(VNBrisel::getInstance(b.unit.get()));
        QVERIFY(brisel);
        QVERIFY(!brisel->getStateSignal());
        QVERIFY(!brisel->startStop(-1));
        brisel->reconPressed();
        brisel->switchDumpValve(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without a unit")));
        QVERIFY(!VNBrisel::getInstance(nullptr));
    }

    // The dilution stage starts off and toggles; a second call gives the same
    // device, a destroyed one is replaced.
    void morvel()
    {
        SystemBench b(QStringLiteral("MorvelHe3"), QStringLiteral("MorvelHe3"));
        VNMorvelHe3* morvel = VNMorvelHe3::getInstance(b.unit.get());
        QVERIFY(morvel);
        QCOMPARE(VNMorvelHe3::getInstance(b.unit.get()), morvel);
        QCOMPARE(b.unit->getUnitType(), 3);
        VNAbstractSignal* state = morvel->getStateSignal();
        QVERIFY(state);
        QCOMPARE(state->getValue(), 0.0);
        QSignalSpy shutdown(morvel, &VNMorvelHe3::onShutdown);
        QVERIFY(morvel->startStop(-1));
        QCOMPARE(state->getValue(), 1.0);
        QCOMPARE(shutdown.last().at(0).toBool(), false);
        QVERIFY(!morvel->startStop(-1));
        QCOMPARE(state->getValue(), 0.0);
        QCOMPARE(shutdown.last().at(0).toBool(), true);
        state->setValue(-1);
        QVERIFY(morvel->startStop(-1));
        QCOMPARE(state->getValue(), 1.0);
        QVERIFY(QFileInfo::exists(b.dir.filePath("MorvelHe3_cfg")));

        delete morvel;
        VNMorvelHe3* again = VNMorvelHe3::getInstance(b.unit.get());
        QVERIFY(again);
        QVERIFY(again->getStateSignal());
        delete again;
    }

    // Two threads asking for a unit's device at once get the same one.
    void oneDeviceForTwoThreads()
    {
        SystemBench b(QStringLiteral("MorvelHe3"), QStringLiteral("MorvelHe3"));
        // The main thread makes the device while both wait.
        const auto seen =
            vntest::askFromTwoThreads<VNMorvelHe3>([&] { return VNMorvelHe3::getInstance(b.unit.get()); });
        QVERIFY(seen[0]);
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(seen[0]->thread(), QThread::currentThread());
        QVERIFY(seen[0]->getStateSignal());
        delete seen[0];
    }
};

VN_TEST(tst_Helium3Units)
#include "tst_Helium3Units.moc"
