// The script code editor of a graph: lines of a legend, a signal, an
// attribute, a structure and a format, plain and HTML (names holding mark-up
// stay text); an empty list; the item list; the type and option lists and
// "Change"; update() making the legends of the edited text again; the
// loader's report after the items.
#include "testmain.h"
#include "paneltestkit.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNBasicTerm.h"
#include "VNCodeEditor.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNProfileStructure.h"
#include "VNSignalFactory.h"

#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include <memory>

using namespace VNModel;

namespace {

struct Bench {
    std::unique_ptr<VNAbstractSignal> plain;
    std::unique_ptr<VNAttributes> set;
    std::unique_ptr<VNProfileStructure> structure;
    std::unique_ptr<VNGraph> graph;
    VNCodeEditor* editor;
    VNLegend* legend;

    Bench()
    {
        plain.reset(new VNAbstractSignal(nullptr, QStringLiteral("ce.Temp"), QString(), QStringLiteral("4.5")));
        set.reset(new VNAttributes(nullptr, QStringLiteral("ceSet"), false));
        set->add(QStringLiteral("gain(Float|RW2)=3"), nullptr, true);
        int end = 0;
        structure.reset(new VNProfileStructure(nullptr, QStringLiteral("ceTable(structure)=<b>^#,#^\\n^\\n\n+T<0>=x\n+V<1>=y\n"),
                                               &end));
        graph.reset(new VNGraph(QStringLiteral("cePlot")));
        editor = new VNCodeEditor(graph.get());
        legend = new VNLegend(graph.get(), plain.get(), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BUTTON,
                              QSizeF(0, 0), 1.0f);
        graph->addLegend(legend);
    }
    QTextEdit* text() const { return editor->findChild<QTextEdit*>(QStringLiteral("textEdit")); }
    QListWidget* list(const char* name) const { return editor->findChild<QListWidget*>(QLatin1String(name)); }
};

QStringList listTexts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

class tst_CodeEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    void form()
    {
        Bench b;
        QCOMPARE(b.editor->windowTitle(), QStringLiteral("Form"));
        QVERIFY(!b.editor->windowIcon().isNull());
        QVERIFY(b.list("typesList")->isHidden());
        QCOMPARE(listTexts(b.list("typesList")),
                 (QStringList{"Signal", "Attribute", "Format", "Function", "Operator"}));
        QVERIFY(b.editor->findChild<QWidget*>(QStringLiteral("FormatFrame"))->isHidden());
        QCOMPARE(b.editor->refreshTimer()->interval(), 2000);
        QVERIFY(!b.editor->refreshTimer()->isActive());
        auto* insert = b.editor->findChild<QPushButton*>(QStringLiteral("btnInsert"));
        QTest::mouseClick(insert, Qt::LeftButton);
        QVERIFY(!b.list("typesList")->isHidden());
    }

    void lines_data()
    {
        QTest::addColumn<bool>("html");
        QTest::newRow("plain") << false;
        QTest::newRow("html") << true;
    }
    // One line per item, in list order; the view shows the same text in
    // both forms, names with mark-up as written.
    void lines()
    {
        QFETCH(bool, html);
        Bench b;
        b.editor->setHtml(html);
        QList<QObject*> items{b.legend, b.plain.get(), b.set->getAttribute(QStringLiteral("gain")),
                              b.structure.get(), VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr)};
        QVERIFY(items.last());
        b.editor->loadItems(&items);
        const QStringList lines = b.text()->toPlainText().split(QLatin1Char('\n'));
        const QString all = b.text()->toPlainText();
        QVERIFY2(lines.at(0).contains(QStringLiteral("=ce.Temp")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("~ce.Temp")), qPrintable(lines.at(1)));
        QVERIFY2(all.contains(QStringLiteral("gain")), qPrintable(all));
        // The structure's header "<b>" is shown as written, not as mark-up.
        QVERIFY2(all.contains(QStringLiteral("ceTable(structure)=<b>^")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("+V<1>=y")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("Kelvin")), qPrintable(all));
    }

    void emptyList()
    {
        Bench b;
        b.editor->refresh();
        QVERIFY(b.text()->toPlainText().trimmed().isEmpty());
        b.graph->clear();
        b.editor->update();
        QCOMPARE(b.graph->numLegends(), 0);
    }

    // Items at most once; values out together; hasSignals counts attributes.
    void itemList()
    {
        Bench b;
        VNValue* gain = b.set->getAttribute(QStringLiteral("gain"));
        b.editor->addItem(b.legend);
        b.editor->addItem(b.legend);
        QCOMPARE(b.editor->items().size(), 1);
        QVERIFY(!b.editor->hasSignals());
        b.editor->addItem(gain);
        QVERIFY(b.editor->hasSignals());
        b.editor->addItem(b.plain.get());
        b.editor->removeSignals();
        QCOMPARE(b.editor->items(), (QList<QObject*>{b.legend}));
        b.editor->removeItem(b.legend);
        QVERIFY(b.editor->items().isEmpty());
    }

    // "Operator" lists the operator names sorted; "None" and an unknown
    // type leave the list; "Change" puts the current option at the start.
    void optionsAndChange()
    {
        Bench b;
        QListWidget* types = b.list("typesList");
        QListWidget* options = b.list("optionList");
        b.editor->onScriptTypeSelect(types->item(4));
        QStringList operators = VNBasicTerm::ms_operatorEnums.keys();
        std::sort(operators.begin(), operators.end());
        QCOMPARE(listTexts(options), operators);
        QListWidgetItem none(QStringLiteral("None"));
        b.editor->onScriptTypeSelect(&none);
        QListWidgetItem unknown(QStringLiteral("Nothing"));
        b.editor->onScriptTypeSelect(&unknown);
        QCOMPARE(listTexts(options), operators);

        b.text()->setPlainText(QStringLiteral("ce.Temp"));
        options->setCurrentRow(0);
        b.editor->onOptionChanged();
        QCOMPARE(b.text()->toPlainText(), options->item(0)->text() + QStringLiteral("ce.Temp"));

        // Several control options selected: only the current one goes in,
        // the section being no control-options section.
        b.editor->setSectionOptions(SCRIPT_CONTROL_OPTIONS, nullptr);
        QCOMPARE(options->selectionMode(), QAbstractItemView::MultiSelection);
        b.text()->setPlainText(QString());
        options->item(1)->setSelected(true);
        options->setCurrentRow(2);
        b.editor->onOptionChanged();
        QCOMPARE(b.text()->toPlainText(), options->item(2)->text());
    }

    // The edited text made into items again: the graph's legend returns.
    void updateRecreates()
    {
        Bench b;
        b.editor->setHtml(false);
        QList<QObject*> items{b.legend};
        b.editor->loadItems(&items);
        const QString line = b.text()->toPlainText().trimmed();
        b.editor->clear();
        b.graph->clear();
        QCOMPARE(b.graph->numLegends(), 0);
        b.editor->update();
        QCOMPARE(b.graph->numLegends(), 1);
        VNLegend* again = b.graph->getLegendManager()->getLegends().first();
        QCOMPARE(again->getSignal(), b.plain.get());
        QCOMPARE(again->getDescription(false), line);
    }

    // The graph's loader report follows the items, as written.
    void loaderReport()
    {
        Bench b;
        b.graph->setScriptRemainder(QStringLiteral("Bogus<line> here\n"));
        QList<QObject*> items{b.legend};
        b.editor->loadItems(&items);
        const QStringList lines = b.text()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("Bogus<line> here"));
    }
};

VN_TEST(tst_CodeEditor)
#include "tst_CodeEditor.moc"
