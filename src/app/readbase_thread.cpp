#include "readbase_thread.h"

#include "progress_dialog.h"

// The progress calls keep their order and values: Position k is shown before picture k is taken
// as done. The pool decodes ahead on every core; at a picture that cannot be decoded the run
// stops with Index at that entry, as a one-by-one reader would. Pictures the pool has already
// finished need no wait: their positions go to the UI thread in one call, each of them still set
// in turn, so that many small pictures do not cost a round trip to the UI thread apiece.
void BaseColor::Execute() {
  Index = 0;
  if (Count > 0) {
    RunOnUiThread(&BaseColor::ShowProgress);  // the first picture starts once the dialog is up
    SignaturePool pool(Current, Count, Workers);
    for (;;) {
      pool.WaitFor(Index);
      ++Current;
      if (++Index >= Count) break;
      while (Index + 1 < Count && pool.Done(Index)) {
        ++Current;
        ++Index;
      }
      RunOnUiThread(&BaseColor::ShowProgress);
    }
  }
  RunOnUiThread(&BaseColor::CloseProgress);
}

// Moves the bar through every position from the last one shown up to Index.
void BaseColor::ShowProgress() {
  Form2->ProgressBar1->SetMax(Count - 1);
  for (int32_t position = shown_ + 1; position <= Index; ++position) Form2->ProgressBar1->SetPosition(position);
  shown_ = Index;
}

void BaseColor::CloseProgress() { Form2->close(); }
