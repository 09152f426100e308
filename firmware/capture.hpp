// Capture completion: the frame senders and the clear-channel senders.
#pragma once

void SendSyncPacket();
void SendAutotriggerdData();
void SendNormalTriggerData();
void ClearAllChannels();
void ClearFreeChannels();
