// Repeated log lines fold into one line and a count.
#include "testmain.h"

#include "VNLogFolder.h"

#include <QTest>

// Feeds each row's messages, in order, to one new VNLogFolder and compares all the lines it gives
// back. A call to take() can yield no line, one line or several, so the results are joined into
// one list before the compare. Times come from the rows, so nothing waits.
class tst_LogFolder : public QObject
{
    Q_OBJECT

private slots:
    void folds_data()
    {
        // Each message: kind letter (W warning, D debug), text, time in ms.
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("a line repeated every pass")
            << QStringList{"W a 0", "W a 1000", "W a 2000", "W b 3000"}
            << QStringList{"a", "last message repeated 2 times", "b"};
        QTest::newRow("different lines all logged") << QStringList{"W a 0", "W b 1", "W a 2"}
                                                    << QStringList{"a", "b", "a"};
        QTest::newRow("same text, other kind") << QStringList{"W a 0", "D a 1"} << QStringList{"a", "a"};
        // The repeats at 30000 and 60000 make the first count of 2. The one at 61000 falls into a
        // new count, which the different line c brings out as 1.
        QTest::newRow("a minute of repeats is counted")
            << QStringList{"W a 0", "W a 30000", "W a 60000", "W a 61000", "W c 62000"}
            << QStringList{"a", "last message repeated 2 times", "last message repeated 1 times", "c"};
    }

    void folds()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, logged);
        VNLogFolder folder;
        QStringList lines;
        for (const QString& message : messages) {
            const QStringList parts = message.split(QLatin1Char(' '));
            const QtMsgType type = parts.at(0) == QLatin1String("W") ? QtWarningMsg : QtDebugMsg;
            lines << folder.take(type, parts.at(1), parts.at(2).toLongLong());
        }
        QCOMPARE(lines, logged);
    }
};

VN_TEST(tst_LogFolder)
#include "tst_LogFolder.moc"
