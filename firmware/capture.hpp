// Capture completion: the capture handler (TIM3_IRQHandler) and the frame
// senders.
#pragma once

void SendSyncPacket();
void SendAutotriggerdData();
void SendNormalTriggerData();
