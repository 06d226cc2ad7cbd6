#pragma once
// The live display of a swarm run on standard error, when that is a terminal:
// started by the actions, ended by them or by the signal path with the run's
// summary. When standard error is not a terminal nothing changes.

namespace nubix::ui {

// `chunkLines`: the per-chunk log lines still print (above the display);
// otherwise the display stands for them. A terminal whose width is unknown,
// or TERM=dumb, gets no display, only the summary at the end.
void StartLive(bool chunkLines);

// Ends the display, if one runs: it gives way to the run's summary (none
// when the run failed before anything moved) and the terminal is restored.
// Only the first call does anything.
void EndLive(bool runFailed);

// The same from the signal path: waits only briefly for a writer that holds
// the terminal.
void EndLiveOnSignal();

}  // namespace nubix::ui
