/*
 * Keeps two lookup tables for daughter cards, one from a type number to its token and one from a
 * token to its boot loader file pattern. Each table is a single instance that fills itself in its
 * constructor when first asked for. The token links them: token() turns a number into it, and
 * getBootFile() turns it into a file name pattern.
 */
#include "VNConstants.h"
#include "VNDaughterCard.h"

namespace VNModel {

VNDaughterCard::VNBoardTypes* VNDaughterCard::VNBoardTypes::ms_pInstance = nullptr;
QMutex VNDaughterCard::VNBoardTypes::ms_consMutex;
VNDaughterCard::VNBootLoaderFiles* VNDaughterCard::VNBootLoaderFiles::ms_pInstance = nullptr;
QMutex VNDaughterCard::VNBootLoaderFiles::ms_consMutex;

// The position in this list is the type number, so reordering or inserting a token renumbers the
// ones after it: HEATER_CONTROLLER_TOKEN is 2.
VNDaughterCard::VNBoardTypes::VNBoardTypes()
{
    *this << G_NONE << TEMPERATURE_SENSOR_TOKEN << HEATER_CONTROLLER_TOKEN << LEVEL_METER_SENSOR_TOKEN
          << GASFLOW_CONTROLLER_TOKEN << DIGIO_CONTROLLER_TOKEN << TEMP_PRESSURE_SENSOR_TOKEN << MAGNET_PSU_TOKEN
          << FEMTO_TEMPERATURE_SENSOR_TOKEN << PRESSURE_SENSOR_TOKEN << HEATER_PLUS_CONTROLLER_TOKEN
          << SWITCH_CONTROLLER_TOKEN;
}

VNDaughterCard::VNBoardTypes* VNDaughterCard::VNBoardTypes::getInstance()
{
    // The lock covers both the test and the creation, so two threads asking first cannot build two
    // tables.
    QMutexLocker lock(&ms_consMutex);
    if (!ms_pInstance)
        ms_pInstance = new VNBoardTypes;
    return ms_pInstance;
}

QString VNDaughterCard::VNBoardTypes::token(int number)
{
    const VNBoardTypes* types = getInstance();
    // Valid numbers run from 0 to 11; -1 or 12 gives an empty string.
    return number >= 0 && number < types->size() ? types->at(number) : QString();
}

VNDaughterCard::VNBootLoaderFiles::VNBootLoaderFiles()
{
    insert(TEMPERATURE_SENSOR_TOKEN, QStringLiteral("tempSensor*.a43"));
    insert(HEATER_CONTROLLER_TOKEN, QStringLiteral("heater*.a43"));
    insert(LEVEL_METER_SENSOR_TOKEN, QStringLiteral("levelMeter*.a43"));
    insert(GASFLOW_CONTROLLER_TOKEN, QStringLiteral("auxPort*.a43"));
    insert(DIGIO_CONTROLLER_TOKEN, QStringLiteral("digio*.a43"));
    insert(TEMP_PRESSURE_SENSOR_TOKEN, QStringLiteral("tempPressureSensor*.a43"));
    insert(MAGNET_PSU_TOKEN, QStringLiteral("magnetPowerSupply*.a43"));
    insert(FEMTO_TEMPERATURE_SENSOR_TOKEN, QStringLiteral("femtoTemperatureSensor*.a43"));
    insert(PRESSURE_SENSOR_TOKEN, QStringLiteral("pressureSensor*.a43"));
    insert(HEATER_PLUS_CONTROLLER_TOKEN, QStringLiteral("htrPlus*.a43"));
    insert(SWITCH_CONTROLLER_TOKEN, QStringLiteral("htrS4*.a43"));
}

VNDaughterCard::VNBootLoaderFiles* VNDaughterCard::VNBootLoaderFiles::getInstance()
{
    QMutexLocker lock(&ms_consMutex);
    if (!ms_pInstance)
        ms_pInstance = new VNBootLoaderFiles;
    return ms_pInstance;
}

QString VNDaughterCard::getBootFile(const QString& token)
{
    // A token without an entry, such as G_NONE, gives an empty string.
    return VNBootLoaderFiles::getInstance()->value(token);
}

} // namespace VNModel
