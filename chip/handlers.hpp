// The exception and interrupt handlers named in the vector table. They have C
// linkage so that the table, the emulator and the native bench find them by
// their plain names. The firmware defines the five interrupt handlers it uses;
// chip/ defines the rest (start-up and the endless fault loops).
#pragma once

extern "C" {
void Reset_Handler();
void NMI_Handler();
void HardFault_Handler();
void SVC_Handler();
void PendSV_Handler();
void SysTick_Handler();
void Default_Handler();
// Where HardFault_Handler ends when the fault was not the bus probe's
// (chip/bus_probe.hpp): an endless loop. Target only.
void HardFault_Loop();

void DMA1_Channel1_IRQHandler();  // line 9: voltmeter block complete
void ADC1_IRQHandler();           // line 12: trigger detector event
void TIM2_IRQHandler();           // line 15: meter capture edge
void TIM3_IRQHandler();           // line 16: capture complete
void USART1_IRQHandler();         // line 27: one received character

void SystemInit();
}
