// The commands the receive handler dispatches to. Each reads the command text
// from UartRxBuffer (length uartRxChar_cnt) and leaves both unchanged.
#pragma once

#include "type_defines.hpp"

// Scope.
void AcquisitionSettingsCommand();
void SingleShotRearmCommand();

// Voltmeter, meter, generators.
void VoltmeterStartCommand();
void VoltmeterAverageCommand();
void VoltmeterStopCommand();
void MeterModeCommand(char mode);
void GeneratorSetupCommand(TIM_TypeDef* timer);
void GeneratorOutputCommand(char which);
