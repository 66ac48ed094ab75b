// Script items: everything a configuration script or an attribute file
// defines (values, and through them signals and attributes; plot traces and
// legend buttons). An item is a named Qt object that knows its kind, carries
// a description and may implement a definition line.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace VNModel {

class VNCollection;

// Which part of an item's dotted path a name means.
enum NameFormat_t {
    NF_FULL_NAME = 0,   // "Full Name": the whole path
    NF_DEVICE_NAME = 1, // "Device Name": the owner (device) part
    NF_SIGNAL_NAME = 2, // "Signal Name": the item's own part
    NF_UNIT_TYPE = 3    // "Unit Type": the device part with the type abbreviation
};

// Base of every script item. No meta-object of its own: derived classes
// that need Qt signals declare Q_OBJECT themselves. A derived class that
// can be renamed declares the Qt signal onNameChange(); its collections
// listen to it and re-key the item.
class VNScriptItem : public QObject
{
public:
    explicit VNScriptItem(QObject* parent = nullptr);
    // Takes the item out of every collection it is registered in, so that a
    // destroyed item is never found again.
    ~VNScriptItem() override;

    VNScriptItem(const VNScriptItem&) = delete;
    VNScriptItem& operator=(const VNScriptItem&) = delete;

    // The object name, whatever the format.
    virtual QString getName(NameFormat_t format);
    // The kind of the item; 0 for a plain item.
    virtual int getType();
    // Parses a definition line from pos; -1: the item implements no definition.
    virtual int Implement(const QString& text, int pos, VNCollection* collection);

    // Free text shown after the item's definition in the code editor.
    QString getItemDescription() const { return m_description; }
    void setItemDescription(const QString& text) { m_description = text; }

protected:
    // Re-keys the item under its current name in every collection that
    // holds it (after a rename that emits no onNameChange()).
    void updateRegistration();

private:
    friend class VNCollection;

    QString m_description;
    // Collections that hold the item (kept up to date by the collections).
    QList<QPointer<VNCollection>> m_collections;
};

} // namespace VNModel
