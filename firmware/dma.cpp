#include "dma.hpp"

#include "rcc.hpp"

namespace {
std::uint32_t Address32(const volatile void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

void ClearDmaFlags() { DMA1->IFCR = DMA_IFCR_CTCIF1 | DMA_IFCR_CHTIF1 | DMA_IFCR_CTEIF1; }

// (Re)starts the transfer at the first element with the full count. Bits are
// only added to CCR, so the transfer-complete interrupt enable of the
// voltmeter survives every call.
retValue_TypeDef InitDMA_ADC(std::uint16_t* _pMemAdd, std::uint32_t _cndtr) {
  EnablePeripheralClock(RCC->AHBENR, RCC_AHBENR_DMA1EN);
  DMA1_Channel1->CCR &= ~DMA_CCR_EN;  // the address and count registers are writable only now
  DMA1_Channel1->CNDTR = _cndtr;
  DMA1_Channel1->CMAR = Address32(_pMemAdd);
  DMA1_Channel1->CPAR = Address32(&ADC1->DR);
  DMA1_Channel1->CCR |= DMA_CCR_CIRC | DMA_CCR_MINC | DMA_CCR_PSIZE_0 | DMA_CCR_MSIZE_0;
  DMAMUX1_Channel0->CCR |= DMAMUX_REQ_ADC1;
  DMA1_Channel1->CCR |= DMA_CCR_EN;
  return OK;
}
