/*
 * Runs one shared keypad popup that types into its own entry field and hands the result to whoever
 * opened it. A get...Keyboard call prepares the single instance for text, numbers or hexadecimal,
 * and setVisible(true) then shows it or, where nobody can answer, cancels. Each tap first advances
 * the key's own tap index and then reaches onKeyClicked() through the signal mapper, which types,
 * deletes, switches case or ends the entry. Repeated taps within the timer's window replace the
 * last character, with m_tracker remembering the key. OK ends in deliver(), QUIT in the invoker's
 * cancelInput().
 */
#include "VNKeyboardWidget.h"

#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNKeyboardWidgetInvoker.h"
#include "VNPopupPolicy.h"
#include "VNReadingText.h"
#include "VNTransparentLabelWidget.h"
#include "VNWidgetPosition.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalMapper>
#include <QTimer>

namespace VNGui {

namespace {
constexpr int MULTI_TAP_MS = 2000;
int s_multiTapMs = MULTI_TAP_MS;

// Tells deliver() whether a numeric entry is a number: an empty entry, a lone sign or a lone point
// holds no digit and is cancelled.
bool holdsDigit(const QString& text)
{
    for (const QChar c : text)
        if (c.isDigit())
            return true;
    return false;
}
// The field an entry was for, while it lives.
QPointer<QWidget> fieldOf(VNKeyboardWidgetInvoker* invoker)
{
    // The cast gives null for a null invoker and for one that is not a widget, and releaseFocus()
    // then does nothing. The QPointer also turns null if the callback that ends the entry destroys
    // the field.
    return QPointer<QWidget>(dynamic_cast<QWidget*>(invoker));
}

// An entry has ended: the panel's field that asked for it keeps no text
// cursor (a tap never places one; on the desktop typing goes to the field
// itself, which keeps its focus).
void releaseFocus(const QPointer<QWidget>& field)
{
    if (isPcVersion || !field)
        return;
    // The field's window may be inactive while the keyboard has the focus, so the window's own
    // focus widget is asked, not the application's. Focus that has moved to an unrelated widget
    // stays there.
    QWidget* focus = field->window()->focusWidget();
    if (focus && (focus == field || field->isAncestorOf(focus)))
        focus->clearFocus();
}

} // namespace

// Counts per layout: signed numeric, unsigned numeric, hexadecimal, upper
// case, lower case, symbols. What a key types follows from its codes and
// counts alone; the hexadecimal captions say what the keys type there.
const KeyDefinition_t KEY_DEFINITIONS[KEY_COUNT] = {
    {"KEY_0", true, {1, 1, 1, 1, 1, 1}, {'0', '-', 0, 0, 0, 0}, {"0", "0", "0", "0", "0", "0"}},
    {"KEY_1", false, {1, 1, 1, 2, 2, 1}, {'1', '_', '@', 0, 0, 0}, {"1", "1", "1", "1\n_", "1\n_", "Inf"}},
    {"KEY_2", false, {1, 1, 4, 4, 4, 1}, {'2', 'A', 'B', 'C', 0, 0}, {"2", "2", "2\nA B C", "2\nA B C", "2\na b c", "-Inf"}},
    {"KEY_3", false, {1, 1, 4, 4, 4, 1}, {'3', 'D', 'E', 'F', 0, 0}, {"3", "3", "3\nD E F", "3\nD E F", "3\nd e f", "NaN"}},
    {"KEY_4", false, {1, 1, 1, 4, 4, 1}, {'4', 'G', 'H', 'I', 0, 0}, {"4", "4", "4", "4\nG H I", "4\ng h i", "~"}},
    {"KEY_5", false, {1, 1, 1, 4, 4, 1}, {'5', 'J', 'K', 'L', 0, 0}, {"5", "5", "5", "5\nJ K L", "5\nj k l", "#"}},
    {"KEY_6", false, {1, 1, 1, 4, 4, 1}, {'6', 'M', 'N', 'O', 0, 0}, {"6", "6", "6", "6\nM N O", "6\nm n o", ""}},
    {"KEY_7", false, {1, 1, 1, 5, 5, 1}, {'7', 'P', 'Q', 'R', 'S', 0}, {"7", "7", "7", "7\nP Q R S", "7\np q r s", ""}},
    {"KEY_8", false, {1, 1, 1, 4, 4, 1}, {'8', 'T', 'U', 'V', 0, 0}, {"8", "8", "8", "8\nT U V", "8\nt u v", ""}},
    {"KEY_9", false, {1, 1, 1, 5, 5, 1}, {'9', 'W', 'X', 'Y', 'Z', 0}, {"9", "9", "9", "9\nW X Y Z", "9\nw x y z", ""}},
    {"KEY_PERIOD", true, {2, 1, 1, 1, 1, 1}, {'.', '-', 0, 0, 0, 0}, {".\n-", ".", ".", ".", ".", ""}},
    {"KEY_CAPS", true, {1, 1, 1, 1, 1, 1}, {Qt::Key_CapsLock, 0, 0, 0, 0, 0}, {"SYM", "CAPS", "CAPS", "CAPS", "CAPS", "NUM"}},
    {"KEY_DEL", true, {1, 1, 1, 1, 1, 1}, {Qt::Key_Delete, 0, 0, 0, 0, 0}, {"DEL", "DEL", "DEL", "DEL", "DEL", "DEL"}},
    {"KEY_RET", true, {1, 1, 1, 1, 1, 1}, {Qt::Key_Return, 0, 0, 0, 0, 0}, {"OK", "OK", "OK", "OK", "OK", "OK"}},
    {"KEY_QUIT", true, {1, 1, 1, 1, 1, 1}, {Qt::Key_Escape, 0, 0, 0, 0, 0}, {"QUIT", "QUIT", "QUIT", "QUIT", "QUIT", "QUIT"}},
};

// Both pointers turn null when their object is destroyed: getInstance() then builds a new
// keyboard, and eventFilter() stops forwarding to the screen.
QPointer<VNKeyboardWidget> VNKeyboardWidget::m_instance;
QPointer<QWidget> VNKeyboardWidget::m_screen;

// ---- Keys ----------------------------------------------------------------------------------

VNKeyboardButton::VNKeyboardButton(QWidget* parent, const KeyDefinition_t* definition, ButtonType_t type)
    : QPushButton(parent), m_definition(definition), m_type(type)
{
    setObjectName(QStringLiteral("VNKeyboardButton"));
    setFocusPolicy(Qt::NoFocus);
    setText(QString::fromLatin1(definition->captions[type]));
    // Before the keyboard's own connection: the index has moved on when the
    // keyboard handles the tap.
    connect(this, &QPushButton::released, this, &VNKeyboardButton::onBtnClicked);
}

void VNKeyboardButton::setButtonType(ButtonType_t type)
{
    m_type = type;
    setText(QString::fromLatin1(m_definition->captions[type]));
}

// Steps to the key's next code and wraps at the count of the current layout. From -1 the first tap
// gives 0; with a count of 4 the fifth tap is back at 0. A key with a count of 1 stays at 0.
void VNKeyboardButton::onBtnClicked()
{
    const int count = qMax(1, characterCount());
    m_tapIndex = (m_tapIndex + 1) % count;
}

// An untapped key has index -1, which is bounded to the first code. In the upper case layout KEY_2
// gives '2', 'A', 'B', 'C' on successive taps, then '2' again.
int VNKeyboardButton::currentCode() const
{
    const int i = qBound(0, m_tapIndex, BUTTON_TYPE_COUNT - 1);
    return m_definition->keyCodes[i];
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNKeyboardWidget::setupUi(QFrame* keyboard)
{
    keyboard->setWindowTitle(QStringLiteral("Mobile Phone Style keypad"));
    keyboard->setFixedSize(435, 265);
    grid = new QGridLayout(keyboard);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(6);
    lineEdit = new QLineEdit(keyboard);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setMinimumSize(155, 75);
    lineEdit->setMaximumHeight(75);
    QFont font = lineEdit->font();
    font.setPointSize(18);
    lineEdit->setFont(font);
    grid->addWidget(lineEdit, 0, 3, 1, 2);
}

// ---- Keyboard ------------------------------------------------------------------------------

VNKeyboardWidget::VNKeyboardWidget() : QFrame(nullptr, POPUP_WINDOW_FLAGS)
{
    // An entry that goes while the keyboard is open for it is detached.
    VNModel::VNValueEntry::setGoneHook(&VNKeyboardWidget::detachInvoker);
    // The form comes first: the keys are placed in its grid, and the two labels below are children
    // of its entry field.
    ui.setupUi(this);
    move((480 - width()) / 2, (272 - height()) / 2);
    setAutoFillBackground(true);
    setObjectName(QStringLiteral("VNKeyboardWidget"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setupKeyboardButtons();
    m_inputLock = new VNTransparentLabelWidget(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_pending = new QLabel(ui.lineEdit);
    m_pending->setObjectName(QStringLiteral("pendingLetter"));
    m_pending->setFont(ui.lineEdit->font());
    m_pending->setAlignment(Qt::AlignCenter);
    m_pending->hide();
    // The value being changed, under the number typed in its place.
    m_current = new QLabel(ui.lineEdit);
    m_current->setObjectName(QStringLiteral("currentValue"));
    m_current->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent; font-size: 13px;"));
    m_current->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_current->hide();
    m_mapper = new QSignalMapper(this);
    m_keys = findChildren<VNKeyboardButton*>();
    // The keys made their own released connection in their constructor, and Qt calls slots in the
    // order of connection. Mapping the signal here, after that, keeps the tap index ahead of
    // onKeyClicked().
    for (int i = 0; i < KEY_COUNT; ++i) {
        VNKeyboardButton* key = m_keyPointers[i];
        key->installEventFilter(this);
        connect(key, &QPushButton::released, m_mapper, qOverload<>(&QSignalMapper::map));
        m_mapper->setMapping(key, i);
    }
    connect(m_mapper, &QSignalMapper::mappedInt, this, &VNKeyboardWidget::onKeyClicked);
    connect(m_timer, &QTimer::timeout, this, &VNKeyboardWidget::timerDone);
}

VNKeyboardWidget::~VNKeyboardWidget() = default;

// Creates the keys in KeyIndex_t order, so table row, cell, key pointer and mapper number share
// one index. A new key has to be added at the same place in KEY_DEFINITIONS, the enum and the
// cells.
void VNKeyboardWidget::setupKeyboardButtons()
{
    // Cells: the digit block on the left, the side keys under the display.
    static const int cells[KEY_COUNT][2] = {
        {3, 3}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2},
        {2, 3}, {2, 4}, {1, 3}, {1, 4}, {3, 4},
    };
    for (int i = 0; i < KEY_COUNT; ++i) {
        auto* key = new VNKeyboardButton(this, &KEY_DEFINITIONS[i], BT_SIGNED_NUMERIC);
        // The sizes must fit the fixed 435 by 265 frame. The right side is the taller one: the 75
        // high display, three rows of 50 and three gaps of 6 make 243, and 259 with the margins.
        if (i >= KEY_1 && i <= KEY_9)
            key->setFixedSize(75, 75);
        else
            key->setFixedSize(75, 50);
        m_keyPointers[i] = key;
    }
    // The digit block spans the rows of the display and the side keys.
    auto* grid = ui.grid;
    // The form put the display straight into the outer grid. It moves to the right-hand grid,
    // since one common grid would force the 75 high digit rows and the 50 high side keys into the
    // same row heights.
    grid->removeWidget(ui.lineEdit);
    auto* left = new QGridLayout;
    left->setSpacing(6);
    auto* right = new QGridLayout;
    right->setSpacing(6);
    for (int i = 0; i < KEY_COUNT; ++i) {
        const int row = cells[i][0];
        const int col = cells[i][1];
        // Columns 3 and 4 become 0 and 1 of the right-hand grid: KEY_PERIOD at {2, 3} lands in its
        // row 2, column 0. Row 0 there belongs to the display.
        if (col < 3)
            left->addWidget(m_keyPointers[i], row, col);
        else
            right->addWidget(m_keyPointers[i], row, col - 3);
    }
    right->addWidget(ui.lineEdit, 0, 0, 1, 2);
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    m_keyPointers[KEY_CAPS]->setCheckable(true);
}

VNKeyboardWidget* VNKeyboardWidget::instance()
{
    return m_instance.data();
}

// Applies to the whole program from the next typed character on; a window already running keeps
// its length.
void VNKeyboardWidget::setMultiTapInterval(int ms)
{
    s_multiTapMs = ms > 0 ? ms : MULTI_TAP_MS;
}

// Resets the shared keyboard for a new entry, whatever the last one left. The callers set their
// mode, decimals and layout after this call, because it puts the decimals back to 0 and hides the
// current value.
VNKeyboardWidget* VNKeyboardWidget::getInstance(VNKeyboardWidgetInvoker* invoker, const QString& mask, bool clear)
{
    if (!m_instance)
        m_instance = new VNKeyboardWidget;
    VNKeyboardWidget* k = m_instance.data();
    k->m_tracker = nullptr;
    k->m_decimals = 0;
    k->m_invoker = invoker;
    k->ui.lineEdit->setFocus();
    // The mask is set before the text, so that the text is fitted to the new mask and not to that
    // of the previous entry.
    k->ui.lineEdit->setInputMask(mask);
    // A password field's text is typed hidden and never shown again: the
    // entry field follows the invoker's echo mode and starts empty then.
    const auto* field = dynamic_cast<QLineEdit*>(invoker);
    const QLineEdit::EchoMode echo = field ? field->echoMode() : QLineEdit::Normal;
    k->ui.lineEdit->setEchoMode(echo);
    k->ui.lineEdit->setText(invoker && echo == QLineEdit::Normal ? invoker->getCurrentValue() : mask);
    if (clear || echo != QLineEdit::Normal)
        k->ui.lineEdit->clear();
    k->showPending(QChar());
    k->m_current->hide();
    k->m_inputLock->activateLabel();
    return k;
}

VNKeyboardWidget* VNKeyboardWidget::getAlphaNumericKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker,
                                                            bool clear)
{
    VNKeyboardWidget* k = getInstance(invoker, QString(), clear);
    // Letters start as capitals, but a password starts in small letters: its
    // letters are hidden as they are typed, and the factory passwords are
    // small letters.
    k->m_lowerCase = k->ui.lineEdit->echoMode() != QLineEdit::Normal;
    // The mode has to be set before the letter case is applied, as updateLetterCaseOnButtons()
    // picks the layout by it.
    k->m_mode = MODE_TEXT;
    m_screen = screen;
    k->updateLetterCaseOnButtons();
    k->m_keyPointers[KEY_CAPS]->setEnabled(true);
    return k;
}

VNKeyboardWidget* VNKeyboardWidget::getNumericKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker,
                                                       const QString& mask, int decimals, bool deliverAsText)
{
    VNKeyboardWidget* k = getInstance(invoker, mask, true);
    // The entry starts empty; the value being changed shows beneath it.
    const QString current = invoker ? invoker->getCurrentValue().trimmed() : QString();
    if (!current.isEmpty() && current != NO_READING_TEXT) {
        k->m_current->setText(QStringLiteral("Now: ") + current);
        k->m_current->show();
    }
    m_screen = screen;
    k->m_mode = MODE_NUMERIC;
    k->m_decimals = decimals;
    k->m_deliverAsText = deliverAsText;
    k->ui.lineEdit->setCursorPosition(0);
    // In a Qt input mask '#' accepts a digit or a sign, while '9' and '0' accept digits alone. A
    // mask such as "###.##" therefore gets the layout where a second tap on the period key types a
    // minus; "999.99" gets the one without it.
    k->setButtonType(mask.contains(QLatin1Char('#')) ? BT_SIGNED_NUMERIC : BT_UNSIGNED_NUMERIC);
    k->m_keyPointers[KEY_CAPS]->setEnabled(false);
    return k;
}

VNKeyboardWidget* VNKeyboardWidget::getHexadecimalKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker,
                                                           const QString& mask)
{
    // Unlike a numeric entry, the present value stays in the field. With the cursor at 0, typing
    // into the masked field overwrites it from the left.
    VNKeyboardWidget* k = getInstance(invoker, mask, false);
    m_screen = screen;
    k->m_mode = MODE_HEX;
    k->ui.lineEdit->setCursorPosition(0);
    k->setButtonType(BT_HEXADECIMAL);
    k->m_keyPointers[KEY_CAPS]->setEnabled(false);
    return k;
}

void VNKeyboardWidget::closeKeyboard()
{
    if (m_instance)
        m_instance->close();
}

// Does nothing unless this invoker is the current one, so a late call cannot cut off a newer
// entry. The keyboard stays open; OK then reports through the signals and QUIT just closes.
void VNKeyboardWidget::detachInvoker(VNKeyboardWidgetInvoker* invoker)
{
    if (m_instance && m_instance->m_invoker == invoker)
        m_instance->m_invoker = nullptr;
}

void VNKeyboardWidget::setVisible(bool visible)
{
    if (visible && !popupsAnswerable()) {
        // Nobody can type: the request is cancelled at once.
        VNKeyboardWidgetInvoker* invoker = m_invoker;
        // Cleared before the callback, so that an invoker opening the keyboard again from
        // cancelInput() does not have its new request wiped here.
        m_invoker = nullptr;
        resetTracker();
        if (invoker)
            invoker->cancelInput();
        return;
    }
    // Over the panel of the control (or screen) that asked for it.
    if (visible) {
        const QWidget* anchor = dynamic_cast<QWidget*>(m_invoker);
        VNWidgetPosition::placeOverPanel(this, anchor ? anchor : m_screen.data(), m_panelOrigin, m_placedAt);
    }
    QFrame::setVisible(visible);
    if (visible) {
        // Done after showing, when the layout has given the display its size. At a height of 75
        // the label starts at 53 and ends at 71, below the typed number.
        const QRect box = ui.lineEdit->rect();
        m_current->setGeometry(8, box.height() - 22, box.width() - 16, 18);
        raise();
    }
}

// Lets the screen see presses on the keys, which lie in another window. Returning false passes the
// press on to the key, which still needs it.
bool VNKeyboardWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && m_screen)
        m_screen->eventFilter(watched, event);
    return false;
}

void VNKeyboardWidget::updateLetterCaseOnButtons()
{
    // The key is checkable and toggles itself when tapped; setting the state from m_lowerCase
    // keeps the two in step, also when an entry opens in the other case.
    m_keyPointers[KEY_CAPS]->setChecked(!m_lowerCase);
    if (m_mode == MODE_HEX || m_mode == MODE_TEXT)
        setButtonType(m_lowerCase ? BT_LOWER_CASE : BT_UPPER_CASE);
    else
        setButtonType(m_lowerCase ? BT_SIGNED_NUMERIC : BT_SYMBOLS);
}

void VNKeyboardWidget::setButtonType(ButtonType_t type)
{
    for (VNKeyboardButton* key : m_keyPointers)
        key->setButtonType(type);
}

// Ends the current multi-tap: the key returns to -1, so its next tap starts with its first code
// and adds a character instead of replacing one.
void VNKeyboardWidget::resetTracker()
{
    showPending(QChar());
    if (m_tracker)
        m_tracker->resetTapIndex();
    m_tracker = nullptr;
}

// The window has run out, which is how two letters of one key are typed in a row: for "AA" tap
// KEY_2 twice, wait, and tap it twice more.
void VNKeyboardWidget::timerDone()
{
    m_timer->stop();
    resetTracker();
}

void VNKeyboardWidget::deletePrevCharacter()
{
    // The field handles this like a real key press, so the cursor and the input mask are
    // respected. sendEvent() returns after the event is handled, so it may live on the stack.
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(ui.lineEdit, &backspace);
}

void VNKeyboardWidget::onKeyClicked(int keyIndex)
{
    try {
        if (keyIndex < 0 || keyIndex >= m_keys.size() || keyIndex >= KEY_COUNT)
            return;
        VNKeyboardButton* key = m_keyPointers[keyIndex];
        switch (key->currentCode()) {
        case Qt::Key_Escape: {
            VNKeyboardWidgetInvoker* invoker = m_invoker;
            const QPointer<QWidget> field = fieldOf(invoker);
            // The invoker is taken out and the popup closed before the callback; a keyboard opened
            // from cancelInput() thus keeps its invoker and stays visible.
            m_invoker = nullptr;
            resetTracker();
            close();
            if (invoker)
                invoker->cancelInput();
            releaseFocus(field);
            break;
        }
        case Qt::Key_Return:
            resetTracker();
            // Closing comes first, because closing after deliver() would also close a keyboard
            // that the invoker opens on receiving its value. The text stays in the field for
            // deliver().
            close();
            deliver();
            break;
        case Qt::Key_Delete:
            showPending(QChar());
            deletePrevCharacter();
            if (m_mode == MODE_TEXT) {
                m_timer->stop();
                // The character under choice is gone, so the next tap of the same key must not
                // replace the one before it.
                resetTracker();
            }
            break;
        case Qt::Key_CapsLock:
            m_lowerCase = !m_lowerCase;
            updateLetterCaseOnButtons();
            break;
        default:
            typeCharacter(key);
            break;
        }
    } catch (...) {
        VN_DEBUG(DBG_ERROR, "Error processing keyboard input");
    }
}

// Types the key's current code, replacing the last character when the same multi-tap key is tapped
// again within the window. A key with one code adds a character each time, so two taps of '1' in a
// numeric layout give "11".
void VNKeyboardWidget::typeCharacter(VNKeyboardButton* key)
{
    m_timer->start(s_multiTapMs);
    const int code = key->currentCode();
    QChar c(ushort(code & 0xFFFF));
    if (m_lowerCase)
        c = c.toLower();
    if (m_tracker == key && !ui.lineEdit->text().isEmpty() && key->characterCount() > 1) {
        deletePrevCharacter();
        if (m_mode == MODE_NUMERIC && c == QLatin1Char('-')) {
            // The point tapped first has moved the cursor past the decimal separator, and the
            // minus belongs in front. With the seven-character mask "####.##" and 2 decimals, 5
            // more backspaces bring the cursor back to the start; digits typed before the point
            // are removed too.
            const int extra = int(ui.lineEdit->inputMask().length()) - m_decimals;
            for (int i = 0; i < extra; ++i)
                deletePrevCharacter();
        }
    } else if (m_tracker && m_tracker != key) {
        // The key left behind starts again from its first code when it is next used.
        m_tracker->resetTapIndex();
    }
    m_tracker = key;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
    QApplication::sendEvent(ui.lineEdit, &press);
    // Follows the key press because the label is placed by the display text, which must already
    // hold the new dot.
    showPending(key->characterCount() > 1 ? c : QChar());
}

// With normal echo the letter can be read in the field itself, so the label stays hidden; a null
// character hides it as well.
void VNKeyboardWidget::showPending(QChar c)
{
    if (c.isNull() || ui.lineEdit->echoMode() == QLineEdit::Normal) {
        m_pending->hide();
        return;
    }
    // Over the dot of the last character: the user sees which letter of the
    // key the next tap would replace.
    const QFontMetrics metrics(ui.lineEdit->font());
    const QString dots = ui.lineEdit->displayText();
    const int w = metrics.horizontalAdvance(QStringLiteral("W")) + 4;
    // The width of the dots before the last one gives the position: with three dots the label
    // starts after the second. The bounds below keep it inside the field.
    const int left = ui.lineEdit->contentsRect().left() + ui.lineEdit->textMargins().left() + 2 +
                     metrics.horizontalAdvance(dots.left(dots.size() - 1));
    m_pending->setText(QString(c));
    m_pending->setGeometry(qBound(0, left, qMax(0, ui.lineEdit->width() - w)), 0, w, ui.lineEdit->height());
    m_pending->show();
    m_pending->raise();
}

// Hands the entry to the invoker or, when there is none, to the signals, never to both. Text and
// hexadecimal entries go on as text; numbers go as a double when decimals are set and as an int
// otherwise.
void VNKeyboardWidget::deliver()
{
    VNKeyboardWidgetInvoker* invoker = m_invoker;
    const QPointer<QWidget> field = fieldOf(invoker);
    // However the entry ends below.
    const auto released = qScopeGuard([&field] { releaseFocus(field); });
    // Cleared before the invoker is called, so that a new entry it starts from there keeps its own
    // invoker.
    m_invoker = nullptr;
    const QString text = ui.lineEdit->text();
    const bool asText = m_mode != MODE_NUMERIC || m_deliverAsText;
    if (!asText && !holdsDigit(text)) {
        // OK without a number is no number: as QUIT, nothing is written.
        if (invoker)
            invoker->cancelInput();
        return;
    }
    bool ok = false;
    if (invoker) {
        if (asText) {
            invoker->setCurrentValue(text);
        } else if (m_decimals != 0) {
            double v = text.trimmed().toDouble(&ok);
            invoker->setCurrentValue(ok ? v : 0.0, m_decimals);
        } else {
            const double v = text.trimmed().toDouble(&ok);
            // Converting a double outside the range of int is undefined, so it is bounded first:
            // 3000000000 becomes 2147483647. The cast then drops any fraction.
            const double whole = ok ? qBound(double(INT_MIN), v, double(INT_MAX)) : 0.0;
            invoker->setCurrentValue(int(whole));
        }
        return;
    }
    emit textChanged(text);
    if (m_mode == MODE_NUMERIC && !m_deliverAsText) {
        const double v = text.trimmed().toDouble(&ok);
        emit valueChanged(ok ? v : 0.0);
    }
}

} // namespace VNGui
