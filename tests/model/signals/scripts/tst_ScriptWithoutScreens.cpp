// A script loaded where no screens registered their trend windows (a
// headless tool): its window, trace and legend lines are reported as not
// available and make no widget; the rest of the script loads. (With the
// screens registered, as in every program with screens, the same lines make
// a window: the graph tests load them.)
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNTrendWindows.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace VNModel;

class tst_ScriptWithoutScreens : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    static int widgetCount() { return int(QApplication::allWidgets().size()); }

    const QByteArray m_text = "Window[400x300](white,black)\n"
                              "Full Axis&Bar(red)=nw.A(Legend)\n"
                              "Framed Button(black)(Legend)\n";

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    void windowLinesAreNotAvailable()
    {
        VNAbstractSignal a(nullptr, QStringLiteral("nw.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        VNTrendWindows* registered = VNTrendWindows::get();
        QVERIFY(registered);
        VNTrendWindows::install(nullptr);
        auto restore = qScopeGuard([registered] { VNTrendWindows::install(registered); });

        const QString path = write(QStringLiteral("headless.txt"), m_text + "nw.B(Float):=2\n");
        const int widgets = widgetCount();
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not available")));
        VNScript script;
        const QList<QPointer<QObject>> created = script.loadFile(nullptr, path, true, QString(), nullptr);

        QCOMPARE(script.getUnavailable(), QString::fromLatin1(m_text).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        QVERIFY(script.getErrorReport().contains(VNScript::ms_unavailableNote));
        QVERIFY(!script.getCurrentWindow());
        QCOMPARE(widgetCount(), widgets);
        // The signal line after them still loads.
        QVERIFY(VNAbstractSignal::getSignal(QStringLiteral("nw.B")));
        for (const QPointer<QObject>& p : created)
            delete p.data();
    }
};

VN_TEST(tst_ScriptWithoutScreens)
#include "tst_ScriptWithoutScreens.moc"
