// The two PWM generators and the meter mode command.
#pragma once

#include "type_defines.hpp"

retValue_TypeDef InitPWM(pwmGenerator_HandleTypedef* _pwm);
retValue_TypeDef InitPWM_2();

// "p,s,F*D;" / "p,q,F*D;": frequency and duty of generator 1 (TIM2) or 2 (TIM17).
void GeneratorSetupCommand(TIM_TypeDef* timer);
// "p,1;" "p,0;" "p,2;" "p,3;": generator 1 or 2 on or off.
void GeneratorOutputCommand(char which);
// "m,1;": TIM2 becomes the meter; "m,0;": generator 1 again.
void MeterModeCommand(char mode);
