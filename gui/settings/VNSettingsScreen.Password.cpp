// The settings screen's Access Level tab: engineering mode and its password.
// Typed passwords stay in the password fields (password echo) and are never
// logged; the hash checks run on a worker.
#include "VNSettingsScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNErrorDialog.h"
#include "VNGlobals.h"
#include "VNLineEditWidget.h"
#include "VNPasswordManager.h"
#include "VNUserLevel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace VNGui {

namespace {

// Whether text is the engineering password: the hash runs on a worker of the
// screen, the check is handed back in the GUI thread.
bool checkEngineeringPassword(VNSettingsScreen* screen, const QString& text)
{
    // The check object is made and handed back in the calling thread; only the hashing in between
    // leaves it. The worker may hold it by reference because runAside returns either after the
    // work has ended or without having started it.
    VNModel::VNPasswordManager* store = VNModel::VNPasswordManager::getInstance();
    VNModel::VNPasswordManager::Check check = store->prepareCheck(text, VNModel::ENG);
    screen->runAside(QString(), [&check] {
        VNModel::VNPasswordManager::runCheck(check);
        return true;
    });
    store->acceptCheck(check);
    // The verdict comes from the store once it has taken the check back, so acceptCheck must come
    // first. The result of runAside says nothing about the password.
    return store->isValid(text, VNModel::ENG);
}

} // namespace

void VNSettingsScreen::setupEngModeSubScreen()
{
    for (VNLineEditWidget* f : {m_password, m_newPassword, m_retypePassword}) {
        f->setFixedSize(SETTINGS_LINEEDIT_WIDTH, 40);
        f->setEchoMode(QLineEdit::Password);
    }
    ui.hEngModeLayout->addWidget(m_password);
    ui.hNewPwLayout->addWidget(m_newPassword);
    ui.hRetypeLayout->addWidget(m_retypePassword);
    m_btnLogOff->hide();
    m_btnBack->hide();
    m_btnChangePw->hide();
    // "Exit Mode" lies exactly where Apply lies, so each of the three views below shows one of the
    // two and hides the other.
    m_btnLogOff->setGeometry(ui.btnApply->geometry());
    const QRect alarm = ui.btnAlarm->geometry();
    // QRect::right() is the last pixel inside, hence the 1; the 6 is the gap. An Alarm button at x
    // 100 with width 80 has right() 179, so the neighbour starts at 186. "Change Password" and
    // "Back" share this place and take turns.
    const QRect beside(alarm.right() + 1 + 6, alarm.top(), alarm.width(), alarm.height());
    m_btnChangePw->setGeometry(beside);
    m_btnBack->setGeometry(beside);
    showEnterPasswordScreen();
    ui.labelPasswordStatus->hide();
}

bool VNSettingsScreen::isEngModeEnabled()
{
    // Without a unit the mode counts as off, so the tab then asks for the password.
    return m_unit && m_unit->getAttributes()->value(VNModel::GUI_CFG_ENG_MODE) == G_ON;
}

void VNSettingsScreen::enableEngMode(bool on)
{
    if (m_unit)
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, on ? G_ON : G_OFF);
    // The remote units log in with the password typed here only while the
    // mode lasts.
    if (!on)
        VNModel::VNAbstractUnit::setEngineeringPassword(QString());
}

void VNSettingsScreen::updateEngineeringTabWithLatestConfig()
{
    if (isEngModeEnabled())
        showBeingInEngineeringModePasswordScreen();
    else
        showEnterPasswordScreen();
}

void VNSettingsScreen::showEnterPasswordScreen()
{
    // The view for entering the mode: one password row, with Apply as its button. The row is
    // placed anew each time because the change-password view moves the same label and frame up to
    // y 11.
    ui.labelPasswordStatus->hide();
    ui.labelPassword->move(ui.labelNewPw->x(), 50);
    ui.framePassword->move(ui.frameNewPw->x(), 50);
    ui.labelPassword->setText(QStringLiteral("Enter Password:"));
    ui.labelPassword->show();
    ui.framePassword->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.labelNewPw), static_cast<QWidget*>(ui.frameNewPw),
                       static_cast<QWidget*>(ui.labelRetypePw), static_cast<QWidget*>(ui.frameRetype)})
        w->hide();
    m_btnLogOff->hide();
    m_btnChangePw->hide();
    m_btnBack->hide();
    // The engineering view hides Apply, so it has to be brought back here.
    ui.btnApply->show();
    ui.btnApply->setEnabled(true);
    m_password->clear();
    m_password->setFocus();
}

void VNSettingsScreen::showBeingInEngineeringModePasswordScreen()
{
    // The view while the mode is on: no fields, only "Exit Mode" and "Change Password". Apply goes
    // because "Exit Mode" covers its place.
    ui.labelPasswordStatus->setText(QStringLiteral("Engineering mode is enabled."));
    ui.labelPasswordStatus->show();
    for (QWidget* w : {static_cast<QWidget*>(ui.labelPassword), static_cast<QWidget*>(ui.framePassword),
                       static_cast<QWidget*>(ui.labelNewPw), static_cast<QWidget*>(ui.frameNewPw),
                       static_cast<QWidget*>(ui.labelRetypePw), static_cast<QWidget*>(ui.frameRetype)})
        w->hide();
    m_btnLogOff->show();
    m_btnLogOff->raise();
    m_btnChangePw->show();
    m_btnChangePw->raise();
    m_btnBack->hide();
    ui.btnApply->hide();
    ui.labelApplied->hide();
}

void VNSettingsScreen::showChangePasswordScreen()
{
    ui.labelPasswordStatus->hide();
    // The row that otherwise takes the engineering password now asks for the old one, moved up to
    // y 11, while the new and retype rows are shown as well.
    ui.labelPassword->move(ui.labelNewPw->x(), 11);
    ui.framePassword->move(ui.frameNewPw->x(), 11);
    ui.labelPassword->setText(QStringLiteral("Old Password:"));
    for (QWidget* w : {static_cast<QWidget*>(ui.labelPassword), static_cast<QWidget*>(ui.framePassword),
                       static_cast<QWidget*>(ui.labelNewPw), static_cast<QWidget*>(ui.frameNewPw),
                       static_cast<QWidget*>(ui.labelRetypePw), static_cast<QWidget*>(ui.frameRetype)})
        w->show();
    m_btnLogOff->hide();
    m_btnChangePw->hide();
    m_btnBack->show();
    m_btnBack->raise();
    ui.btnApply->show();
    ui.btnApply->setEnabled(true);
    // All three fields start empty, also when verifyNewPassword returns here after a wrong or
    // mismatched entry.
    m_password->clear();
    m_newPassword->clear();
    m_retypePassword->clear();
}

bool VNSettingsScreen::isNewPasswordScreenVisible()
{
    // The visibility of "Back" is the only record of which view is open, and Apply is routed by
    // it. A change that shows or hides this button elsewhere also changes what Apply does.
    return m_btnBack->isVisible();
}

void VNSettingsScreen::setPasswordButtonsVisible(bool visible)
{
    m_btnLogOff->setVisible(visible);
    m_btnChangePw->setVisible(visible);
    if (visible)
        ui.labelApplied->hide();
    // "Back" belongs to the change-password view, which leaving the tab ends.
    if (!visible)
        m_btnBack->hide();
}

void VNSettingsScreen::onPasswordEnteredandBtnApplyClicked()
{
    // The same choice as Apply makes on the Access tab, but here the result is dropped, so no
    // "applied" label follows.
    if (isNewPasswordScreenVisible())
        verifyNewPassword();
    else
        verifyEngModePassword();
}

bool VNSettingsScreen::verifyEngModePassword()
{
    // Copied before the field is cleared, since the units still need the text afterwards.
    const QString typed = m_password->text();
    if (checkEngineeringPassword(this, typed)) {
        VNErrorDialog::displayInfoMessage(this, QString(), PASSWORD_VERIFY_PASS);
        m_password->clear();
        // Known before the mode changes: entering it logs the remote units in.
        VNModel::VNAbstractUnit::setEngineeringPassword(typed);
        enableEngMode(true);
        // Called after the mode has been switched, as in onBtnLogOffClicked.
        loadLevelUserDependentWidgets();
        showBeingInEngineeringModePasswordScreen();
        return true;
    }
    VNErrorDialog::displayErrorMessage(this, QString(), PASSWORD_VERIFY_FAIL);
    // Redrawing the view also empties the field and gives it the focus for the next try.
    showEnterPasswordScreen();
    return false;
}

bool VNSettingsScreen::verifyNewPassword()
{
    // The checks run from cheap to costly: an empty new password is refused without hashing and
    // leaves the fields as typed. The other two refusals go through showChangePasswordScreen,
    // which clears all three fields.
    const QString fresh = m_newPassword->text();
    if (fresh.isEmpty()) {
        VNErrorDialog::displayErrorMessage(this, QString(), EMPTY_PASSWORD);
        return false;
    }
    if (!checkEngineeringPassword(this, m_password->text())) {
        VNErrorDialog::displayErrorMessage(this, QString(), PASSWORD_VERIFY_FAIL);
        showChangePasswordScreen();
        return false;
    }
    if (fresh != m_retypePassword->text()) {
        VNErrorDialog::displayErrorMessage(this, QString(), NEW_PASSWORD_VERIFY_FAIL);
        showChangePasswordScreen();
        return false;
    }
    // The new password is copied into the task, and storing it runs on the worker under the busy
    // overlay.
    const bool saved = runAside(QString(), [fresh] {
        return VNModel::VNPasswordManager::getInstance()->replacePassword(fresh, VNModel::ENG);
    });
    // Emptied whatever the outcome, before a message box can keep the screen waiting.
    m_password->clear();
    m_newPassword->clear();
    m_retypePassword->clear();
    if (!saved) {
        // The mode stays on after a failed store, and the password held for the remote units is
        // left as it was.
        VNErrorDialog::displayErrorMessage(this, FILE_BAD_ACCESS_TITLE, FILE_BAD_ACCESS_MSG);
        showBeingInEngineeringModePasswordScreen();
        return false;
    }
    // Reached only once the new password is stored, so the units are not given one that the store
    // refused.
    VNModel::VNAbstractUnit::setEngineeringPassword(fresh);
    VNErrorDialog::displayInfoMessage(this, QString(), NEW_PASSWORD_SAVED);
    showBeingInEngineeringModePasswordScreen();
    return true;
}

void VNSettingsScreen::onPasswordClicked()
{
    ui.labelApplied->hide();
    openKeyboardFor(m_password, false, QString());
}

void VNSettingsScreen::onNewPasswordClicked()
{
    openKeyboardFor(m_newPassword, false, QString());
}

void VNSettingsScreen::onRetypePasswordClicked()
{
    openKeyboardFor(m_retypePassword, false, QString());
}

void VNSettingsScreen::onBtnLogOffClicked()
{
    // This also drops the password held for the remote units.
    enableEngMode(false);
    loadLevelUserDependentWidgets();
    showEnterPasswordScreen();
}

void VNSettingsScreen::onBtnChangePwClicked()
{
    // This view does not touch the "applied" label, so it is hidden separately.
    showChangePasswordScreen();
    ui.labelApplied->hide();
}

void VNSettingsScreen::onBtnBackClicked()
{
    showBeingInEngineeringModePasswordScreen();
}

} // namespace VNGui
