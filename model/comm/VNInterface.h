// The wrapper through which the program uses a byte interface: it carries the
// interface's signals (messages read, bytes written, connection changes),
// forwards open, close and configure requests, and keeps a registry of all
// wrappers by name. It owns its byte interface.
#pragma once

#include "VNAbstractInterface.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRegularExpression>

namespace VNModel {

class VNInterface : public QObject
{
    Q_OBJECT
public:
    explicit VNInterface(VNAbstractInterface* interface = nullptr);
    ~VNInterface() override;

    VNAbstractInterface* interface() const { return m_interface; }
    // Whether anything receives onWrite (its copy of every reply is made
    // only then).
    bool writesWatched() const;
    bool requestOpenInterface();
    // Wraps another byte interface (the old one is neither closed nor deleted).
    void setInterface(VNAbstractInterface* interface);
    bool setParentInterface();

    // A new wrapper around a byte interface made by the factory.
    static VNInterface* getInstance(const QString& name, const QString& text);
    static VNInterface* getInstance(const QString& name, QHash<QString, QString>* parameters);
    // A wrapper around nothing when the file cannot be read.
    static VNInterface* loadFromFile(const QString& path);
    bool reloadFromFile(const QString& path);

    static VNInterface* getInterface(const QString& name);
    static VNInterface* getInterface(VNAbstractInterface* interface);
    static QStringList getInterfaceNames();

signals:
    void onError(VNModel::VNAbstractInterface::InterfaceError_t errorSource);
    void onRead(QByteArray data);
    void onWrite(QByteArray data);
    void onConnect(bool status);
    void onQuery(int timeout);
    void configureInterfaceSignal(QHash<QString, QString>* parameters, bool* bPtr);
    void autoConfigureSignal(QString query, const QRegularExpression* filter,
                             QRegularExpression* alternateFilter, bool* status);

public slots:
    bool openInterface();
    bool closeInterface();
    bool flush(int timeout);
    bool flush() { return flush(0); }
    bool receive(int timeout);
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr);

private slots:
    void applyConfiguration(QHash<QString, QString>* parameters, bool* bPtr);

protected:
    void adopt(VNAbstractInterface* interface);

    QPointer<VNAbstractInterface> m_interface;

    static QList<VNInterface*> ms_interfaces;
    static QRecursiveMutex ms_locker;
};

} // namespace VNModel
