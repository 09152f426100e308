// Host link set-up: USART1, 115200 bit/s 8N1, receive interrupt.
#pragma once

#include "type_defines.hpp"

retValue_TypeDef InitUSART(uart_TypeDef* _pUsart);
void EnableCommandReception();
