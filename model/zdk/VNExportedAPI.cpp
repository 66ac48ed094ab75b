/*
 * Gives plain-function access to signals, devices and interfaces through untyped handles. Text
 * comes in through text() and goes out through returnData(), which allocates a new array for each
 * text it returns. Opening, closing and querying an interface unwrap the handle with
 * byteInterface() and then run in the interface's own thread through inHomeThread(). The password,
 * user, time, date, reset and file functions share one API object, fetched by api(). Handles are
 * cast with no check of their kind, so the caller must remember which type each one stands for.
 */
#include "VNExportedAPI.h"

#include "VNAPIManager.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNInterface.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNConstants.h"
#include "VNSignalFactory.h"
#include "VNSignalReading.h"
#include "VNUTFCodec.h"

#include <QThread>

#include <cmath>
#include <cstring>

using namespace VNModel;

VNModel::VNAPIManager* instance = nullptr;

namespace {

// Fetched on first use rather than while static data is set up, where it
// could be made before the remote handlers register their factory.
VNAPIManager* api()
{
    // The test and the store take no lock, so they depend on the rule that calls come from the
    // main thread.
    if (!instance)
        instance = VNAPIManager::getInstance(nullptr, nullptr);
    return instance;
}

QString text(const char* s)
{
    return s ? VNUTFCodec::fromBytes(QByteArray(s)) : QString();
}

// Callers test the result, so a null handle and a wrapper without a byte interface end the same
// way.
VNAbstractInterface* byteInterface(void* wrapper)
{
    return wrapper ? static_cast<VNInterface*>(wrapper)->interface() : nullptr;
}

// Runs fn on the byte interface's own thread when it has a running one,
// waiting for it; else here.
template <class Fn>
auto inHomeThread(VNAbstractInterface* iface, Fn fn) -> decltype(fn())
{
    QThread* home = iface->thread();
    // A blocking call queued to the current thread would wait for itself for ever, and one queued
    // to a thread that is not running would never be delivered, so both cases call fn directly.
    if (home == QThread::currentThread() || !home->isRunning())
        return fn();
    decltype(fn()) result{};
    // fn may hold references to the caller's locals because this returns only after the home
    // thread has run it. That thread must be processing events for the wait to end.
    QMetaObject::invokeMethod(iface, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The two overloads are told apart by the type of the member pointer and by the extra value
// argument. The id is copied into a local because the API takes a pointer to a QString.
char* handlerReply(QString (VNAPIManager::*get)(QString*), const char* id)
{
    QString name = text(id);
    return returnData((api()->*get)(&name));
}

char* handlerReply(QString (VNAPIManager::*set)(QString*, const QString&), const char* id, const char* value)
{
    QString name = text(id);
    return returnData((api()->*set)(&name, text(value)));
}

} // namespace

// Three bytes of text take an array of four, the last being the terminator. Empty text gives an
// array with just the terminator, never null, so it differs from the null that queryInterface and
// getCatalog can return.
char* returnData(const QString& data)
{
    const QByteArray bytes = VNUTFCodec::toBytes(data);
    char* out = new char[static_cast<size_t>(bytes.size()) + 1];
    std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
    out[bytes.size()] = '\0';
    return out;
}

// Signals are searched first, so a name shared by a signal and a device gives the signal. The
// handle does not tell which kind was found.
void* getZDKObject(const char* name)
{
    const QString n = text(name);
    if (VNAbstractSignal* signal = VNAbstractSignal::getSignal(n))
        return signal;
    return VNAbstractDevice::getDevice(nullptr, n);
}

void* getDevice(const char* name)
{
    return VNAbstractDevice::getDevice(nullptr, text(name));
}

int createZDKObject(const char* line, void* graph)
{
    // No graph kind exists in this build, so any graph handle counts as none.
    Q_UNUSED(graph)
    VNScript script(nullptr, QString());
    QObject* object = nullptr;
    return script.create(text(line), QString(), object, QString());
}

void* createDevice(const char* uid)
{
    return VNAbstractDevice::getInstance(nullptr, text(uid), nullptr);
}

// False covers a null handle, a wrapper without an interface and a failed open; the && keeps a
// null pointer out of inHomeThread.
bool openInterface(void* interface)
{
    VNAbstractInterface* iface = byteInterface(interface);
    return iface && inHomeThread(iface, [iface] { return iface->openInterface(); });
}

bool closeInterface(void* interface)
{
    VNAbstractInterface* iface = byteInterface(interface);
    return iface && inHomeThread(iface, [iface] { return iface->closeInterface(); });
}

// The result is true whatever configure did with the text, so it tells only that the call was
// made.
bool configureDevice(void* device, const char* value)
{
    static_cast<VNAbstractDevice*>(device)->configure(text(value));
    return true;
}

bool setDeviceAttributeValue(void* device, QString* name, double value)
{
    return static_cast<VNAbstractDevice*>(device)->setAttributeValue(*name, value) >= 0;
}

bool setDeviceAttribute(void* device, QString* name, const char* value)
{
    return static_cast<VNAbstractDevice*>(device)->setAttribute(*name, text(value), false) >= 0;
}

char* getDeviceAttribute(void* device, QString* name)
{
    return returnData(static_cast<VNAbstractDevice*>(device)->getAttribute(*name, nullptr, QString()));
}

double getDeviceAttributeValue(void* device, QString* name)
{
    return static_cast<VNAbstractDevice*>(device)->getAttributeValue(*name);
}

char* getFile(const char* id)
{
    QString name = text(id);
    return returnData(api()->getFile(&name));
}

// Unlike the other setters, which pass on the API's reply text, this one reduces it to whether it
// equals VALID_TOKEN.
bool setFile(const char* id, const char* value)
{
    QString name = text(id);
    return api()->setFile(&name, text(value)) == VALID_TOKEN;
}

char* getPassword(const char* id) { return handlerReply(&VNAPIManager::getPassword, id); }
char* setPassword(const char* id, const char* value) { return handlerReply(&VNAPIManager::setPassword, id, value); }
char* getUser(const char* id) { return handlerReply(&VNAPIManager::getUser, id); }
char* setUser(const char* id, const char* value) { return handlerReply(&VNAPIManager::setUserName, id, value); }
char* getTime(const char* id) { return handlerReply(&VNAPIManager::getTime, id); }
char* setTime(const char* id, const char* value) { return handlerReply(&VNAPIManager::setTime, id, value); }
char* getDate(const char* id) { return handlerReply(&VNAPIManager::getDate, id); }
char* setDate(const char* id, const char* value) { return handlerReply(&VNAPIManager::setDate, id, value); }
char* setReset(const char* id, const char* value) { return handlerReply(&VNAPIManager::setReset, id, value); }

// A signal without a reading gives VNNaN, which keeps it apart from a signal whose value is really
// zero.
double getSignalValue(void* signal)
{
    auto* s = static_cast<VNAbstractSignal*>(signal);
    return hasReading(s) ? s->getScaledValue() : VNNaN;
}

int setSignalValue(void* signal, double value)
{
    static_cast<VNAbstractSignal*>(signal)->setScaledValue(value, 0);
    return 0;
}

void* initialise()
{
    return VNSignalFactory::getInstance();
}

char* queryInterface(void* interface, const char* query)
{
    VNAbstractInterface* iface = byteInterface(interface);
    if (!iface)
        return nullptr;
    const QString q = text(query);
    QString reply;
    // A failed query gives null, while a successful query with an empty reply gives an empty array
    // that must still be released.
    if (!inHomeThread(iface, [iface, &q, &reply] { return iface->QueryBuffer(q, &reply); }))
        return nullptr;
    return returnData(reply);
}

int getDataPollRate(void* signal)
{
    return static_cast<VNAbstractSignal*>(signal)->getInterval();
}

void setDataPollRate(int rate, void* signal)
{
    // Stored only: the signal's timer stays registered as it was.
    static_cast<VNAbstractSignal*>(signal)->VNValue::setInterval(rate);
}

qint64 getAgeOfData(void* signal)
{
    return static_cast<VNAbstractSignal*>(signal)->getAge();
}

void startLoggingSignal(void* signal, const char* file)
{
    static_cast<VNAbstractSignal*>(signal)->startLogging(VNProfileStructure::getStructure(QStringLiteral("Log")),
                                                         text(file));
}

void stopLoggingSignal(void* signal)
{
    static_cast<VNAbstractSignal*>(signal)->stopLogging();
}

bool connected(void* interface)
{
    VNAbstractInterface* iface = byteInterface(interface);
    return iface && iface->isOpen();
}

void loadScript(const char* file, void* graph)
{
    Q_UNUSED(graph)  // no graph kind in this build
    VNSignalFactory::getInstance();
    // The factory instance is fetched just before and its pointer dropped: the call is there for
    // its effect, so that the factory exists when the file is loaded.
    VNSignalFactory::loadFile(text(file), QString(), nullptr, nullptr, nullptr);
}

char* getCatalog(const char* unused)
{
    Q_UNUSED(unused)
    QStringList names;
    // The list holds guarded pointers, which turn null when their device is destroyed; those
    // entries are skipped.
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr))
        if (device)
            names << device->getNickname(false);
    return names.isEmpty() ? nullptr : returnData(names.join(QLatin1Char(',')));
}

void* createInterface(const char* kind)
{
    const QString name = text(kind);
    QHash<QString, QString> settings{{QStringLiteral("interface"), name}};
    return VNInterface::getInstance(name, &settings);
}

bool configureInterface(void* interface, const char* key, const char* value)
{
    QHash<QString, QString> settings{{text(key), text(value)}};
    bool flag = false;
    // The receiver answers through the pointers to these two locals, so it must run directly,
    // during the emit. When nothing is connected, flag stays false.
    emit static_cast<VNInterface*>(interface)->configureInterfaceSignal(&settings, &flag);
    return flag;
}
