// The receiver: the receive handler collects each command's characters and,
// at ";", runs the command the text selects (USART1_IRQHandler, declared with
// the other handlers in chip/handlers.hpp). It sits on top of every
// instrument: nothing below calls it.
#pragma once
