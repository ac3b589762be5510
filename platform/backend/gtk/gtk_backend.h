// The desktop backend: GTK 3. See gtk_internal.h for how it works.
#pragma once

#include "platform/backend/backend.h"

#include <memory>
#include <string>

namespace backend {

// Opens the desktop's display. Returns null, with the reason in `why`, when no
// display can be opened.
std::unique_ptr<Backend> MakeGtkBackend(std::string& why);

} // namespace backend
