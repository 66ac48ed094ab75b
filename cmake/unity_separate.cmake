# Sources compiled on their own in a unity build: each defines a file-local
# name (a constant, a helper) that another source of its target defines too.
# The thread sanitizer's stand-ins for Qt's functions are compiled alone as
# well: they define Qt's own symbols.
set(VN_UNITY_SEPARATE
  gui/devices/VNLevelSensorDetailsScreen.cpp
  gui/settings/VNSettingsScreen.Devices.cpp
  gui/shims/VNShimScreen.cpp
  gui/temperature/VNControlLoopCfgScreen.cpp
  gui/temperature/VNGasFlowCfgScreen.cpp
  model/api/VNAPIIdent.cpp
  model/api/VNAPIMagnets.cpp
  model/api/VNLegacyMagnet.cpp
  model/api/VNLegacyTemperature.cpp
  model/comm/VNInterface.cpp
  model/comm/VNSerialInterface.cpp
  model/devices/shims/VNShimPsuGroup.cpp
  model/devices/temperature/VNControlLoopCfg.cpp
  model/devices/temperature/VNHeaterController.cpp
  model/devices/temperature/VNPressureSensor.cpp
  model/devices/temperature/VNSensor.cpp
  model/foundation/VNThreadSanitizerLocks.cpp
  model/signals/equations/VNTermSimplify.cpp
  tests/desktop/tst_Panels.cpp
  tests/gui/devices/tst_DeviceCfgScreen.cpp
  tests/gui/plot/tst_LogSettings.cpp
  tests/gui/plot/tst_Menu.cpp
  tests/gui/plot/tst_ProfileTable.cpp
  tests/gui/plot/tst_SignalConfig.cpp
  tests/gui/plot/tst_Trace.cpp
  tests/model/devices/temperature/tst_Sensors.cpp
  tests/model/signals/equations/tst_Equations.cpp
  tests/model/signals/equations/tst_Functions.cpp
  tests/model/signals/equations/tst_Simplify.cpp
  tests/model/signals/formats/tst_Ranges.cpp
  tests/model/signals/tables/tst_CalibrationCurve.cpp
  tests/model/signals/tables/tst_Profile.cpp
  tests/model/signals/tables/tst_ProfileStructure.cpp
  tests/model/signals/tables/tst_WindowStatistics.cpp
  tests/model/signals/values/tst_Values.cpp
  tests/model/web/tst_WebServer.cpp
)
list(TRANSFORM VN_UNITY_SEPARATE PREPEND ${PROJECT_SOURCE_DIR}/)
set_source_files_properties(${VN_UNITY_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
