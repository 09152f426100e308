// The command receiver and the rule that keeps messages whole on the line.
//
// Handlers below the receive handler's priority (capture complete, voltmeter)
// mark each message they send with BeginMessage / EndMessage. The receive
// handler can preempt them between any two bytes; when it has something to
// send (the UI description, the voltmeter commands' clear-channel messages)
// while such a message is in progress, it records the send as pending, and
// the interrupted sender sends it as soon as its own message has ended.
#pragma once

void BeginMessage();
void EndMessage();

// Sends the three clear-channel messages now, or after the message in progress.
void RequestClearAllChannels();

// True from the moment the voltmeter stops the sample clock to evaluate a
// block until it restarts it: the receive handler then leaves the clock alone.
void SetVoltmeterEvaluating(bool evaluating);
