// A copy of the sample unit for tests that run calvane on it.
#pragma once

#include "testmain.h"

#include "VNFileManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QStringList>

namespace vntest {

// Copies "sample" into dir, then each overlay folder of the source tree on top
// (for example "sample/magnet"); moves the unit's server from port 7020 to a
// free one (tests and a running unit may share the machine), returned in
// port, and makes each (from, to) replacement in "calvane.cfg".
inline bool copySampleUnit(const QString& dir, quint16* port, const QStringList& overlays = {},
                           const QList<QPair<QByteArray, QByteArray>>& edits = {})
{
    for (const QString& source : QStringList{QStringLiteral("sample")} + overlays) {
        if (!VNModel::VNFileManager::copyDirectory(QDir(sourcePath(source)), QDir(dir), false))
            return false;
    }
    QFile cfg(QDir(dir).filePath(QStringLiteral("calvane.cfg")));
    if (!cfg.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = cfg.readAll();
    *port = freeTcpPort();
    text.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(*port));
    for (const auto& edit : edits)
        text.replace(edit.first, edit.second);
    return cfg.resize(0) && cfg.write(text) == text.size();
}

} // namespace vntest
