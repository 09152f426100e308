// The commands the receive handler dispatches to. Each reads the command text
// from UartRxBuffer (length uartRxChar_cnt) and leaves both unchanged.
#pragma once

#include "deferred_arming.hpp"
#include "type_defines.hpp"

// Scope.
void AcquisitionSettingsCommand();
void SingleShotRearmCommand();
// Their arming halves, also run at the end of a frame that they arrived during.
void ApplySettingsArming(const SettingsArming& arming);
bool SingleShotRearm();  // false when single-shot operation is not selected

// Voltmeter, meter, generators.
void VoltmeterStartCommand();
void StartVoltmeterScans();  // its last part: zeroed buffer, converter and clock on
void VoltmeterAverageCommand();
void VoltmeterStopCommand();
void MeterModeCommand(char mode);
void GeneratorSetupCommand(TIM_TypeDef* timer);
void GeneratorOutputCommand(char which);
