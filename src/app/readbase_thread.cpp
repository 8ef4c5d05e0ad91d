#include "readbase_thread.h"

#include "progress_dialog.h"

void BaseColor::Execute() {
  Index = 0;
  while (Index < Count) {
    RunOnUiThread(&BaseColor::ShowProgress);
    ComputeSignature(*Current);
    ++Current;
    ++Index;
  }
  RunOnUiThread(&BaseColor::CloseProgress);
}

void BaseColor::ShowProgress() {
  Form2->ProgressBar1->SetMax(Count - 1);
  Form2->ProgressBar1->SetPosition(Index);
}

void BaseColor::CloseProgress() { Form2->close(); }
