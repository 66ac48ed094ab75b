// Self-test of a status object: each named bit sets exactly its own bit,
// clears again, and logs one alarm and one restore.
#pragma once

#include "VNStatus.h"

class TestStatus : public VNModel::VNStatus
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestStatus(QObject* object = nullptr);

private slots:
    void test();

private:
    VNModel::VNStatus* m_status;
};
