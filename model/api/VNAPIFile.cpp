// File-transfer handlers: the FILE tree (file and address identifiers,
// plain and compressed contents, directory listings).
#include "VNAPI.h"

namespace VNModel {

QString VNAPI::idFilename(QString* id)
{
    return VNAPIManager::idFilename(id);
}

QString VNAPI::idFileAddress(QString* id)
{
    return VNAPIManager::idFileAddress(id);
}

QString VNAPI::getFile(QString* id)
{
    return VNAPIManager::getFile(id);
}

QString VNAPI::setFile(QString* id, const QString& value)
{
    return VNAPIManager::setFile(id, value);
}

bool VNAPI::statFile(QString* id, const QString& value)
{
    return VNAPIManager::statFile(id, value);
}

QString VNAPI::getCompressedFile(QString* id)
{
    return VNAPIManager::getCompressedFile(id);
}

QString VNAPI::setCompressedFile(QString* id, const QString& value)
{
    return VNAPIManager::setCompressedFile(id, value);
}

bool VNAPI::statCompressedFile(QString* id, const QString& value)
{
    return VNAPIManager::statCompressedFile(id, value);
}

QString VNAPI::getFileList(QString* id)
{
    return VNAPIManager::getFileList(id);
}

bool VNAPI::statFileList(QString* id, const QString& value)
{
    return VNAPIManager::statFileList(id, value);
}

QString VNAPI::getFile(QString* id, int offset, int size)
{
    return VNAPIManager::getFile(id, offset, size);
}

} // namespace VNModel
