// What the device self-tests share: the attribute and status child tests,
// the card-file harness (bind a device's attributes to the file HAL of a
// board, then compare the card's files with the expected texts) and the
// damping register of the magnet supplies read back as an inductance.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QObject;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
}

// The inductance (henry) that a supply's voltage-damping register stands for.
double convertDampVoltToInd(unsigned short value);

namespace VNDeviceSelfTest {

// Runs work in the thread of owner and waits for it: what creates children
// of a model object (attributes of a set, terms of a signal) must run where
// the object lives, and the test cases run in the runner's pool thread.
void inThreadOf(QObject* owner, const std::function<void()>& work);

// The first whitespace-delimited word of a file; empty when it cannot be
// opened or holds nothing.
QString fileData(const QString& path);
// Sets a device attribute (checked, written to the hardware), then reads the
// file's first word. The result of the set is not looked at.
QString setAndRead(VNModel::VNAbstractDevice* device, const QString& attribute, const QString& value,
                   const QString& path);

// The attribute self-test on the device's attribute set, under shortName.
void runAttributeTest(const QString& shortName, VNModel::VNAbstractDevice* device);
// The status self-test on the device, under shortName.
void runStatusTest(const QString& shortName, VNModel::VNAbstractDevice* device);

// Holds the passes of the program's unit while it lives (waiting for one
// that runs to end) and resumes them after: in their passes the unit's
// devices, the tested one among them, write their cards' files, which the
// card-file checks must find as the test wrote them. A test takes its
// defaults again once held: a pass meanwhile may have changed them (a
// heater's asks for its trips to be reset).
class PassesHeld
{
public:
    PassesHeld();
    ~PassesHeld();
    PassesHeld(const PassesHeld&) = delete;
    PassesHeld& operator=(const PassesHeld&) = delete;

private:
    QPointer<VNModel::VNAbstractUnit> m_unit;  // null when it made no passes
};

// Binds the device's attribute set to the registered HAL halName (a board's
// file HAL) and downloads it. Returns the board's directory ending in "/";
// empty, after the warning "No hal found: <name>", without such a HAL.
QString bindToCard(VNModel::VNAbstractDevice* device, const QString& halName);

// One check of the card-file harness. Read: the file's first word; Set:
// setAndRead. The message is prefix, attribute, literal, the file (unless
// the case leaves it out) with "=", then the text read.
struct FileCase {
    enum Kind { Read, Set };
    Kind kind;
    QString attribute;
    QString value;     // Set only
    QString literal;   // such as "=0 <- " or "=10 -> "
    QString file;
    QString expected;
    bool fileInMessage = true;
};
void runFileCases(VNModel::VNAbstractDevice* device, const QString& dir, const QList<FileCase>& cases,
                  const QString& prefix = QString());
// "TEST/" + name, the configuration file of a test device in the working
// directory (the directory "TEST" is made when missing).
QString configFile(const QString& name);
// Saves the device to "test" and configures it from that file.
void saveAndConfigure(VNModel::VNAbstractDevice* device);

} // namespace VNDeviceSelfTest
