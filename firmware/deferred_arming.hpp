// While the capture handler sends a frame, the ring it sends from must not
// change, nor the header and pretrigger length it is assembled with. A command
// that would restart the sampling chain meanwhile (the settings command, the
// single-shot re-arm, the voltmeter start) stores what it can at once and
// leaves the rest to the end of the frame: it queues an action, which the
// capture handler runs instead of its own restart. The actions are the
// commands' own functions, handed down as pointers, so that the capture
// handler runs them without depending on the modules above it.
#pragma once

// Returns true if it took over the sampling chain (the capture handler then
// does not restart it).
using DeferredAction = bool (*)();

// From the moment the capture handler stops the chain until its frame is out.
bool ScopeFrameInProgress();
void BeginScopeFrame();

// Queues `action` for the end of the frame in progress.
void DeferToFrameEnd(DeferredAction action);

// The frame is out: runs what was deferred, in the order it arrived (and what
// arrives while it runs), then marks the frame ended. True if any of it took
// over the sampling chain.
bool EndScopeFrame();
