// The message and question popups as a user meets them: kinds and icons,
// geometry, the picture-only question, answers by tap, a touch outside, the
// input lock, closing from outside, requests that come while one is open,
// and the offscreen answers where nobody can tap.
#include "testmain.h"
#include "paneltestkit.h"
#include "../ScreenWalk.h"

#include <memory>

#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <cmath>
#include <QPixmap>
#include <QPushButton>

using namespace VNGui;
using namespace paneltest;

namespace {

// Relative luminance in the WCAG sense, from 0 for black to 1 for white: the three weights add up
// to 1 and the alpha byte is not read. drawnContrast builds its ratios on it.
double luminance(QRgb c)
{
    // Undoes the sRGB curve before the channels are weighted, since luminance adds up linear
    // light. A channel of 128 gives about 0.216, not 0.5; near black the curve is a straight line,
    // hence the two branches.
    auto lin = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

// The contrast ratio of a label's text as it is drawn: its commonest colour
// is the background, the one farthest from it the glyphs' core.
double drawnContrast(QWidget* window, QWidget* label)
{
    // Grabs the window cropped to the label, not the label by itself, so that whatever the window
    // draws over the label, such as the shade of the input lock, counts in the measured colours.
    const QImage image = window->grab(QRect(label->mapTo(window, QPoint(0, 0)), label->size())).toImage();
    // Pixels per colour. The mask drops the alpha byte, so that one colour makes one entry, and
    // operator[] starts a new colour at 0.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    // Starting at black needs no special case: counts.value gives 0 for a colour that is absent,
    // so the first entry then wins, and if black is present its own count is the one to beat.
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    const double lb = luminance(background);
    // 1.0 is the ratio of a colour to itself. A label whose text does not show comes out at 1.0
    // and fails both limits in messagesReadable.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double lt = luminance(it.key());
        // Putting the lighter colour on top makes the ratio the same for light text on dark and
        // dark text on light. The 0.05 keeps the divisor above zero: white on black gives 1.05 /
        // 0.05 = 21, the largest value possible.
        best = std::max(best, (std::max(lt, lb) + 0.05) / (std::min(lt, lb) + 0.05));
    }
    return best;
}

} // namespace

class tst_MessagePopups : public QObject
{
    Q_OBJECT

private:
    // Parent handed to the popups. Created in initTestCase, owned here as a raw pointer and
    // deleted in cleanupTestCase; a popup that is still its child goes with it.
    QWidget* m_screen = nullptr;

private:
    std::unique_ptr<paneltest::SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new paneltest::SampleStyle);
        m_screen = new QWidget;
        m_screen->setObjectName(QStringLiteral("screen"));
        // The popup rectangles expected below fit this size: a popup 200 high and centred starts
        // at (272 - 200) / 2 = 36, and the large question covers the full 480 by 272.
        m_screen->setGeometry(0, 0, 480, 272);
        m_screen->setStyleSheet(QStringLiteral("background: #203040;"));
        m_screen->show();
        // A failure here makes Qt Test skip the test functions, which would otherwise run over a
        // screen that is not up.
        QVERIFY(QTest::qWaitForWindowExposed(m_screen));
    }
    void cleanupTestCase()
    {
        m_style.reset();
        delete m_screen;
    }

    void messageKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("msgType");
        QTest::addColumn<bool>("icon");
        QTest::newRow("error") << 0 << "error" << true;
        QTest::newRow("warning") << 1 << "warning" << true;
        QTest::newRow("info") << 2 << "info" << true;
        // 7 is none of the three kinds. The dialog keeps the msgType it had, "info" from the call
        // that messageKinds makes first, and shows no icon.
        QTest::newRow("other keeps the kind") << 7 << "info" << false;
    }
    void messageKinds()
    {
        QFETCH(int, type);
        QFETCH(QString, msgType);
        QFETCH(bool, icon);
        // Puts the shared dialog into a known state first. The row with type 7 then finds "info"
        // whichever row ran before it, and the title and text checks prove that the second call
        // replaces the old ones.
        VNErrorDialog::getInstance(m_screen, QStringLiteral("Prev"), QStringLiteral("p"), INFO_MSG);
        VNErrorDialog* d = VNErrorDialog::getInstance(m_screen, QStringLiteral("Title"), QStringLiteral("Text"), type);
        QCOMPARE(d->ui.labelTitle->text(), QStringLiteral("Title"));
        QCOMPARE(d->ui.labelText->text(), QStringLiteral("Text"));
        QCOMPARE(d->ui.labelText->property("msgType").toString(), msgType);
        QCOMPARE(d->ui.labelTitle->property("msgType").toString(), msgType);
        QCOMPARE(!d->ui.labelIcon->pixmap().isNull(), icon);
        QCOMPARE(d->objectName(), QStringLiteral("VNErrorDialog"));
        QCOMPARE(d->geometry(), QRect(0, 36, 480, 200));
    }

    // Title and text read at arm's length: full contrast once the input lock
    // is gone, and large-text contrast under the lock's shade meanwhile.
    void messagesReadable_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("error") << int(ERROR_MSG);
        QTest::newRow("warning") << int(WARNING_MSG);
        QTest::newRow("info") << int(INFO_MSG);
        // -1 is a marker of this test, not a message kind: it selects the branch that opens the
        // dialog through displayInfoMessage.
        QTest::newRow("info-window") << -1;
    }
    void messagesReadable()
    {
        QFETCH(int, type);
        PopupsOn on;
        // The lock is still expected after this call with 0: the first round of measurements is
        // made under it.
        VNTransparentLabelWidget::setLockDuration(0);
        VNErrorDialog* d = nullptr;
        if (type < 0) {
            // The message that returns at once, in a window of its own.
            VNErrorDialog::displayInfoMessage(m_screen, QStringLiteral("Saved"), QStringLiteral("Table saved."), true);
            d = VNErrorDialog::instance();
        } else {
            // The display calls for errors and warnings wait for OK and would hold up the
            // measuring, so the dialog is configured and shown directly.
            d = VNErrorDialog::getInstance(m_screen, QStringLiteral("Failed"), QStringLiteral("Card not found."),
                                           type);
            d->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // Must hold before the first round, or the lower limit would be applied to text that is
        // not shaded.
        QVERIFY(d->inputLock()->isVisible());
        for (QLabel* label : {d->ui.labelTitle, d->ui.labelText}) {
            const double locked = drawnContrast(d, label);
            QVERIFY2(locked >= 3.0, qPrintable(label->objectName() + QStringLiteral(" locked: ") + QString::number(locked)));
        }
        // Polls while running the event loop, which the lock needs in order to end. The same
        // labels must then reach 4.5 instead of 3.0.
        QTRY_VERIFY(!d->inputLock()->isVisible());
        for (QLabel* label : {d->ui.labelTitle, d->ui.labelText}) {
            const double open = drawnContrast(d, label);
            QVERIFY2(open >= 4.5, qPrintable(label->objectName() + QStringLiteral(": ") + QString::number(open)));
        }
        shot(QStringLiteral("message-") + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral("-read"),
             {m_screen, d});
        VNErrorDialog::closeDialog();
        d->hide();
    }

    void warningWaitsForOkAfterTheLock()
    {
        // Without a PopupsOn in scope the display calls return at once with nothing shown, as
        // nobodyCanAnswerOffscreen checks.
        PopupsOn on;
        bool early = false;
        // displayWarningMessage blocks until it is answered, so both taps are arranged before the
        // call and run from the event loop inside it.
        whenShown(&VNErrorDialog::instance, [&] {
            QVERIFY(VNErrorDialog::instance()->isVisible());
            shot(QStringLiteral("message-warning"), {m_screen, VNErrorDialog::instance()});
            tap(VNErrorDialog::instance()->ui.btnOk);
        });
        // A tap during the input lock lands on the lock, not on OK.
        later(5, [&] {
            // If the dialog is not up yet at this moment, no tap is made and early stays false.
            if (VNErrorDialog::instance() && VNErrorDialog::instance()->isVisible()) {
                tap(VNErrorDialog::instance()->ui.btnOk);
                early = !VNErrorDialog::instance()->isVisible();
            }
        });
        VNErrorDialog::displayWarningMessage(m_screen, QStringLiteral("Low level"),
                                             QStringLiteral("The helium level is below 10 %."));
        // early turns true if the first tap closed the dialog, that is, if the lock let it through
        // to OK.
        QVERIFY(!early);
        QVERIFY(!VNErrorDialog::instance()->isVisible());
    }

    void infoReturnsAtOnceAndAWarningTakesTheWindow()
    {
        PopupsOn on;
        VNErrorDialog::displayInfoMessage(m_screen, QStringLiteral("Saved"), QStringLiteral("Table saved."), true);
        // The call has already returned with the dialog open. The error message below takes over
        // this same object, so d stays valid and shows the change of object name and kind.
        VNErrorDialog* d = VNErrorDialog::instance();
        QVERIFY(d->isVisible());
        QCOMPARE(d->objectName(), QStringLiteral("VNErrorDialogWindow"));
        shot(QStringLiteral("message-info"), {m_screen, d});
        whenShown(&VNErrorDialog::instance, [&] { tap(VNErrorDialog::instance()->ui.btnOk); });
        VNErrorDialog::displayErrorMessage(m_screen, QStringLiteral("Failed"), QStringLiteral("Card not found."));
        QCOMPARE(d->objectName(), QStringLiteral("VNErrorDialog"));
        QCOMPARE(d->ui.labelText->property("msgType").toString(), QStringLiteral("error"));
        QVERIFY(!d->isVisible());
    }

    void questionAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        QTest::newRow("accept") << "ok" << true;
        QTest::newRow("reject") << "cancel" << false;
        QTest::newRow("touch outside") << "outside" << false;
        QTest::newRow("closed from outside") << "close" << false;
    }
    void questionAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, answer);
        PopupsOn on;
        // instance needs an argument here and whenShown takes a callable without any, hence the
        // lambda. The answer is arranged first because the question blocks.
        whenShown([] { return VNConfirmDialog::instance(false); }, [&] {
            VNConfirmDialog* d = VNConfirmDialog::instance(false);
            if (how == QLatin1String("ok"))
                tap(d->ui.btnOk);
            else if (how == QLatin1String("cancel"))
                tap(d->ui.btnCancel);
            else if (how == QLatin1String("outside"))
                tapWindowAt(d, QPoint(240, 10));
            else
                VNConfirmDialog::closeDialog();
        });
        const bool result = VNConfirmDialog::displayYesNoMessage(m_screen, QStringLiteral("Heater"),
                                                                 QStringLiteral("Switch the heater off?"));
        QCOMPARE(result, answer);
        // An answered dialog is hidden, not deleted, so its captions and geometry can still be
        // read.
        VNConfirmDialog* d = VNConfirmDialog::instance(false);
        QCOMPARE(d->ui.btnOk->text(), QStringLiteral("Yes"));
        QCOMPARE(d->ui.btnCancel->text(), QStringLiteral("No"));
        QCOMPARE(d->geometry(), QRect(0, 36, 480, 200));
        QVERIFY(!d->isVisible());
    }

    void pictureAndLargeQuestion()
    {
        PopupsOn on;
        QPixmap picture(64, 64);
        // A new QPixmap has undefined contents until it is filled.
        picture.fill(Qt::yellow);
        whenShown([] { return VNConfirmDialog::instance(true); }, [&] {
            VNConfirmDialog* d = VNConfirmDialog::instance(true);
            // With an empty message the picture gets its own large label and the icon stays empty.
            QVERIFY(d->pictureLabel()->isVisible());
            QVERIFY(d->ui.labelIcon->pixmap().isNull());
            QCOMPARE(d->pictureLabel()->geometry(), QRect(99, 6, 375, 170));
            shot(QStringLiteral("question-picture-large"), {m_screen, d});
            tap(d->ui.btnOk);
        });
        QVERIFY(VNConfirmDialog::displayCustomMessage(m_screen, QStringLiteral("Check"), QString(),
                                                      QStringLiteral("Go"), QStringLiteral("Stop"), true,
                                                      &picture, true));
        VNConfirmDialog* large = VNConfirmDialog::instance(true);
        QCOMPARE(large->geometry(), QRect(0, 0, 480, 272));
        QCOMPARE(large->objectName(), QStringLiteral("VNConfirmDialogWindow"));

        // With a message the picture takes the icon's place; without one the
        // information icon shows.
        large->configure(m_screen, QStringLiteral("t"), QStringLiteral("m"), &picture);
        QVERIFY(!large->pictureLabel()->isVisible());
        QCOMPARE(large->ui.labelIcon->pixmap().size(), QSize(64, 64));
        large->configure(m_screen, QStringLiteral("t"), QStringLiteral("m"), nullptr);
        QVERIFY(!large->ui.labelIcon->pixmap().isNull());
        // The question above was answered Go, so a false here shows that the old answer does not
        // survive configure.
        QVERIFY(!large->lastAnswer());
    }

    // Each kind of popup over a screen, read by the layout check: all of it
    // on the panel, its texts whole, its buttons big enough to tap.
    void everyPopupFits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("picture");
        QTest::newRow("warning") << "warning" << false << false;
        QTest::newRow("question") << "question" << false << false;
        QTest::newRow("large question") << "question" << true << false;
        QTest::newRow("large picture question") << "question" << true << true;
    }
    void everyPopupFits()
    {
        QFETCH(QString, kind);
        QFETCH(bool, large);
        QFETCH(bool, picture);
        PopupsOn on;
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::yellow);
        // Filled in the callbacks and checked at the end: a failed QVERIFY inside a callback would
        // leave the lambda before the tap that closes the popup.
        QStringList problems;
        const QString where = QStringLiteral("popup ") + QString::fromLatin1(QTest::currentDataTag());
        if (kind == QLatin1String("warning")) {
            whenShown(&VNErrorDialog::instance, [&] {
                problems = auditWindows({VNErrorDialog::instance()}, where, {m_screen});
                tap(VNErrorDialog::instance()->ui.btnOk);
            });
            VNErrorDialog::displayWarningMessage(m_screen, QStringLiteral("Low level"),
                                                 QStringLiteral("The helium level is below 10 %."));
        } else {
            whenShown([=] { return VNConfirmDialog::instance(large); }, [&] {
                VNConfirmDialog* d = VNConfirmDialog::instance(large);
                problems = auditWindows({d}, where, {m_screen});
                shot(QStringLiteral("popup-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')),
                     {m_screen, d});
                tap(d->ui.btnCancel);
            });
            // The picture row passes an empty text along with the pixmap, which gives the
            // picture-only layout; the other question rows pass a text and no pixmap.
            VNConfirmDialog::displayYesNoMessage(m_screen, QStringLiteral("Magnet"),
                                                 picture ? QString() : QStringLiteral("Ramp the magnet to zero?"),
                                                 large, picture ? &pixmap : nullptr);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void aSecondQuestionWaitsAndEachCallerGetsItsOwnAnswer()
    {
        PopupsOn on;
        // Starts as true, so that the false expected at the end must come from the second
        // question.
        bool inner = true;
        QString innerTitleSeen;
        // While the first question is up, a timer asks a second one; it waits
        // until the first is answered (Yes), then shows its own texts and is
        // answered No.
        whenShown([] { return VNConfirmDialog::instance(false); }, [&] {
            // Asks from a fresh timer event, inside the event loop of the first question. The
            // second call thus sits on top of the first on the stack, and the first cannot return
            // until the second has.
            later(0, [&] {
                // Answers the first question once its lock has run out; an earlier tap would land
                // on the lock. It has to be set before the second call, which blocks.
                later(LOCK_MS + 30, [&] { tap(VNConfirmDialog::instance(false)->ui.btnOk); });
                whenShown(
                    [] {
                        // Both questions use the same dialog object, so visibility cannot tell
                        // them apart. Returning null until the title reads "Second" keeps the No
                        // from going to the first question.
                        VNConfirmDialog* d = VNConfirmDialog::instance(false);
                        return d && d->ui.labelTitle->text() == QLatin1String("Second") ? d : nullptr;
                    },
                    [&] {
                        innerTitleSeen = VNConfirmDialog::instance(false)->ui.labelTitle->text();
                        tap(VNConfirmDialog::instance(false)->ui.btnCancel);
                    });
                inner = VNConfirmDialog::displayConfirmMessage(m_screen, QStringLiteral("Second"),
                                                               QStringLiteral("second?"));
            });
        });
        const bool outer = VNConfirmDialog::displayConfirmMessage(m_screen, QStringLiteral("First"),
                                                                  QStringLiteral("first?"));
        QTRY_VERIFY(!VNConfirmDialog::instance(false)->isVisible());
        QVERIFY(outer);
        QVERIFY(!inner);
        QCOMPARE(innerTitleSeen, QStringLiteral("Second"));
    }

    void nobodyCanAnswerOffscreen()
    {
        // The default on the offscreen platform: nothing shows, the message is
        // logged with its title and questions answer Cancel.
        QTest::ignoreMessage(QtWarningMsg, "Failed: nothing there");
        // The ignored message is a check as well: Qt Test fails the function if the expected
        // warning does not arrive.
        QCOMPARE(VNErrorDialog::displayErrorMessage(m_screen, QStringLiteral("Failed"), QStringLiteral("nothing there")),
                 0);
        QVERIFY(!VNConfirmDialog::displayConfirmMessage(m_screen, QStringLiteral("Sure"), QStringLiteral("?")));
        QVERIFY(!VNConfirmDialog::instance(false)->isVisible());
    }

    void deletedWithItsParentIsRebuilt()
    {
        auto* parent = new QWidget;
        // getInstance makes sure that there is a dialog to delete, whatever ran before.
        // deleteLater takes effect in the event loop, which the short wait runs.
        VNErrorDialog::getInstance(nullptr, QString(), QString(), 0)->deleteLater();
        QTest::qWait(1);
        QVERIFY(!VNErrorDialog::instance());
        VNErrorDialog* d = VNErrorDialog::getInstance(parent, QStringLiteral("a"), QStringLiteral("b"), 0);
        QCOMPARE(d->parentWidget(), parent);
        // Deleting a QWidget deletes its children, the dialog among them. instance() must then
        // give null, not a dangling pointer.
        delete parent;
        QVERIFY(!VNErrorDialog::instance());
        // The rebuilt dialog belongs to m_screen and is deleted along with it in cleanupTestCase.
        QVERIFY(VNErrorDialog::getInstance(m_screen, QStringLiteral("a"), QStringLiteral("b"), 0));
    }
};

VN_TEST(tst_MessagePopups)
#include "tst_MessagePopups.moc"
