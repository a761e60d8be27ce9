// How serimux is wired: every hook through which a lower floor reaches a higher one is
// installed by these functions, and by no other code of the program. This half needs no
// window and builds natively too; app/wiring_win32.h has the rest.
#pragma once

// The road of a record: a reader hands each framed record to the dispatch, which hands
// the delivered ones to the channels, in this order: the automation link, the log
// file, DDE, the keystrokes. Before any port opens.
void WireRecordRoad();

// Writes expand their placeholders and zero tokens with the pipeline's rules.
void WireWriteText();
