// The headless backend: no display. Windows and frames are accepted and
// checked, nothing is shown; message boxes are written to standard error as one
// block (title, icon, text, buttons, answer) and answered without waiting.
#pragma once

#include "platform/backend/backend.h"

#include <memory>
#include <string>

namespace backend {

std::unique_ptr<Backend> MakeHeadlessBackend();

// The block a headless message box writes, without the trailing newline.
std::string FormatMessageBox(const MessageBoxRequest& request, int answer);

// Writes the whole text to standard error with write(2), past partial writes
// and interruptions; a closed or failing stream drops the rest.
void WriteToStandardError(const std::string& text);

// Names used in that block: "OK", "Cancel", "Yes", ... and "error", "warning",
// "information", "question", "none".
const char* AnswerName(int answer);
const char* IconName(UINT type);

} // namespace backend
