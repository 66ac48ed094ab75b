// What a technician would find wrong on a 480 x 272 panel, read from the
// widget trees of the windows a screenshot shows: a text wider or taller
// than its widget (or cut short with "..."), a widget that lies outside the
// panel or sticks out of its parent, a table's value under the words of a
// note laid over the table, a button, tab, field or row a finger cannot hit
// (less than MIN_TAP pixels high or wide), a list that scrolls through
// more rows than the few it shows, and a reading under the words of a cover
// that shades the screen (under its shade a text still reads).
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QListView>
#include <QTextDocument>
#include <QTextOption>
#include <QWidget>

#include <utility>

namespace paneltest {

constexpr int PANEL_WIDTH = 480;
constexpr int PANEL_HEIGHT = 272;
constexpr int MIN_TAP = 30;
// Finger-sized rows a list that scrolls has room for at the least (a list of
// a hundred signals was read four at a time).
constexpr int MIN_LIST_ROWS = 5;
// What a text may lack of its widget before it reads as cut: anti-aliased
// edges of the last glyph.
constexpr int TEXT_SLACK = 1;

inline QString describe(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char(' ') + w->objectName();
    return name;
}

// Whether w is drawn inside a scrolled viewport (rows of a table, the
// contents of a scroll area): there it may lie beyond what shows.
inline bool insideViewport(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p))
            if (area->viewport()->isAncestorOf(w))
                return true;
    return false;
}

inline QSize textSize(const QFont& font, const QString& text)
{
    return QFontMetrics(font).size(Qt::TextShowMnemonic, text);
}

inline QString textOf(const QWidget* w)
{
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return text.replace(QLatin1Char('\n'), QLatin1Char('|'));
}

inline bool elided(const QString& text)
{
    return text.contains(QChar(0x2026));
}

// The problems of one widget (not of its children).
inline QStringList widgetProblems(QWidget* w)
{
    QStringList problems;
    const QString who = describe(w);
    const QRect r = w->rect();
    auto cut = [&](const QString& text, const QSize& need, const QSize& room) {
        if (elided(text) || need.width() > room.width() + TEXT_SLACK || need.height() > room.height() + TEXT_SLACK)
            problems << QStringLiteral("%1: text \"%2\" needs %3x%4, has %5x%6")
                            .arg(who, QString(text).replace(QLatin1Char('\n'), QLatin1Char('|')))
                            .arg(need.width())
                            .arg(need.height())
                            .arg(room.width())
                            .arg(room.height());
    };
    auto small = [&](const QString& what, const QSize& size) {
        if (size.width() < MIN_TAP || size.height() < MIN_TAP)
            problems << QStringLiteral("%1: %2 of %3x%4 is too small to tap")
                            .arg(who, what)
                            .arg(size.width())
                            .arg(size.height());
    };

    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QString text = label->text();
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        // A name cut at its start on purpose keeps the whole of it as its tip.
        const bool tipped = elided(text) && !label->toolTip().isEmpty();
        if (!text.isEmpty() && rich && !tipped) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            // The label lays its document out inside its own margin and
            // indent.
            doc.setDocumentMargin(0);
            // As the label wraps: at words only, a long word sticks out.
            QTextOption option = doc.defaultTextOption();
            option.setWrapMode(QTextOption::WordWrap);
            doc.setDefaultTextOption(option);
            doc.setHtml(text);
            const int m = label->margin();
            const QRect room = label->contentsRect()
                                   .marginsRemoved(QMargins(m, m, m, m))
                                   .adjusted(label->indent() > 0 ? label->indent() : 0, 0, 0, 0);
            if (label->wordWrap())
                doc.setTextWidth(room.width());
            const QSize need(int(doc.idealWidth()), int(doc.size().height()));
            if (need.width() > room.width() + TEXT_SLACK || need.height() > room.height() + TEXT_SLACK)
                problems << QStringLiteral("%1: text \"%2\" needs %3x%4, has %5x%6")
                                .arg(who, doc.toPlainText().replace(QLatin1Char('\n'), QLatin1Char('|')))
                                .arg(need.width())
                                .arg(need.height())
                                .arg(room.width())
                                .arg(room.height());
        } else if (!text.isEmpty() && !tipped) {
            // The label's own margin lies inside its contents rectangle on
            // every side, its indent on the side its text is aligned to.
            const int m = label->margin();
            const QRect room = label->contentsRect()
                                   .marginsRemoved(QMargins(m, m, m, m))
                                   .adjusted(label->indent() > 0 ? label->indent() : 0, 0, 0, 0);
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (elided(text) || need > label->height() + TEXT_SLACK)
                    problems << QStringLiteral("%1: wrapped text \"%2\" needs %3 px high, has %4")
                                    .arg(who, QString(text).replace(QLatin1Char('\n'), QLatin1Char('|')))
                                    .arg(need)
                                    .arg(label->height());
            } else {
                cut(text, textSize(label->font(), text), room.size());
            }
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (!button->text().isEmpty()) {
            const QSize need = textSize(button->font(), button->text());
            QSize room = r.size() - QSize(4, 2);
            // A push button's text lies inside its frame and padding.
            if (auto* push = qobject_cast<QPushButton*>(w)) {
                QStyleOptionButton opt;
                opt.initFrom(push);
                opt.text = push->text();
                const QRect contents = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
                room.setWidth(qMin(room.width(), contents.width()));
            }
            cut(button->text(), need, room);
        }
        // The corner of a table's headers is no control of the panel, nor is
        // a button that only shows a state (taps pass through it).
        if (!qobject_cast<QScrollBar*>(w->parentWidget()) && !w->inherits("QTableCornerButton") &&
            !w->testAttribute(Qt::WA_TransparentForMouseEvents))
            small(QStringLiteral("button"), r.size());
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (!qobject_cast<QAbstractSpinBox*>(w->parentWidget()) && !qobject_cast<QComboBox*>(w->parentWidget())) {
            const QSize need = textSize(edit->font(), edit->text());
            const QMargins m = edit->textMargins();
            cut(edit->text(), need, r.size() - QSize(m.left() + m.right() + 4, 0));
            small(QStringLiteral("field"), r.size());
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The chosen entry shows whole in the box's text field.
        const QString text = combo->currentText();
        if (!text.isEmpty()) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            opt.currentText = text;
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                               QStyle::SC_ComboBoxEditField, combo);
            cut(text, textSize(combo->font(), text), field.size() - QSize(2, 0));
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            const QString text = tabs->tabText(i);
            cut(text, textSize(tabs->font(), text), tab.size() - QSize(4, 0));
            small(QStringLiteral("tab \"%1\"").arg(text), tab.size());
        }
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        // The whole number or date shows in the box's text field.
        if (auto* edit = spin->findChild<QLineEdit*>(); edit && !edit->text().isEmpty()) {
            const QMargins m = edit->textMargins();
            cut(edit->text(), textSize(edit->font(), edit->text()), edit->size() - QSize(m.left() + m.right() + 4, 0));
        }
        if (spin->buttonSymbols() != QAbstractSpinBox::NoButtons) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
            opt.frame = spin->hasFrame();
            for (const auto& [part, name] : {std::pair{QStyle::SC_SpinBoxUp, "up"}, std::pair{QStyle::SC_SpinBoxDown, "down"}})
                small(QStringLiteral("spin arrow %1").arg(QLatin1String(name)),
                      spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, part, spin).size());
        }
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (auto* table = qobject_cast<QTableView*>(w)) {
            // A cell's text and the margins the view draws it within.
            const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            for (int row = 0; row < table->model()->rowCount() && row < 50; ++row) {
                if (table->isRowHidden(row))
                    continue;
                if (table->rowHeight(row) < MIN_TAP)
                    problems << QStringLiteral("%1: row %2 of %3 px is too small to tap")
                                    .arg(who)
                                    .arg(row)
                                    .arg(table->rowHeight(row));
                for (int column = 0; column < table->model()->columnCount(); ++column) {
                    if (table->isColumnHidden(column) || table->indexWidget(table->model()->index(row, column)))
                        continue;
                    const QModelIndex index = table->model()->index(row, column);
                    const QString text = index.data(Qt::DisplayRole).toString();
                    if (text.isEmpty())
                        continue;
                    QFont font = table->font();
                    const QVariant own = index.data(Qt::FontRole);
                    if (own.canConvert<QFont>())
                        font = own.value<QFont>();
                    const int need = QFontMetrics(font).horizontalAdvance(text) + margin;
                    if (need > table->columnWidth(column) + TEXT_SLACK)
                        problems << QStringLiteral("%1: cell %2,%3 text \"%4\" needs %5 px, has %6")
                                        .arg(who)
                                        .arg(row)
                                        .arg(column)
                                        .arg(text)
                                        .arg(need)
                                        .arg(table->columnWidth(column));
                }
            }
        } else if (view->model() && view->model()->rowCount() > 0) {
            const QRect row = view->visualRect(view->model()->index(0, 0));
            if (row.height() > 0 && row.height() < MIN_TAP)
                problems << QStringLiteral("%1: rows of %2 px are too small to tap").arg(who).arg(row.height());
            const int rows = view->model()->rowCount();
            const int shown = row.height() > 0 ? view->viewport()->height() / row.height() : rows;
            if (qobject_cast<QListView*>(view) && shown < rows && view->viewport()->height() < MIN_LIST_ROWS * MIN_TAP)
                problems << QStringLiteral("%1: shows %2 of its %3 rows in %4 px")
                                .arg(who)
                                .arg(shown)
                                .arg(rows)
                                .arg(view->viewport()->height());
        }
        for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()})
            if (bar->isVisible()) {
                const int thickness = bar->orientation() == Qt::Horizontal ? bar->height() : bar->width();
                if (thickness < MIN_TAP)
                    problems << QStringLiteral("%1: scroll bar of %2 px is too thin to drag").arg(who).arg(thickness);
            }
    }
    return problems;
}

// Where w draws its text, in w's coordinates (empty for no text).
inline QRect textRect(QWidget* w)
{
    QString text;
    int alignment = Qt::AlignCenter;
    QRect room = w->rect();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()) || label->wordWrap())
            return label->text().isEmpty() ? QRect() : label->contentsRect();
        text = label->text();
        alignment = int(label->alignment());
        const int m = label->margin();
        room = label->contentsRect().marginsRemoved(QMargins(m, m, m, m));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = button->text();
    }
    if (text.isEmpty())
        return QRect();
    const QSize need = textSize(w->font(), text);
    return QStyle::alignedRect(w->layoutDirection(), Qt::Alignment(alignment), need, room).intersected(room);
}

// Where w draws its text, as textRect, but a rich text (a label's band of
// HTML) only as large as its laid-out document: a label that shades a
// whole area draws its words only in part of it.
inline QRect drawnTextRect(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || label->text().isEmpty() ||
        !(label->textFormat() == Qt::RichText ||
          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))))
        return textRect(w);
    const int m = label->margin();
    const QRect room = label->contentsRect().marginsRemoved(QMargins(m, m, m, m));
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    doc.setDocumentMargin(0);
    doc.setHtml(label->text());
    doc.setTextWidth(room.width());
    const QSize need(qMin(int(doc.idealWidth()), room.width()), qMin(int(doc.size().height()), room.height()));
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), need, room);
}

// A shade: a label whose background lets what lies under it show through
// (the remote cover over a screen). It hides a text only where its own
// words are drawn.
inline bool isShade(const QWidget* w)
{
    auto* label = qobject_cast<const QLabel*>(w);
    if (!label)
        return false;
    static const QRegularExpression translucent(QStringLiteral(
        "background(?:-color)?\\s*:\\s*rgba\\(\\s*\\d+\\s*,\\s*\\d+\\s*,\\s*\\d+\\s*,\\s*(\\d+)\\s*\\)"));
    const QRegularExpressionMatch m = translucent.match(label->styleSheet());
    return m.hasMatch() && m.captured(1).toInt() < 255;
}

// The problems of a text that something else hides: the widget's own
// parents clip it, or a sibling drawn over it covers part of it.
inline QStringList coverProblems(QWidget* w, QWidget* window)
{
    QStringList problems;
    const QRect text = textRect(w);
    if (text.isEmpty() || insideViewport(w))
        return problems;
    // Clipped by a parent on the way to the window.
    QRect shown = text;
    for (QWidget* c = w; c != window && c->parentWidget(); c = c->parentWidget()) {
        QWidget* parent = c->parentWidget();
        const QRect inParent = shown.translated(c->pos());
        const QRect kept = inParent.intersected(parent->rect());
        if (kept != inParent) {
            problems << QStringLiteral("%1: text \"%2\" is clipped by %3")
                            .arg(describe(w), textOf(w), describe(parent));
            return problems;
        }
        shown = kept;
        // A later sibling is drawn over c.
        const QObjectList siblings = parent->children();
        for (qsizetype i = siblings.indexOf(c) + 1; i < siblings.size(); ++i) {
            auto* s = qobject_cast<QWidget*>(siblings.at(i));
            // The input lock of a popup shades it for a moment only.
            if (!s || s->isWindow() || !s->isVisibleTo(window) || s->size().isEmpty() ||
                s->testAttribute(Qt::WA_TransparentForMouseEvents) || s->inherits("VNGui::VNTransparentLabelWidget"))
                continue;
            // Under a shade a text reads (shadeProblems looks at its words).
            if (isShade(s))
                continue;
            if (s->geometry().intersects(inParent) && !(qobject_cast<QLabel*>(s) && textRect(s).isEmpty() &&
                                                        !s->autoFillBackground() && s->styleSheet().isEmpty()))
                problems << QStringLiteral("%1: text \"%2\" lies under %3")
                                .arg(describe(w), textOf(w), describe(s));
        }
        shown = inParent;
    }
    return problems;
}

// Whether a text is a reading (a value or "---"), not a name or a caption.
inline bool isReadingText(const QString& text)
{
    static const QRegularExpression value(QStringLiteral("^\\s*(?:---|[-+]?\\.?\\d)"));
    return value.match(text).hasMatch();
}

// A reading that w draws at reading (w's coordinates) hidden under the
// words of a cover drawn after w.
inline QStringList readingShadeProblems(QWidget* w, const QRect& reading, const QString& text, QWidget* window)
{
    QStringList problems;
    if (reading.isEmpty() || insideViewport(w))
        return problems;
    for (QWidget* c = w; c != window && c->parentWidget(); c = c->parentWidget()) {
        QWidget* parent = c->parentWidget();
        const QRect inParent = reading.translated(w->mapTo(parent, QPoint(0, 0)));
        const QObjectList siblings = parent->children();
        for (qsizetype i = siblings.indexOf(c) + 1; i < siblings.size(); ++i) {
            auto* s = qobject_cast<QWidget*>(siblings.at(i));
            if (!s || s->isWindow() || !s->isVisibleTo(window) || !isShade(s))
                continue;
            const QRect words = drawnTextRect(s);
            if (!words.isEmpty() && words.translated(s->pos()).intersects(inParent))
                problems << QStringLiteral("%1: reading \"%2\" lies under the words of %3")
                                .arg(describe(w), text, describe(s));
        }
    }
    return problems;
}

// A reading hidden under the words of a cover that shades the screen (the
// remote cover): a label or bar that shows a value, a button's line that
// does, a field. Names and
// captions may lie under the words; under the shade everything reads.
inline QStringList shadeProblems(QWidget* w, QWidget* window)
{
    QRect reading;
    QString text;
    auto* label = qobject_cast<QLabel*>(w);
    // The panel's reading labels hold a state ("Clamped") as well as a number.
    const bool readingLabel = label && !label->text().isEmpty() &&
                              (isReadingText(label->text()) || label->objectName().endsWith(QLatin1String("Value")) ||
                               label->objectName().endsWith(QLatin1String("Reading")));
    if (readingLabel) {
        reading = textRect(w);
        text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->text().contains(QLatin1Char('\n'))) {
        // A button that names a value above its reading (a shim's current):
        // each line where it is drawn.
        QStringList problems;
        const QStringList lines = button->text().split(QLatin1Char('\n'));
        const int height = button->fontMetrics().height();
        const QRect block =
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(w->width(), height * int(lines.size())), w->rect());
        for (int i = 0; i < lines.size(); ++i)
            if (isReadingText(lines.at(i)))
                problems << readingShadeProblems(w, QRect(0, block.top() + i * height, w->width(), height), lines.at(i),
                                                 window);
        return problems;
    } else if (auto* bar = qobject_cast<QProgressBar*>(w); bar && bar->isTextVisible()) {
        reading = w->rect();
        text = bar->text();
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
        reading = w->rect();
    }
    return readingShadeProblems(w, reading, text, window);
}

// The texts of a table's cells that a text drawn over the table covers:
// a note or band laid over a table may shade its rows, but its words lie
// over no value.
inline QStringList cellCoverProblems(QAbstractItemView* view, QWidget* window)
{
    QStringList problems;
    QAbstractItemModel* model = view->model();
    if (!model || !view->isVisibleTo(window))
        return problems;
    // The texts drawn after the view: later siblings of the view and of
    // each of its parents, in the window's coordinates.
    QList<std::pair<QWidget*, QRect>> over;
    for (QWidget* c = view; c != window && c->parentWidget(); c = c->parentWidget()) {
        QWidget* parent = c->parentWidget();
        const QObjectList siblings = parent->children();
        for (qsizetype i = siblings.indexOf(c) + 1; i < siblings.size(); ++i) {
            auto* s = qobject_cast<QWidget*>(siblings.at(i));
            if (!s || s->isWindow() || !s->isVisibleTo(window) || s->size().isEmpty())
                continue;
            const QRect text = drawnTextRect(s);
            if (!text.isEmpty())
                over.append({s, QRect(s->mapTo(window, text.topLeft()), text.size())});
        }
    }
    if (over.isEmpty())
        return problems;
    const QRect shown = view->viewport()->rect();
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    for (int row = 0; row < model->rowCount() && row < 50; ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column, view->rootIndex());
            const QRect cell = view->visualRect(index);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty() || !cell.intersects(shown) || view->indexWidget(index))
                continue;
            QFont font = view->font();
            const QVariant own = index.data(Qt::FontRole);
            if (own.canConvert<QFont>())
                font = own.value<QFont>();
            const QVariant align = index.data(Qt::TextAlignmentRole);
            const Qt::Alignment alignment =
                align.isValid() ? Qt::Alignment(align.toInt()) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
            const QRect room = cell.adjusted(margin, 0, -margin, 0);
            const QRect drawn = QStyle::alignedRect(view->layoutDirection(), alignment, textSize(font, text), room)
                                    .intersected(room)
                                    .intersected(shown);
            if (drawn.isEmpty())
                continue;
            const QRect inWindow(view->viewport()->mapTo(window, drawn.topLeft()), drawn.size());
            for (const auto& [s, rect] : std::as_const(over))
                if (rect.intersects(inWindow))
                    problems << QStringLiteral("%1: cell %2,%3 text \"%4\" lies under the text of %5")
                                    .arg(describe(view))
                                    .arg(row)
                                    .arg(column)
                                    .arg(text, describe(s));
        }
    }
    return problems;
}

// Every problem of the widget tree of window, placed on the panel whose top
// left corner is at panelOrigin (screen coordinates).
inline QStringList layoutProblems(QWidget* window, QPoint panelOrigin = QPoint(0, 0))
{
    QStringList problems;
    if (!window || !window->isVisible())
        return problems;
    const QPoint origin =
        (window->isWindow() ? window->geometry().topLeft() : window->mapToGlobal(QPoint(0, 0))) - panelOrigin;
    const QRect panel(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    const QRect placed(origin, window->size());
    if (!panel.contains(placed))
        problems << QStringLiteral("%1: %2x%3 at %4,%5 lies outside the %6x%7 panel")
                        .arg(describe(window))
                        .arg(placed.width())
                        .arg(placed.height())
                        .arg(placed.x())
                        .arg(placed.y())
                        .arg(PANEL_WIDTH)
                        .arg(PANEL_HEIGHT);
    QList<QWidget*> todo{window};
    while (!todo.isEmpty()) {
        QWidget* w = todo.takeFirst();
        if (w != window) {
            QWidget* parent = w->parentWidget();
            if (!insideViewport(w) && !parent->rect().contains(w->geometry()) &&
                !parent->rect().intersected(w->geometry()).isEmpty())
                problems << QStringLiteral("%1: sticks out of its parent %2").arg(describe(w), describe(parent));
        }
        // Rows past the visible ones are reached by scrolling.
        if (!insideViewport(w) || w->visibleRegion().boundingRect() == w->rect())
            problems << widgetProblems(w);
        if (w != window)
            problems << coverProblems(w, window) << shadeProblems(w, window);
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && !qobject_cast<QHeaderView*>(w) && !insideViewport(w))
            problems << cellCoverProblems(view, window);
        for (QObject* child : w->children()) {
            auto* c = qobject_cast<QWidget*>(child);
            if (c && !c->isWindow() && c->isVisibleTo(window) && !c->size().isEmpty())
                todo << c;
        }
    }
    return problems;
}

} // namespace paneltest
