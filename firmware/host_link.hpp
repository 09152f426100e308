// The command receiver and the rule that keeps messages whole on the line.
//
// Handlers below the receive handler's priority (capture complete, voltmeter)
// mark each message they send with BeginMessage / EndMessage. The receive
// handler can preempt them between any two bytes; when it has something to
// send (the UI description, the voltmeter commands' clear-channel messages)
// while such a message is in progress, it records the send as pending, and
// the interrupted sender sends it as soon as its own message has ended.
#pragma once

#include "chip/stm32g030.hpp"

void BeginMessage();
void EndMessage();

// True while a message is being sent. A handler that finds the line taken by
// a message it preempted must not start its own: it asks to be made pending
// when that message (and what it flushes) has ended.
bool MessageInProgress();
void PendWhenLineFree(IRQn_Type line);

// Sends the three clear-channel messages now, or after the message in progress.
void RequestClearAllChannels();

// True from the moment the voltmeter stops the sample clock to evaluate a
// block until it restarts it: the receive handler then leaves the clock alone.
void SetVoltmeterEvaluating(bool evaluating);
