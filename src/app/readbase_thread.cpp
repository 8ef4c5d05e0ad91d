#include "readbase_thread.h"

#include <chrono>
#include <thread>

#include "progress_dialog.h"

// The progress calls keep their order and values: Position k is shown before picture k is taken
// as done. The pool decodes ahead on every core; at a picture that cannot be decoded the run
// stops with Index at that entry, as a one-by-one reader would. Pictures that the pool finishes
// before the reader's next call to the UI thread go in that one call, each position still set in
// turn, so that many small pictures do not cost a round trip to the UI thread apiece; the last of
// them ends that wait at once.
// The dialog closes whenever the reader stops, at a picture that cannot be read too: it shows
// progress, and once there is none to show it must not wait for its user. The error then ends
// the worker, for the window to show.
void BaseColor::Execute() {
  Index = 0;
  try {
    MeasureAll();
  } catch (...) {
    RunOnUiThread(&BaseColor::CloseProgress);
    throw;
  }
  RunOnUiThread(&BaseColor::CloseProgress);
}

void BaseColor::MeasureAll() {
  if (Count > 0) {
    RunOnUiThread(&BaseColor::ShowProgress);  // the first picture starts once the dialog is up
    auto lastCall = std::chrono::steady_clock::now();
    SignaturePool pool(Current, Count, Workers, Meter);
    for (;;) {
      pool.WaitFor(Index);
      ++Current;
      if (++Index >= Count) break;
      pool.WaitForAllUntil(lastCall + kUiCallInterval);  // the pool goes on meanwhile
      while (Index + 1 < Count && pool.Done(Index)) {
        ++Current;
        ++Index;
      }
      RunOnUiThread(&BaseColor::ShowProgress);
      lastCall = std::chrono::steady_clock::now();
    }
  }
}

// Moves the bar through every position from the last one shown up to Index.
void BaseColor::ShowProgress() {
  Form2->ProgressBar1->SetMax(Count - 1);
  for (int32_t position = shown_ + 1; position <= Index; ++position) Form2->ProgressBar1->SetPosition(position);
  shown_ = Index;
}

void BaseColor::CloseProgress() { Form2->close(); }
