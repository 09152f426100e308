// The outgoing line: whole messages on the host link, whoever sends them.
//
// Handlers below the receive handler's priority (capture complete, voltmeter)
// mark each message they send with BeginMessage / EndMessage. The receive
// handler can preempt them between any two bytes; when it has something to
// send (the UI description, the clear-channel messages of the voltmeter
// commands) while such a message is in progress, it records the send as
// pending, and the interrupted sender sends it as soon as its own message has
// ended. A handler that finds the line taken by a message it preempted waits
// the same way (PendWhenLineFree).
#pragma once

#include "chip/stm32g030.hpp"

void BeginMessage();
void EndMessage();

// True while a message is being sent. A handler that finds the line taken by
// a message it preempted must not start its own: it asks to be made pending
// when that message (and what it flushes) has ended.
bool MessageInProgress();
void PendWhenLineFree(IRQn_Type line);

// The UI description now, or after the message in progress; requests that
// arrive while one is pending are one request.
void RequestUiDescription();
// The three clear-channel messages now, or after the message in progress.
void RequestClearAllChannels();

// "$$Sclearch:N;" for channels 1, 2 and 3, or for each scope channel that is
// not enabled.
void ClearAllChannels();
void ClearFreeChannels();
