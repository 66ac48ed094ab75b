// The exported plain-text object functions: free functions of the program,
// in its dynamic symbol table, through which another program loaded into it
// drives the instrument model without the remote protocols.
//
// Text arguments are NUL-terminated character arrays (null counts as empty)
// converted with the program's codec; text results are new arrays made with
// new[] that the caller releases with delete[]. Handles are untyped pointers
// to the program's objects: devices, signals, interface wrappers, the signal
// factory; an attribute name is a pointer to a QString. Call initialise()
// first, and every function from the main thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace VNModel {
class VNAPIManager;
}

#define VN_EXPORT __attribute__((visibility("default")))

// The default API object (no interface, no parser) that the system
// functions call; fetched on first use.
VN_EXPORT extern VNModel::VNAPIManager* instance;

VN_EXPORT char* returnData(const QString& text);
VN_EXPORT void* getZDKObject(const char* name);
VN_EXPORT void* getDevice(const char* name);
VN_EXPORT int createZDKObject(const char* line, void* graph);
VN_EXPORT void* createDevice(const char* uid);
VN_EXPORT bool openInterface(void* interface);
VN_EXPORT bool closeInterface(void* interface);
VN_EXPORT bool configureDevice(void* device, const char* text);
VN_EXPORT bool setDeviceAttributeValue(void* device, QString* name, double value);
VN_EXPORT bool setDeviceAttribute(void* device, QString* name, const char* value);
VN_EXPORT char* getDeviceAttribute(void* device, QString* name);
VN_EXPORT double getDeviceAttributeValue(void* device, QString* name);
VN_EXPORT char* getFile(const char* id);
VN_EXPORT bool setFile(const char* id, const char* value);
VN_EXPORT char* getPassword(const char* id);
VN_EXPORT char* setPassword(const char* id, const char* value);
VN_EXPORT char* getUser(const char* id);
VN_EXPORT char* setUser(const char* id, const char* value);
VN_EXPORT char* getTime(const char* id);
VN_EXPORT char* setTime(const char* id, const char* value);
VN_EXPORT char* getDate(const char* id);
VN_EXPORT char* setDate(const char* id, const char* value);
VN_EXPORT char* setReset(const char* id, const char* value);
VN_EXPORT double getSignalValue(void* signal);
VN_EXPORT int setSignalValue(void* signal, double value);
VN_EXPORT void* initialise();
VN_EXPORT char* queryInterface(void* interface, const char* query);
VN_EXPORT int getDataPollRate(void* signal);
VN_EXPORT void setDataPollRate(int rate, void* signal);
VN_EXPORT qint64 getAgeOfData(void* signal);
VN_EXPORT void startLoggingSignal(void* signal, const char* file);
VN_EXPORT void stopLoggingSignal(void* signal);
VN_EXPORT bool connected(void* interface);
VN_EXPORT void loadScript(const char* file, void* graph);
VN_EXPORT char* getCatalog(const char* unused);
VN_EXPORT void* createInterface(const char* kind);
VN_EXPORT bool configureInterface(void* interface, const char* key, const char* value);
