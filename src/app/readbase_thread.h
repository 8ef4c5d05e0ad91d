// The signature reader: computes every catalogue entry's signature while the progress dialog
// follows it in catalogue order. Several pictures are decoded at once, one per worker.
#pragma once

#include <cstdint>

#include "catalogue/catalogue_scan.h"
#include "catalogue/signature_pool.h"
#include "platform/thread.h"

class BaseColor : public TThread {
 public:
  explicit BaseColor(bool createSuspended) : TThread(createSuspended) {}
  ~BaseColor() override { WaitFor(); }

  TilePictures::iterator Current{};  // the entry to process next
  int32_t Count = 0;                 // entries to process
  int32_t Index = 0;                 // entries processed so far
  int Workers = DefaultWorkerCount();  // pictures decoded at once

 protected:
  void Execute() override;

 private:
  void MeasureAll();  // the pictures in turn; raises at the first that cannot be read
  void ShowProgress();
  void CloseProgress();

  int32_t shown_ = -1;  // the last position the progress bar was given; touched on the UI thread only
};
