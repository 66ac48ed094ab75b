// An API object for parser tests: fixed values, and every handler call
// recorded ("setTime 12:30:00", "get display.brightness").
#pragma once

#include "VNAPIManager.h"
#include "VNScpiParser.h"

#include <QStringList>

// The handlers return fixed text, so a test can predict a whole reply. Setters log their call
// through record(), which answers VALID_TOKEN, while the id handlers steer the parser that is
// running: idFilename() reports whether the id is usable and idAction() changes the verb. The
// date, board revision, file data and option lists are returned without an entry in calls, so an
// exact comparison of calls does not show them.
class ScpiTestApi : public VNModel::VNAPIManager
{
public:
    ScpiTestApi() : VNAPIManager(nullptr, nullptr) {}

    QStringList calls;
    QList<VNModel::VNScpiParser*> parsersSeen;  // parser() when a get handler ran

    // Falls back to an empty string when no attribute is current, so a logged line reads "get "
    // instead of a null pointer being followed.
    QString attribute() const { return currentAttribute() ? *currentAttribute() : QString(); }

    QString idSystem(const QString& sep) override { return "KESTRIX ZRV" + sep + "2.4.00.002"; }
    QString getMainBoardRevision(QString*) override { return "R1"; }
    QString getTime(QString*) override
    {
        calls << "getTime";
        // Taken while the handler runs, because the binding may differ once parse() has returned.
        parsersSeen << parser();
        return "12:00:00";
    }
    QString setTime(QString*, const QString& v) override { return record("setTime " + v); }
    bool statTime(QString*, const QString& v) override
    {
        calls << "statTime " + v;
        return true;
    }
    QString getDate(QString*) override { return "2024:01:02"; }
    QString getScreenAttribute(QString*) override
    {
        calls << "get " + attribute();
        return "50";
    }
    QString setScreenAttribute(QString*, const QString& v) override
    {
        return record("set " + attribute() + "=" + v);
    }
    bool statScreenAttribute(QString*, const QString& v) override
    {
        calls << "stat " + attribute() + "=" + v;
        return true;
    }
    QString setScreenLock(QString*, const QString& v) override { return record("lock " + v); }
    QString setUserName(QString*, const QString& v) override { return record("login " + v); }
    QString idFilename(QString* id) override
    {
        // Only the id "missing" is refused: it is flagged invalid and comes back with NA_TOKEN
        // after a colon. Any other id, such as "a.txt", is passed through unchanged and marked
        // valid.
        const bool known = *id != "missing";
        setIdValid(known);
        return known ? *id : *id + ":" + VNModel::NA_TOKEN;
    }
    QString getFile(QString*) override { return "DATA"; }
    QString setFile(QString*, const QString& v) override { return record("file " + v); }
    QStringList getOptionsList(const QString&, bool valid, VNModel::VNFormat*) override
    {
        // The two pairs differ so that a reply shows which list was asked for: "0:100" for valid
        // options, "-1:101" for invalid ones.
        return valid ? QStringList{"0", "100"} : QStringList{"-1", "101"};
    }
    // An action identifier switches the verb of the running command.
    QString idAction(QString* id) override
    {
        // indexOf() gives -1 for a word that is not a verb, and that value goes to setAction() as
        // it is.
        const int verb = VNModel::VNScpiParser::ms_actions.indexOf(*id);
        if (parser())
            parser()->setAction(verb);
        return *id;
    }

private:
    QString record(const QString& call)
    {
        calls << call;
        return VNModel::VALID_TOKEN;
    }
};
