// Pins of the host link, the two debug pins and the converter's inputs.
#pragma once

#include "type_defines.hpp"

retValue_TypeDef InitGPIO();
