// The on-screen keyboard: a 15-key pad in the style of a phone keypad, one
// popup for the whole program, for numbers (with an input mask and a number
// of decimals), hexadecimal numbers and text (letters by repeated taps).
// The result goes back through the VNKeyboardWidgetInvoker that opened it.
#pragma once

#include "VNKeyboardWidgetInvoker.h"

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QString>

class QGridLayout;
class QLineEdit;
class QSignalMapper;
class QTimer;

namespace VNGui {

class VNTransparentLabelWidget;

enum ButtonType_t {
    BT_SIGNED_NUMERIC = 0,
    BT_UNSIGNED_NUMERIC = 1,
    BT_HEXADECIMAL = 2,
    BT_UPPER_CASE = 3,
    BT_LOWER_CASE = 4,
    BT_SYMBOLS = 5
};
constexpr int BUTTON_TYPE_COUNT = 6;

struct KeyDefinition_t {
    const char* name;
    bool sideKey;
    int characterCount[BUTTON_TYPE_COUNT];
    int keyCodes[BUTTON_TYPE_COUNT];
    const char* captions[BUTTON_TYPE_COUNT];
};

enum KeyIndex_t {
    KEY_0 = 0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_PERIOD, KEY_CAPS, KEY_DEL, KEY_RET, KEY_QUIT, KEY_COUNT
};

// The fixed key table, in key order.
extern const KeyDefinition_t KEY_DEFINITIONS[KEY_COUNT];

class VNKeyboardButton : public QPushButton
{
    Q_OBJECT

public:
    VNKeyboardButton(QWidget* parent, const KeyDefinition_t* definition, ButtonType_t type);

    void setButtonType(ButtonType_t type);
    ButtonType_t buttonType() const { return m_type; }
    const KeyDefinition_t* definition() const { return m_definition; }
    int tapIndex() const { return m_tapIndex; }
    void resetTapIndex() { m_tapIndex = -1; }
    // The code the key types at its tap index.
    int currentCode() const;
    int characterCount() const { return m_definition->characterCount[m_type]; }

public slots:
    void onBtnClicked();

private:
    int m_tapIndex = -1;
    const KeyDefinition_t* m_definition;
    ButtonType_t m_type;
    int m_spare = -1;
};

struct Ui_VNKeyboardWidget {
    QLineEdit* lineEdit = nullptr;
    QGridLayout* grid = nullptr;
    void setupUi(QFrame* keyboard);
};

class VNKeyboardWidget : public QFrame
{
    Q_OBJECT

public:
    enum Mode_t { MODE_NUMERIC = 0, MODE_HEX = 1, MODE_TEXT = 2 };

    ~VNKeyboardWidget() override;

    static VNKeyboardWidget* getAlphaNumericKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker, bool clear);
    static VNKeyboardWidget* getNumericKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker,
                                                const QString& mask, int decimals, bool deliverAsText);
    static VNKeyboardWidget* getHexadecimalKeyboard(QWidget* screen, VNKeyboardWidgetInvoker* invoker,
                                                    const QString& mask);
    static VNKeyboardWidget* getInstance(VNKeyboardWidgetInvoker* invoker, const QString& mask, bool clear);
    // The keyboard when it exists.
    static VNKeyboardWidget* instance();
    // Closes the keyboard when it exists (the invoker hears nothing).
    static void closeKeyboard();
    // The invoker goes: the keyboard no longer delivers to it.
    static void detachInvoker(VNKeyboardWidgetInvoker* invoker);

    // Showing where nobody can answer cancels the input instead.
    void setVisible(bool visible) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLineEdit* display() const { return ui.lineEdit; }
    // The letter being chosen by repeated taps in a hidden (password) entry,
    // shown beside the dots until the next key or the end of the tap window.
    QLabel* pendingLetter() const { return m_pending; }
    QLabel* currentValueLabel() const { return m_current; }
    VNKeyboardButton* key(int index) const { return m_keyPointers[index]; }
    int mode() const { return m_mode; }
    int decimals() const { return m_decimals; }
    bool isLowerCase() const { return m_lowerCase; }
    VNKeyboardWidgetInvoker* invoker() const { return m_invoker; }
    QWidget* screen() const { return m_screen.data(); }
    // The multi-tap window (tests shorten it); 0 or less restores 2000 ms.
    static void setMultiTapInterval(int ms);

signals:
    void textChanged(const QString& text);
    void valueChanged(double value);

public slots:
    void onKeyClicked(int keyIndex);
    void timerDone();

private:
    VNKeyboardWidget();
    void setupKeyboardButtons();
    void updateLetterCaseOnButtons();
    void setButtonType(ButtonType_t type);
    void deletePrevCharacter();
    void resetTracker();
    void typeCharacter(VNKeyboardButton* key);
    void showPending(QChar c);
    void deliver();

    Ui_VNKeyboardWidget ui;
    VNKeyboardWidgetInvoker* m_invoker = nullptr;
    QTimer* m_timer;
    QLabel* m_pending = nullptr;
    QLabel* m_current = nullptr;  // the value a number replaces
    QSignalMapper* m_mapper;
    VNKeyboardButton* m_tracker = nullptr;
    QList<VNKeyboardButton*> m_keys;
    bool m_lowerCase = false;
    int m_mode = MODE_TEXT;
    VNKeyboardButton* m_keyPointers[KEY_COUNT] = {};
    int m_decimals = 0;
    bool m_deliverAsText = false;
    VNTransparentLabelWidget* m_inputLock;
    // The origin of the panel it was last shown over, and where it was put.
    QPoint m_panelOrigin;
    QPoint m_placedAt;

    static QPointer<VNKeyboardWidget> m_instance;
    static QPointer<QWidget> m_screen;
};

} // namespace VNGui
