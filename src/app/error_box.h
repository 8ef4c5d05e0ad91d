// The standard error box, and the guard that keeps every handler's exception out of Qt's loop.
#pragma once

#include <string>

#include "platform/exceptions.h"

// A modal box with the critical icon, one OK button, the application's title as caption and
// `text` as its message.
void ShowErrorBox(const std::string& text);

// Runs `handler`: an EAbort is dropped without a word, any other Exception is shown with the
// error box, and anything else as an empty box.
template <class Handler>
void Guarded(Handler&& handler) {
  try {
    handler();
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    ShowErrorBox(e.Message());
  } catch (...) {
    ShowErrorBox(std::string());
  }
}

