// Configuration script loader: statements and continuation lines, tags and
// sections, the "__" prefix, the error report and its failure limit, the
// integrity hash, waiting for a missing signal, loads in a worker thread,
// the statement kinds the line interpreter handles so far, and a load where
// no screens registered their trend windows.
#include "testmain.h"
#include "threadrun.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNScriptItem.h"
#include "VNSignalFactory.h"
#include "VNSignalHal.h"
#include "VNTrendWindows.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace VNModel;

namespace {

// A loader whose interpreter records every statement. A statement that
// holds "!" fails there; "obj" statements make a parentless object; "need
// NAME" fails at 5 until the signal NAME exists; "timer" makes a running
// single-shot timer.
// A load on a thread of its own (see ThreadRun), with its result.
class Load
{
public:
    // The run captures this and assigns the list straight to the member, so a Load has to stay at
    // its address until the run is over. The tests build it in place and never copy or move it.
    template <class F>
    explicit Load(F f) : m_run([this, f] { m_result = f(); })
    {
    }
    bool isFinished() const { return m_run.isFinished(); }
    void waitForFinished() { m_run.waitForFinished(); }
    // Joins the thread before reading m_result; without that the copy could be taken while the
    // worker is still assigning the list.
    QList<QPointer<QObject>> result()
    {
        m_run.waitForFinished();
        return m_result;
    }

private:
    // Declared before m_run, so the list is constructed before the run that writes to it and
    // destroyed after it. Swapping the two members would let the run outlive its result.
    QList<QPointer<QObject>> m_result;
    vntest::ThreadRun m_run;
};

// Replaces the statement interpreter, so a test sees what the loader itself does: joining lines,
// filtering sections, replacing the prefix and counting failures. The loader calls create with a
// finished statement and judges it by the returned number.
class RecordingScript : public VNScript
{
public:
    using VNScript::VNScript;

    // Plain lists, filled on whichever thread runs the load. Tests that load in a worker read them
    // after waitForFinished and until then look at the atomic counters alone.
    QStringList statements;
    QStringList prefixes;
    // Raised by the timeout of a "timer" object, which shows that a timer started during a load
    // still runs afterwards.
    std::atomic<int> fired{0};
    // Raised after the two appends, so a test thread can poll it to learn that the first statement
    // has reached the interpreter.
    std::atomic<int> calls{0};

    // Follows the return convention of the real interpreter: a negative number is a failure at
    // that position, any other value means the statement was accepted. The "!" check comes first,
    // so it also fails statements that start with a known word.
    int create(const QString& statement, const QString& prefix, QObject*& object, const QString&) override
    {
        statements.append(statement);
        prefixes.append(prefix);
        ++calls;
        // The failure position is the column of the "!": "bad!here" gives -3, and the report then
        // splits the statement after "bad". In column 0 the result would be 0, which is no
        // failure, so test lines keep at least one character in front.
        const int bang = statement.indexOf(QLatin1Char('!'));
        if (bang >= 0)
            return -bang;
        // "need " is five characters long, so mid(5) is the signal name and -5 points at its first
        // character. The loader can then name the signal it is waiting for.
        if (statement.startsWith(QLatin1String("need "))) {
            if (!VNAbstractSignal::getSignal(statement.mid(5)))
                return -5;
            // The object is passed by reference, so it is cleared here to make sure that a
            // satisfied "need" line hands back no object from an earlier statement.
            object = nullptr;
            return statement.size();
        }
        // The whole statement becomes the object name, so a test can tell which line made which
        // object. There is no parent: whoever receives the created list has to delete it.
        if (statement.startsWith(QLatin1String("obj"))) {
            object = new QObject;
            object->setObjectName(statement);
        } else if (statement == QLatin1String("timer")) {
            // The timer starts on the thread that runs the load. The lambda uses this, so the
            // script has to outlive the timer or the timer must be deleted first.
            auto* timer = new QTimer;
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, [this] { ++fired; });
            timer->start(20);
            object = timer;
        }
        // Returning the full length marks the statement as read to its end. Words without a
        // meaning here, such as "ok" or a comment line, also end up here and leave the object as
        // it came in.
        return statement.size();
    }
};

// Lower-case hex, 40 characters for the 20 digest bytes, the same form in which the loader writes
// its hash line.
QByteArray sha1Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// A QPointer turns null when its object is destroyed, so an entry that was already deleted, for
// instance as the child of an earlier one, becomes a harmless delete of null.
void destroyCreated(const QList<QPointer<QObject>>& created)
{
    for (const QPointer<QObject>& p : created)
        delete p.data();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a slot from the rows of
// its _data partner. Signals and formats are registered by name for the whole process, so tests
// use names of their own (tscr., usr., nw.) and delete what they create. Q_OBJECT in a source file
// is why the .moc file is included at the end.
class tst_Script : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and removed with its content when the test object is destroyed. Writing
    // a name again replaces the earlier file.
    QTemporaryDir m_dir;

    // Gives the full path, or an empty string when the file cannot be opened. The QFile is closed
    // on return, so the bytes are flushed before the caller hands the path to a loader.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(bytes);
        return path;
    }

    // A file that cannot be opened reads as empty, so a comparison with the expected content fails
    // instead of stopping the test.
    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Loads text with a recording interpreter; the statements it saw.
    QStringList load(const QByteArray& text, const QStringList* filters = nullptr, const QString& prefix = QString(),
                     QString* report = nullptr)
    {
        RecordingScript script;
        // The script gets a pointer to the caller's list, which therefore has to live until the
        // load is done. Null is the default, and differs from a pointer to an empty list.
        script.setFilters(filters);
        // The third argument is true except in the tests that wait for a missing signal, which
        // pass false. The created objects are deleted at once, since callers of this helper look
        // at the statements and the report.
        destroyCreated(script.loadFile(nullptr, write(QStringLiteral("load.txt"), text), true, prefix, nullptr));
        if (report)
            *report = script.getErrorReport();
        return script.statements;
    }

private slots:
    void initTestCase()
    {
        // Builds the built-in formats and units, such as Kelvin, that the script lines below refer
        // to, and does so on the main thread before a worker loads anything.
        VNSignalFactory::getInstance();
        QVERIFY(m_dir.isValid());
    }

    void statementsAndContinuations_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");

        // A line indented deeper than the statement's first line is appended with its indentation
        // but without the line end: three spaces and "two", then two spaces and "three". The
        // apostrophe line between them vanishes and does not end the statement.
        QTest::newRow("continued, apostrophe line dropped")
            << QByteArray("A one\n   two\n   'dropped\n  three\nB\n")
            << QStringList{QStringLiteral("A one   two  three"), QStringLiteral("B")};
        // The last line has no line end. Handling both the pending statement and the end of the
        // file could deliver it twice or lose it.
        QTest::newRow("continuation ending the file is read once")
            << QByteArray("C\n    end of C") << QStringList{QStringLiteral("C    end of C")};
        // "E" is indented deeper than "D" and would continue it, but the blank line has closed
        // "D". As the start of a statement it loses its leading spaces.
        QTest::newRow("blank line ends a statement")
            << QByteArray("D\n\n   E\n") << QStringList{QStringLiteral("D"), QStringLiteral("E")};
        // Indentation is compared with the statement's own first line, not with column 0. G stands
        // in column 2 like F and starts anew, g2 in column 4 continues G, and H in column 1 starts
        // another.
        QTest::newRow("same column starts a new statement")
            << QByteArray("  F\n  G\n    g2\n H\n")
            << QStringList{QStringLiteral("F"), QStringLiteral("G    g2"), QStringLiteral("H")};
        // The loader consumes the tag itself, so the interpreter sees just the second line, as a
        // statement of its own despite its indentation.
        QTest::newRow("tag line is never continued")
            << QByteArray("<version=1.0>\n   indented\n") << QStringList{QStringLiteral("indented")};
        // Starting with "<" is not enough to be a tag: the link line and the lone "<" are passed
        // on. A comment line is dropped inside a statement but delivered when it stands at the top
        // level.
        QTest::newRow("top-level comment and link statement reach the interpreter")
            << QByteArray("' a comment\n<-T@S\n<\n")
            << QStringList{QStringLiteral("' a comment"), QStringLiteral("<-T@S"), QStringLiteral("<")};
        QTest::newRow("CRLF line ends")
            << QByteArray("I\r\n  i2\r\nJ\r\n") << QStringList{QStringLiteral("I  i2"), QStringLiteral("J")};
        // The file is read in pieces: lines that straddle them arrive whole.
        QByteArray big;
        // The 3000 lines make 162,075 bytes. Their lengths vary with i % 97 and the line ends
        // alternate between LF and CRLF, so the edges of the pieces fall at varying places in a
        // line. The number in each line makes a lost, doubled or split line show up in the
        // comparison.
        QStringList lines;
        for (int i = 0; i < 3000; ++i) {
            const QByteArray line = "K" + QByteArray::number(i) + QByteArray(i % 97, 'k');
            big += line + (i % 2 ? "\r\n" : "\n");
            lines << QString::fromLatin1(line);
        }
        QTest::newRow("file larger than a read") << big << lines;
    }

    void statementsAndContinuations()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QCOMPARE(load(text), expected);
    }

    // The filters name the sections to be read; text outside of sections is read in any case. The
    // rows share one file, so the difference between them comes from the filter list alone.
    void sections_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("expected");

        const QStringList all{QStringLiteral("local"), QStringLiteral("signals")};
        // The statements arrive in file order, signals before local, although the filter list
        // names local first.
        QTest::newRow("local and signals") << all
                                           << QStringList{QStringLiteral("S1"), QStringLiteral("S2"),
                                                          QStringLiteral("L"), QStringLiteral("T")};
        QTest::newRow("no filters") << QStringList() << QStringList{QStringLiteral("T")};
        QTest::newRow("signals only") << QStringList{QStringLiteral("signals")}
                                      << QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("T")};
    }

    void sections()
    {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, expected);
        // "remote" is in no filter list, so R, SR and LR must not appear, even where the section
        // lies inside an active one. S2 and L follow such an inner section and show that its
        // closing tag makes the outer one active again.
        const QByteArray text("<remote>\nR\n</remote>\n"
                              "<signals>\nS1\n<remote>\nSR\n</remote>\nS2\n</signals>\n"
                              "<local>\n<remote>\nLR\n</remote>\nL\n</local>\n"
                              "T\n");
        QString report;
        QCOMPARE(load(text, &filters, QString(), &report), expected);
        // A skipped section is no error and leaves nothing in the report.
        QVERIFY(report.isEmpty());
    }

    void tags()
    {
        RecordingScript script;
        // The stack of open sections belongs to the caller; decodeTag pushes and pops names and
        // returns false for a tag it refuses.
        QStringList stack;
        QVERIFY(script.decodeTag(QStringLiteral("<version=1.2>"), stack));
        QCOMPARE(script.getVersion(), QStringLiteral("1.2"));
        QVERIFY(script.decodeTag(QStringLiteral("<file version=7>"), stack));
        QCOMPARE(script.getFileVersion(), QStringLiteral("7"));
        // Spaces around the "=" are not part of the key or the value. The hash line that validate
        // writes has this form.
        QVERIFY(script.decodeTag(QStringLiteral("<hash = 0a1b>"), stack));
        QCOMPARE(script.getHash(), QStringLiteral("0a1b"));
        // A key without a getter here is accepted too, and like the other key=value tags it opens
        // no section.
        QVERIFY(script.decodeTag(QStringLiteral("<author=me>"), stack));
        QVERIFY(stack.isEmpty());

        QVERIFY(script.decodeTag(QStringLiteral("  <signals>"), stack));
        QVERIFY(script.decodeTag(QStringLiteral("<local >"), stack));
        QCOMPARE(stack, (QStringList{QStringLiteral("signals"), QStringLiteral("local")}));
        // No filters were set, so being inside these sections makes the script inactive. It
        // becomes active again once the stack is empty.
        QVERIFY(!script.isActive());
        // Sections close from the inside out. The refused tag leaves the stack as it was, which is
        // why closing local and then signals still works.
        QVERIFY(!script.decodeTag(QStringLiteral("</signals>"), stack));
        QVERIFY(script.decodeTag(QStringLiteral("</local>"), stack));
        QVERIFY(script.decodeTag(QStringLiteral("</signals>"), stack));
        QVERIFY(stack.isEmpty());
        QVERIFY(script.isActive());
        QVERIFY(!script.decodeTag(QStringLiteral("</signals>"), stack));
        QVERIFY(!script.decodeTag(QStringLiteral("<>"), stack));
        // Without ">" the tag is accepted and opens nothing.
        QVERIFY(script.decodeTag(QStringLiteral("<open"), stack));
        QVERIFY(stack.isEmpty());
    }

    void prefix()
    {
        RecordingScript script;
        const QString path = write(QStringLiteral("prefix.txt"), "<version=__>\n__.Temperature(x)\n  +__.y\n");
        script.loadFile(nullptr, path, true, QStringLiteral("MB1.T1"), nullptr);
        // The prefix replaces "__" in the first line and in the continuation, and it also reaches
        // the interpreter as an argument of its own. The version tag is exempt and keeps its "__".
        QCOMPARE(script.statements, QStringList{QStringLiteral("MB1.T1.Temperature(x)  +MB1.T1.y")});
        QCOMPARE(script.prefixes, QStringList{QStringLiteral("MB1.T1")});
        QCOMPARE(script.getVersion(), QStringLiteral("__"));
    }

    void errorReport()
    {
        QString report;
        // Two lines fail. "bad!here" is split at 3, into the part read and the part refused. The
        // first "</local>" comes while signals is the innermost section and is split at 1, after
        // the "<". The last two tags close the sections in the right order and add nothing.
        load("ok\nbad!here\n<local>\n<signals>\n</local>\n</signals>\n</local>\n", nullptr, QString(), &report);
        QCOMPARE(report, HTM_UNCODED + "bad" + HTM_CLOSE + HTM_ERROR + "!here" + HTM_CLOSE + HTM_BRK
                             + HTM_UNCODED + "<" + HTM_CLOSE + HTM_ERROR + "/local>" + HTM_CLOSE + HTM_BRK);
    }

    void failureLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("fragments");
        QTest::addColumn<bool>("lastRead");

        // Six failures are reported and the seventh in a row stops the load without a fragment of
        // its own, so "last" is not read.
        QTest::newRow("seventh failure ends the load") << QByteArray("f!1\nf!2\nf!3\nf!4\nf!5\nf!6\nf!7\nlast\n")
                                                       << 6 << false;
        // Five failures, a success, then five more: ten are reported, but no run reaches seven, so
        // the load goes on to "last".
        QTest::newRow("a success resets the count")
            << QByteArray("f!1\nf!2\nf!3\nf!4\nf!5\nok\nf!6\nf!7\nf!8\nf!9\nf!10\nlast\n") << 10 << true;
        QTest::newRow("failed tags count") << QByteArray("</a>\n</b>\n</c>\n</d>\n</e>\n</f>\n</g>\nlast\n")
                                           << 6 << false;
    }

    void failureLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, fragments);
        QFETCH(bool, lastRead);
        QString report;
        // One ignoreMessage stands for one expected warning, and Qt Test fails the test when it
        // does not come. The loop therefore also checks that there are at least as many warnings
        // as fragments.
        for (int i = 0; i < fragments; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create Script")));
        const QStringList seen = load(text, nullptr, QString(), &report);
        // A fragment ends with one HTM_BRK, so counting the breaks counts the reported failures.
        QCOMPARE(report.count(HTM_BRK), fragments);
        QCOMPARE(seen.contains(QStringLiteral("last")), lastRead);
    }

    void createdListAccumulatesUntilClear()
    {
        RecordingScript script;
        // The note line leaves the object as it came in and "f!" fails, so two entries also show
        // that neither line adds one.
        const QString a = write(QStringLiteral("a.txt"), "obj1\nobj2\n' note\nf!\n");
        const QString b = write(QStringLiteral("b.txt"), "obj3\n");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create Script")));
        const QList<QPointer<QObject>> first = script.loadFile(nullptr, a, true, QString(), nullptr);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(1)->objectName(), QStringLiteral("obj2"));
        // The second load adds to the list and the report of the first: obj3 makes three entries,
        // and the one failure of a.txt is still there. Reusing a script for independent loads
        // needs clear() in between.
        const QList<QPointer<QObject>> both = script.loadFile(nullptr, b, true, QString(), nullptr);
        QCOMPARE(both.size(), 3);
        QCOMPARE(script.getErrorReport().count(HTM_BRK), 1);
        QVERIFY(!script.isBusy());
        script.clear();
        QVERIFY(script.getCreated().isEmpty());
        QVERIFY(script.getErrorReport().isEmpty());
        QVERIFY(script.getFileName().isEmpty());
        // The returned list is a value of its own, so it still has its entries after clear() has
        // emptied the list in the script.
        destroyCreated(both);
    }

    void missingFileLoadsNothing()
    {
        RecordingScript script;
        // A file that cannot be read gives an empty result without an error report, and the busy
        // state is reset on this way out too.
        QVERIFY(script.loadFile(nullptr, m_dir.filePath(QStringLiteral("none.txt")), true, QString(), nullptr)
                    .isEmpty());
        QVERIFY(script.statements.isEmpty());
        QVERIFY(script.getErrorReport().isEmpty());
        QVERIFY(!script.isBusy());
    }

    void readsThroughTheCodec()
    {
        // 0xB5 alone is the program codec's micro sign, not valid UTF-8.
        const QStringList seen = load(QByteArray("range \xb5V\n"));
        // The expected character is U+03BC, the Greek letter, not U+00B5, which Latin-1 would give
        // for this byte. The two look alike but do not compare equal.
        QCOMPARE(seen, QStringList{QStringLiteral("range ") + QChar(0x03BC) + QStringLiteral("V")});
    }

    void integrityHash()
    {
        const QByteArray body("<version=3>\nA(x)\n\n   B(y)\n");
        const QString path = write(QStringLiteral("cal.txt"), body);
        VNScript script(nullptr, path);

        QVERIFY(script.validate("SN1", 0, false)); // no hash line: passes
        QVERIFY(script.validate("SN1", 0, true));
        // The digest covers the lines joined without line ends, with blank lines left out and
        // indentation kept, followed by the serial text. The body therefore becomes
        // "<version=3>A(x)   B(y)" plus "SN1".
        const QByteArray digest = sha1Hex(QByteArray("<version=3>A(x)   B(y)SN1"));
        QCOMPARE(script.getHash(), QString::fromLatin1(digest));
        // The hash line goes in front and the rest of the file stays byte for byte the same,
        // including the blank line that the digest leaves out.
        QCOMPARE(read(path), QByteArray("<hash = ") + digest + ">\n" + body);

        QVERIFY(script.validate("SN1", 0, false));
        QVERIFY(!script.validate("SN2", 0, false));
        // Writing again checks and leaves the file alone.
        QVERIFY(script.validate("SN1", 0, true));
        // With a hash line present, true no longer means write: a wrong serial is refused and the
        // stored digest is not replaced.
        QVERIFY(!script.validate("SN2", 0, true));
        QCOMPARE(read(path), QByteArray("<hash = ") + digest + ">\n" + body);

        // Blank lines and line ends do not count, line content does.
        QByteArray crlf = read(path);
        // The script keeps the path and reads the file anew at every validate, so rewriting it
        // here is enough. The appended line of three spaces counts as blank.
        crlf.replace("\n", "\r\n");
        crlf.append("\r\n   \r\n");
        write(QStringLiteral("cal.txt"), crlf);
        QVERIFY(script.validate("SN1", 0, false));
        QByteArray edited = read(path);
        edited.replace("B(y)", "B(z)");
        write(QStringLiteral("cal.txt"), edited);
        QVERIFY(!script.validate("SN1", 0, false));

        // A later hash line is part of the digest input.
        write(QStringLiteral("cal.txt"), QByteArray("<hash = ") + digest + ">\n" + body + "<hash = 00>\n");
        // The first hash line is left out of the digest; the one added at the end is hashed like
        // other content and changes the result.
        QVERIFY(!script.validate("SN1", 0, false));

        VNScript unnamed;
        QVERIFY(!unnamed.validate("SN1", 0, false));
        VNScript missing(nullptr, m_dir.filePath(QStringLiteral("none.txt")));
        QVERIFY(!missing.validate("SN1", 0, true));
    }

    void waitsForMissingSignal()
    {
        RecordingScript script;
        QSignalSpy status(&script, &VNScript::reportStatus);
        const QString path = write(QStringLiteral("wait.txt"), "need tscr.Late\nobj after\n");
        // The load blocks in the worker while this thread goes on. false lets the loader wait for
        // the missing signal instead of reporting a failure at once.
        Load load([&] { return script.loadFile(nullptr, path, false, QString(), nullptr); });
        // Makes sure that the worker has tried the "need" line before the pause below begins;
        // otherwise a slow thread start could pass for waiting.
        QTRY_COMPARE(script.calls.load(), 1);
        QThread::msleep(150);
        QVERIFY(!load.isFinished());
        // Constructing the signal registers its name, which is what ends the wait in the worker.
        auto late = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("tscr.Late"), QString(),
                                                       QStringLiteral(""));
        load.waitForFinished();
        const QList<QPointer<QObject>> created = load.result();
        QVERIFY(script.getErrorReport().isEmpty());
        // Looks at the last entry, so it does not matter how often the "need" line was tried
        // before.
        QCOMPARE(script.statements.last(), QStringLiteral("obj after"));
        // Two reports: one with true and the name when the wait begins, and one with false when it
        // is over. They are counted after the join, when no more can come.
        QCOMPARE(status.size(), 2);
        QCOMPARE(status.at(0).at(0).toBool(), true);
        QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("waiting for signal: tscr.Late"));
        QCOMPARE(status.at(1).at(0).toBool(), false);
        destroyCreated(created);
    }

    void endedWaitReportsTheFailure()
    {
        // On the heap, because the test deletes the script while its own loadFile is still
        // running. The lambda copies the pointer and the path, so it depends on no local variable.
        auto* script = new RecordingScript;
        const QString path = write(QStringLiteral("never.txt"), "need tscr.Never\n");
        Load load([script, path] { return script->loadFile(nullptr, path, false, QString(), nullptr); });
        QTRY_COMPARE(script->calls.load(), 1);
        // Has to be set before the delete, since ending the wait is what produces this warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create Script: tscr.Never")));
        // The destructor ends the wait and waits for the load to finish.
        delete script;
        load.waitForFinished();
    }

    void workerThreadLoadAdoptsObjects()
    {
        RecordingScript script;
        const QString path = write(QStringLiteral("async.txt"), "obj async\ntimer\n");
        Load load([&] { return script.loadFile(nullptr, path, true, QString(), nullptr); });
        load.waitForFinished();
        const QList<QPointer<QObject>> created = load.result();
        QCOMPARE(created.size(), 2);
        // The objects were made in the worker, which has ended. They must belong to this thread,
        // or their events and timers would have no event loop left to run in.
        for (const QPointer<QObject>& p : created)
            QCOMPARE(p->thread(), QThread::currentThread());
        // Moving a QObject restarts its active timers in the new thread. QTRY_COMPARE runs the
        // event loop here, so the 20 ms timer can fire, once as it is single-shot.
        QTRY_COMPARE(script.fired.load(), 1);
        destroyCreated(created);
    }

    void interpreter_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<int>("result");

        // The result is the number of characters read, or the negative position of the failure.
        // "<signals>" is read whole and gives 9; "<-Target@" is nine characters long, so -9 points
        // at the name of the missing source. The legend line gives 0, which is no failure.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("tag") << QStringLiteral("<signals>") << 9;
        QTest::newRow("hash statement") << QStringLiteral("#anything(x)") << -1;
        QTest::newRow("no identifier") << QStringLiteral("-5") << -1;
        QTest::newRow("plain name, no definition") << QStringLiteral("tscr.NoSuch") << -1;
        QTest::newRow("missing HAL") << QStringLiteral("$tscrNoHal") << -1;
        QTest::newRow("slew without a signal") << QStringLiteral("/rate=1") << -1;
        QTest::newRow("link source missing") << QStringLiteral("<-Target@tscr.Nothing") << -9;
        QTest::newRow("legends without a window") << QStringLiteral("Legends[2x3]") << 0;
    }

    void interpreter()
    {
        QFETCH(QString, statement);
        QFETCH(int, result);
        VNScript script;
        QObject* object = nullptr;
        QCOMPARE(script.create(statement, QString(), object, QString()), result);
        QVERIFY(!object);
    }

    void interpreterObjects()
    {
        VNScript script;
        QObject* object = nullptr;

        // Comments annotate the last object when it is a script item.
        VNScriptItem item;
        // The object argument goes both ways: it brings in the object of the previous statement
        // and takes back the one this statement made or found.
        object = &item;
        QCOMPARE(script.create(QStringLiteral("' the sensor"), QString(), object, QString()), 12);
        QCOMPARE(item.getItemDescription(), QStringLiteral("' the sensor"));

        // Format lines.
        const QString unit = QStringLiteral("+tscrVolts@Voltage(Voltage|{-3,3})=tsv{0}");
        // The returned length shows that the line was read to its end; the lookup shows that the
        // new unit is registered under its name.
        QCOMPARE(script.create(unit, QString(), object, QString()), unit.size());
        QVERIFY(VNFormat::getFormat(QStringLiteral("tscrVolts"), nullptr));

        // HALs by name; a slew statement needs a signal, not a HAL.
        auto hal = std::make_unique<VNSignalHal>(nullptr, SIGNAL_HAL_NONE);
        // The "$" line looks the HAL up by its object name, so the name is set before registerHal.
        hal->setObjectName(QStringLiteral("tscrHal"));
        hal->registerHal();
        QCOMPARE(script.create(QStringLiteral("$tscrHal"), QString(), object, QString()), 8);
        QCOMPARE(object, hal.get());
        QCOMPARE(script.create(QStringLiteral("/rate=1"), QString(), object, QString()), -1);

        // Links: "<-TARGET@SOURCE" links SOURCE to TARGET.
        auto target = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("tscr.Target"), QString(),
                                                         QStringLiteral(""));
        auto source = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("tscr.Source"), QString(),
                                                         QStringLiteral(""));
        // The leading dot is completed with the prefix, so ".Target" with "tscr" means
        // tscr.Target. The object handed back is the source, the signal that received the link.
        const QString link = QStringLiteral("<-.Target@tscr.Source");
        QCOMPARE(script.create(link, QStringLiteral("tscr"), object, QString()), link.size());
        QCOMPARE(object, source.get());
        QCOMPARE(source->getLink(), target.get());
    }

    // A script as a user writes it, through the real interpreter: signals,
    // a condition line, a table with columns named like units.
    void userScript()
    {
        // The two last lines look like unit definitions but follow the table line, so they become
        // its columns. In that line "\\n" is a backslash and an n within the statement; the final
        // "\n" ends it.
        const QByteArray text = "usr.A(Float):=5\n"
                                "usr.C(Float):=1\n"
                                "+Lim[C high]@usr.C(usr.A > 10)=0\n"
                                "UsrTable(structure)=^#,#^\\n^\\n\n"
                                "+T<0>(Kelvin)=x\n"
                                "+V<1>(Volts)=y\n";
        VNScript script;
        const QList<QPointer<QObject>> created =
            script.loadFile(nullptr, write(QStringLiteral("user.txt"), text), true, QString(), nullptr);
        QVERIFY2(script.getErrorReport().isEmpty(), qPrintable(script.getErrorReport()));
        auto* c = VNAbstractSignal::getSignal(QStringLiteral("usr.C"));
        QVERIFY(c);
        QCOMPARE(c->getConditions().size(), 1);
        QVERIFY(c->findCondition(QStringLiteral("Lim")));
        auto* table = VNProfileStructure::getStructure(QStringLiteral("UsrTable"));
        QVERIFY(table);
        QCOMPARE(table->getColumnCount(), 2);
        QVERIFY(table->getDescription(false).contains(QLatin1String("+T<0>(Kelvin)=x\n+V<1>(Volts)=y")));
        // Not taken for format definitions: the units keep their own.
        QCOMPARE(VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr)->getAbbr(), QStringLiteral("K"));
        // Deletes the signals and the table, so their names do not stay registered for later
        // tests.
        destroyCreated(created);
    }

    // A slew rate or an inverse whose equation sets a signal that has one
    // (here, through an index shift that calls the signal): each set worked
    // the equation out again, which set the signal again, until the stack
    // ran out. The set that comes back while the equation is worked out is
    // refused.
    void equationSettingItsOwnSignal_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("slew rate") << QByteArray("0(\nW<W\n0\n/1<W{W(0,(\n");
        QTest::newRow("inverse") << QByteArray("W<9\n0(\n\\ (W(0,(\nW(0,(\n");
    }
    void equationSettingItsOwnSignal()
    {
        QFETCH(QByteArray, text);
        VNScript script;
        const QList<QPointer<QObject>> created =
            script.loadFile(nullptr, write(QStringLiteral("own.txt"), text), true, QString(), nullptr);
        // Getting here is the main check, since endless recursion would end the process. The error
        // report is not compared, so other lines of these texts may fail.
        QVERIFY(VNAbstractSignal::getSignal(QStringLiteral("W")));
        destroyCreated(created);
    }

    // A new-signal line that does not read leaves no signal behind.
    void failedSignalLineMakesNothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("bad head") << "usrBad<";
        // This line breaks off at its very end, after the name, the unit and most of the equation
        // have been read, so a signal made on the way would have to be removed again.
        QTest::newRow("bad equation") << "usrBad(Kelvin):=4.2+";
    }
    void failedSignalLineMakesNothing()
    {
        QFETCH(QString, line);
        VNScript script;
        QObject* object = nullptr;
        QVERIFY(script.create(line, QString(), object, QString()) < 0);
        QVERIFY(!object);
        // Both rows use the same name, so a signal left over from the first would show up in the
        // second as well.
        QVERIFY(!VNAbstractSignal::getSignal(QStringLiteral("usrBad")));
    }

    // A line or statement longer than 1 MiB ends the load with an error
    // instead of filling the memory; what came before it ran.
    void overlongLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        // 2 << 20 is 2,097,152 bytes, twice the limit, in a single line.
        QTest::newRow("one line") << QByteArray("obj1\n") + QByteArray(2 << 20, 'x') + "\nobj2\n";
        // Here every line is far below the limit and their sum is not: 4 characters and ten times
        // 100,002 make 1,000,024, and the eleventh continuation passes 1,048,576.
        QByteArray continued("obj1\nlong\n");
        for (int i = 0; i < 20; ++i)
            continued += "  " + QByteArray(100000, 'y') + "\n";
        QTest::newRow("continuation lines") << continued + "obj2\n";
    }
    void overlongLines()
    {
        QFETCH(QByteArray, text);
        QString report;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("longer than")));
        const QStringList statements = load(text, nullptr, QString(), &report);
        // Neither the overlong statement nor obj2 behind it reaches the interpreter.
        QCOMPARE(statements, QStringList{QStringLiteral("obj1")});
        QVERIFY(report.contains(QLatin1String("too long")));
    }

    void unavailableKinds_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("interface") << QStringLiteral("Remote1(interface)");
    }

    void unavailableKinds()
    {
        QFETCH(QString, statement);
        // Seven of them do not end the load; the failure after them is reported.
        QByteArray text;
        // Seven failures in a row would end the load, so reaching "#after" shows that unavailable
        // statements are not counted as failures.
        for (int i = 0; i < 7; ++i)
            text += statement.toUtf8() + '\n';
        text += "#after\n";
        VNScript script;
        // Qt Test matches expected messages in any order, so the failure of the last line may be
        // announced first.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create Script: ")));
        for (int i = 0; i < 7; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not available")));
        script.loadFile(nullptr, write(QStringLiteral("plot.txt"), text), true, QString(), nullptr);
        // Repeated statements are kept one by one, not merged.
        QCOMPARE(script.getUnavailable().size(), 7);
        QCOMPARE(script.getUnavailable().first(), statement);
        const QString report = script.getErrorReport();
        // The report follows the file: first the unavailable statement, at the end the failed
        // "#after", marked at position 1.
        QVERIFY(report.startsWith(VNScript::unavailableFragment(statement)));
        QVERIFY(report.contains(VNScript::ms_unavailableNote));
        QVERIFY(report.endsWith(VNScript::errorFragment(QStringLiteral("#after"), 1)));
    }
    // Where no screens registered their trend windows (a headless tool), a
    // script's window, trace and legend lines are reported as not available
    // and make no widget; the rest of the script loads. (With the screens
    // registered, as in every program with screens, the graph tests load
    // such lines into windows.)
    void windowLinesWithoutScreens()
    {
        VNAbstractSignal a(nullptr, QStringLiteral("nw.A"), QStringLiteral("Kelvin"), QStringLiteral("1"));
        VNTrendWindows* registered = VNTrendWindows::get();
        QVERIFY(registered);
        VNTrendWindows::install(nullptr);
        // QVERIFY and QCOMPARE return from the function when they fail. The guard puts the
        // registration back on those ways out too, so later tests still find the screens.
        auto restore = qScopeGuard([registered] { VNTrendWindows::install(registered); });

        const QByteArray windowLines = "Window[400x300](white,black)\n"
                                       "Full Axis&Bar(red)=nw.A(Legend)\n"
                                       "Framed Button(black)(Legend)\n";
        const QString path = write(QStringLiteral("headless.txt"), windowLines + "nw.B(Float):=2\n");
        // Counted before the load, so widgets left by other tests do not matter and a hidden new
        // one is noticed.
        const qsizetype widgets = QApplication::allWidgets().size();
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not available")));
        VNScript script;
        const QList<QPointer<QObject>> created = script.loadFile(nullptr, path, true, QString(), nullptr);

        // The lines are listed unchanged and in file order; SkipEmptyParts drops the empty piece
        // after the last line end.
        QCOMPARE(script.getUnavailable(),
                 QString::fromLatin1(windowLines).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        QVERIFY(script.getErrorReport().contains(VNScript::ms_unavailableNote));
        QVERIFY(!script.getCurrentWindow());
        QCOMPARE(QApplication::allWidgets().size(), widgets);
        QVERIFY(VNAbstractSignal::getSignal(QStringLiteral("nw.B")));
        destroyCreated(created);
    }
};

VN_TEST(tst_Script)
#include "tst_Script.moc"
