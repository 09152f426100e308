// Pins of the host link and the two debug pins.
#pragma once

#include "type_defines.hpp"

retValue_TypeDef InitGPIO();
