#include "adc.hpp"

#include <bit>

#include "barrier.hpp"
#include "chip/nvic.hpp"
#include "ieee_ratio.hpp"
#include "rcc.hpp"

namespace {

// At least 2048 processor cycles (32 us at 64 MHz): a no-operation takes one
// cycle or more. Longer than the regulator's 20 us start-up and the internal
// reference buffer's 12 us.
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

// Enable: ADRDY cleared (a stale flag would end the wait at once), ADEN set,
// then the wait for ADRDY. The converter must be disabled, every CR bit but
// ADVREGEN at 0.
void AdcEnable() {
  ADC1->ISR = ADC_ISR_ADRDY;
  ADC1->CR |= ADC_CR_ADEN;
  while ((ADC1->ISR & ADC_ISR_ADRDY) == 0u) {
    ReloadSharedState();
  }
}

// Disable: ADDIS (only with ADSTART at 0), then the wait until the chip has
// cleared ADEN. `cr` is CR as just read: the helpers hand it on rather than
// read the register again for the same answer.
void AdcDisable(std::uint32_t cr) {
  if ((cr & ADC_CR_ADEN) == 0u) return;
  ADC1->CR = cr | ADC_CR_ADDIS;
  while ((ADC1->CR & ADC_CR_ADEN) != 0u) {
    ReloadSharedState();
  }
}

// Returns CR as last read, ADSTP at 0.
std::uint32_t AwaitStopCompleted() {
  std::uint32_t cr = ADC1->CR;
  while ((cr & ADC_CR_ADSTP) != 0u) {
    ReloadSharedState();
    cr = ADC1->CR;
  }
  return cr;
}

// The clock mode (PCLK / 2) and the trigger mode, written with the converter
// disabled.
void WriteClockAndTriggerMode(bool rearmEachTrigger) {
  ADC1->CFGR2 = ADC_CFGR2_CKMODE_0 | (rearmEachTrigger ? ADC_CFGR2_LFTRIG : 0u);
}

}  // namespace

void AdcStop() {
  const std::uint32_t cr = ADC1->CR;
  if ((cr & ADC_CR_ADSTART) != 0u) ADC1->CR = cr | ADC_CR_ADSTP;
}

std::uint32_t AdcStopAndWait() {
  AdcStop();
  return AwaitStopCompleted();
}

void AdcStart(bool rearmEachTrigger) {
  const std::uint32_t cr = AwaitStopCompleted();
  if ((cr & ADC_CR_ADSTART) != 0u) return;
  AdcDisable(cr);
  WriteClockAndTriggerMode(rearmEachTrigger);
  AdcEnable();
  ADC1->CR |= ADC_CR_ADSTART;
}

void AdcSelectChannels(std::uint32_t chselr) {
  ADC1->ISR = ADC_ISR_CCRDY;
  ADC1->CHSELR = chselr;
  AwaitChannelConfig();
}

void AdcWatchInput(std::uint32_t input) {
  AdcDisable(AdcStopAndWait());
  ADC1->CFGR1 = (ADC1->CFGR1 & ~ADC_CFGR1_AWD1CH_Msk) | (input << ADC_CFGR1_AWD1CH_Pos);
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

void EnableTriggerDetector() {
  ADC1->ISR = ADC_ISR_AWD1;
  ADC1->IER |= ADC_IER_AWD1IE;
}

void DisarmTriggerDetector() {
  ADC1->IER &= ~ADC_IER_AWD1IE;
  ADC1->ISR = ADC_ISR_AWD1;
}

retValue_TypeDef InitADC(ADC_Samplig_settigns_HandleTypedef* pADC_Settings) {
  EnablePeripheralClock(RCC->APBENR2, RCC_APBENR2_ADCEN);
  // Clocked from PCLK / 2 before anything runs on the converter's clock;
  // the reference conversion below comes long after the enable.
  WriteClockAndTriggerMode(true);
  ADC1->CR |= ADC_CR_ADVREGEN;
  BusyDelay();  // regulator start-up
  // The reference buffer starts while the converter calibrates.
  ADC1_COMMON->CCR |= ADC_CCR_VREFEN;
  ADC1->CR |= ADC_CR_ADCAL;
  while ((ADC1->ISR & ADC_ISR_EOCAL) == 0u) {
    ReloadSharedState();
  }

  // One software-started conversion of the internal reference, sampled for
  // 160.5 cycles: 5.0 us, where the datasheet asks for at least 4 us.
  ADC1->SMPR = (ADC1->SMPR & ~ADC_SMPR_SMP1_Msk) | (kLongestSamplingCode << ADC_SMPR_SMP1_Pos);
  AdcSelectChannels(ADC_CHSELR_CHSEL13);
  AdcEnable();
  BusyDelay();  // the reference buffer's start-up after the enable
  ADC1->CR |= ADC_CR_ADSTART;
  while ((ADC1->ISR & ADC_ISR_EOC) == 0u) {
    ReloadSharedState();
  }
  const std::uint16_t _vrefRead = static_cast<std::uint16_t>(ADC1->DR);
  // A software-started sequence ends with ADSTART cleared by the chip; the
  // converter may be disabled only after that.
  std::uint32_t cr = ADC1->CR;
  while ((cr & ADC_CR_ADSTART) != 0u) {
    ReloadSharedState();
    cr = ADC1->CR;
  }
  AdcDisable(cr);
  // The supply from the factory calibration: the reference read VREFINT_CAL
  // at 3.0 V, so VDD = 3.0 x VREFINT_CAL / reading, the float nearest that
  // ratio. A reading of 0 (no reference) leaves 0.
  const std::uint32_t vrefintCal =
      (CALIBRATION->TS_VREFINT & CALIBRATION_VREFINT_CAL_Msk) >> CALIBRATION_VREFINT_CAL_Pos;
  if (_vrefRead != 0) {
    pADC_Settings->VDD = std::bit_cast<float>(FloatBitsOfRatio(3u * vrefintCal, _vrefRead));
  }

  // One sequence per rising edge of TIM1 TRGO2 (EXTSEL stays 000).
  ADC1->CFGR1 |= ADC_CFGR1_EXTEN_0;
  // The backward scan puts the channels in their order (kChannelInput).
  ADC1->ISR = ADC_ISR_CCRDY;
  ADC1->CFGR1 |= ADC_CFGR1_SCANDIR;
  AwaitChannelConfig();
  AdcSelectChannels(ChannelChselr(0));
  // The detector compares from now on; its interrupt arms it.
  ADC1->CFGR1 |= ADC_CFGR1_AWD1SGL | ADC_CFGR1_AWD1EN;
  LoadTriggerThresholds(true);
  pADC_Settings->_ch1_enabled = 1;
  __NVIC_EnableIRQ(ADC1_IRQn);
  __NVIC_SetPriority(ADC1_IRQn, 1);
  if (pADC_Settings->_triggerSelection == ADC_TRIGGER_NORMAL) EnableTriggerDetector();
  ADC1->CFGR1 |= ADC_CFGR1_DMAEN | ADC_CFGR1_DMACFG;
  // The first trigger comes when the host's first character starts the
  // sample clock, however long after.
  AdcStart(true);
  return OK;
}

// Longer than the longest sequence: a no-operation takes at least one
// processor cycle, and the processor runs at the timer clock.
void AwaitSequenceInProgress() {
  for (std::uint32_t i = 0; i < kLongestSequenceTicks; ++i) {
    __NOP();
  }
}
