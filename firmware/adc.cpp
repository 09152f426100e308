#include "adc.hpp"

#include <bit>

#include "barrier.hpp"
#include "chip/nvic.hpp"
#include "ieee_ratio.hpp"
#include "rcc.hpp"

namespace {

void BusyDelay() {
  for (std::uint32_t i = 0; i <= 2047; ++i) {
    __NOP();
  }
}

void AwaitChannelConfig() {
  while ((ADC1->ISR & ADC_ISR_CCRDY) == 0u) {
    ReloadSharedState();
  }
}

}  // namespace

void AdcStop() {
  if ((ADC1->CR & ADC_CR_ADSTART) != 0u) ADC1->CR |= ADC_CR_ADSTP;
}

void AdcStopAndWait() {
  AdcStop();
  while ((ADC1->CR & ADC_CR_ADSTP) != 0u) {
    ReloadSharedState();
  }
}

void AdcStart() {
  while ((ADC1->CR & ADC_CR_ADSTP) != 0u) {
    ReloadSharedState();
  }
  ADC1->CR |= ADC_CR_ADSTART;
}

void AdcSelectChannels(std::uint32_t chselr) {
  ADC1->ISR = ADC_ISR_CCRDY;
  ADC1->CHSELR = chselr;
  AwaitChannelConfig();
}

void AdcClearFlags() {
  ADC1->ISR = ADC_ISR_EOSMP | ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR | ADC_ISR_AWD1;
}

void LoadTriggerThresholds(bool firstStage) {
  std::uint32_t level = ADC_Settings._triggerPosition;
  if (level > kMaxTriggerLevel) level = kMaxTriggerLevel;
  const bool rising = ADC_Settings._triggerEdge == ADC_TRIGGER_EDGE_RISING;
  ADC1->TR1 = 0;
  if (rising == firstStage) {
    // Waiting for a sample below the level.
    ADC1->TR1 |= (kMaxTriggerLevel << ADC_TR1_HT1_Pos) | (level << ADC_TR1_LT1_Pos);
  } else {
    // Waiting for a sample above the level.
    ADC1->TR1 |= level << ADC_TR1_HT1_Pos;
  }
}

void DisarmTriggerDetector() {
  ADC1->CFGR1 &= ~ADC_CFGR1_AWD1EN;
  ADC1->ISR = ADC_ISR_AWD1;
}

retValue_TypeDef InitADC(ADC_Samplig_settigns_HandleTypedef* pADC_Settings) {
  EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_ADCEN);
  ADC1->CR |= ADC_CR_ADVREGEN;
  BusyDelay();  // regulator start-up
  ADC1->CR |= ADC_CR_ADCAL;
  while ((ADC1->ISR & ADC_ISR_EOCAL) == 0u) {
    ReloadSharedState();
  }
  ADC1_COMMON->CCR |= ADC_CCR_VREFEN;

  // One software-started conversion of the internal reference.
  AdcSelectChannels(ADC_CHSELR_CHSEL13);
  BusyDelay();
  ADC1->CR |= ADC_CR_ADEN;
  BusyDelay();
  ADC1->CR |= ADC_CR_ADSTART;
  while ((ADC1->ISR & ADC_ISR_EOC) == 0u) {
    ReloadSharedState();
  }
  const std::uint16_t _vrefRead = static_cast<std::uint16_t>(ADC1->DR);
  // A software-started sequence ends with ADSTART cleared by the chip; the
  // channel selection may change only after that.
  while ((ADC1->CR & ADC_CR_ADSTART) != 0u) {
    ReloadSharedState();
  }
  AdcSelectChannels(0);
  ADC1->CR &= ~ADC_CR_ADEN;
  // Reference taken as 1.2 V nominal; no factory calibration value is used:
  // VDD = 1.2f / (reading / 4096), the float nearest 1.2f x 4096 / reading,
  // with 1.2f = 10066330 x 2^-23. A reading of 0 (no reference) leaves 0.
  if (_vrefRead != 0) {
    pADC_Settings->VDD =
        std::bit_cast<float>(FloatBitsOfRatio(10066330u, std::uint64_t{_vrefRead} << 11));
  }

  // One sequence per rising edge of TIM1 TRGO2 (EXTSEL stays 000).
  ADC1->CFGR1 |= ADC_CFGR1_EXTEN_0;
  // Backward scan puts scope channel 1 (input 17), 2 (11), 3 (0) in that order.
  ADC1->ISR = ADC_ISR_CCRDY;
  ADC1->CFGR1 |= ADC_CFGR1_SCANDIR;
  AwaitChannelConfig();
  ADC1->SMPR = (ADC1->SMPR & ~ADC_SMPR_SMP1_Msk) | (7u << ADC_SMPR_SMP1_Pos);
  AdcSelectChannels(ADC1->CHSELR | ADC_CHSELR_CHSEL17);
  ADC1->CFGR1 |= ADC_CFGR1_AWD1SGL;
  if (pADC_Settings->_triggerSelection == ADC_TRIGGER_NORMAL) ADC1->CFGR1 |= ADC_CFGR1_AWD1EN;
  LoadTriggerThresholds(true);
  pADC_Settings->_ch1_enabled = 1;
  __NVIC_EnableIRQ(ADC1_IRQn);
  __NVIC_SetPriority(ADC1_IRQn, 1);
  ADC1->IER |= ADC_IER_AWD1IE;
  ADC1->CFGR1 |= ADC_CFGR1_DMAEN | ADC_CFGR1_DMACFG;
  ADC1->CR |= ADC_CR_ADEN;
  ADC1->CR |= ADC_CR_ADSTART;
  return OK;
}

// Longer than the longest sequence: three conversions of 160.5 + 12.5 converter
// clock cycles at the 64 MHz converter clock, 519 cycles; a no-operation takes
// at least one processor cycle at the same 64 MHz.
void AwaitSequenceInProgress() {
  for (std::uint32_t i = 0; i < 1024; ++i) {
    __NOP();
  }
}
