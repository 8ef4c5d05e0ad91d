#include "readbase_thread.h"

#include "progress_dialog.h"

// The progress calls keep their order and values: Position k is shown before picture k is taken
// as done. The pool decodes ahead on every core; at a picture that cannot be decoded the run
// stops with Index at that entry, as a one-by-one reader would.
void BaseColor::Execute() {
  Index = 0;
  if (Count > 0) {
    RunOnUiThread(&BaseColor::ShowProgress);  // the first picture starts once the dialog is up
    SignaturePool pool(Current, Count, Workers);
    for (;;) {
      pool.WaitFor(Index);
      ++Current;
      if (++Index >= Count) break;
      RunOnUiThread(&BaseColor::ShowProgress);
    }
  }
  RunOnUiThread(&BaseColor::CloseProgress);
}

void BaseColor::ShowProgress() {
  Form2->ProgressBar1->SetMax(Count - 1);
  Form2->ProgressBar1->SetPosition(Index);
}

void BaseColor::CloseProgress() { Form2->close(); }
