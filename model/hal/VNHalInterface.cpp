/*
 * Gives the base class a complete set of constant answers, so a HAL can be built with only a few
 * operations overridden. None of them looks at its arguments or forwards to another: the overloads
 * for text keys and number keys are separate, and a subclass that overrides one kind still answers
 * with these constants for the other.
 */
#include "VNHalInterface.h"

#include "VNConstants.h"

namespace VNModel {

VNHalInterface::VNHalInterface(QObject* parent) : QObject(parent) {}

VNHalInterface::~VNHalInterface() = default;

void VNHalInterface::clear() {}

bool VNHalInterface::isActive() { return false; }

bool VNHalInterface::reactivate() { return false; }

bool VNHalInterface::setBoardTextStr(const QString&) { return false; }

int VNHalInterface::getBoardType() { return 0; }

double VNHalInterface::getValue(const QString&, SignalHalFormat_t) { return VNNaN; }

bool VNHalInterface::setValue(const QString&, double, SignalHalFormat_t) { return true; }

double VNHalInterface::getValue(int, SignalHalFormat_t) { return VNNaN; }

bool VNHalInterface::setValue(int, double, SignalHalFormat_t) { return true; }

QString VNHalInterface::getValueString(const QString&, SignalHalFormat_t) { return QString(); }

bool VNHalInterface::setValueString(const QString&, const QString&) { return true; }

// Leaves count as the caller passed it, so the null result is the only sign that there are no
// values.
double* VNHalInterface::getValues(const QString&, int&, SignalHalFormat_t) { return nullptr; }

bool VNHalInterface::setValues(const QString&, double*, int, SignalHalFormat_t) { return true; }

double* VNHalInterface::getValues(int, int&, SignalHalFormat_t) { return nullptr; }

bool VNHalInterface::setValues(int, double*, int, SignalHalFormat_t) { return true; }

bool VNHalInterface::canRead(const QString&) { return false; }

bool VNHalInterface::canWrite(const QString&) { return false; }

} // namespace VNModel
