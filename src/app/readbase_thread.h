// The signature reader: computes every catalogue entry's signature, in catalogue order, while
// the progress dialog follows it.
#pragma once

#include <cstdint>

#include "catalogue_scan.h"
#include "platform/thread.h"

class BaseColor : public TThread {
 public:
  explicit BaseColor(bool createSuspended) : TThread(createSuspended) {}
  ~BaseColor() override { WaitFor(); }

  TilePictures::iterator Current{};  // the entry to process next
  int32_t Count = 0;                 // entries to process
  int32_t Index = 0;                 // entries processed so far

 protected:
  void Execute() override;

 private:
  void ShowProgress();
  void CloseProgress();
};
