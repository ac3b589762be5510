// Machine descriptions in JSON: the file format that VELDRANE_MACHINE names,
// read into a machine::Machine. docs/machines.md describes the format.
#pragma once

#include "platform/machine/machine.h"

#include <cstddef>
#include <string>

namespace machine {

// The largest description file read; a larger one is refused unread.
constexpr size_t MaxDescriptionBytes = 16u * 1024u * 1024u;

// Parses the text of a description. On success fills `out` and returns true;
// otherwise returns false and sets `error` to one printable line that names the
// place in the text (the JSON path of the offending value, or the line and
// column of a syntax error) and what is wrong with it. Objects and arrays may
// nest 64 levels deep.
bool ParseMachineDescription(const std::string& text, Machine& out, std::string& error);

// Reads and parses a description file: a regular file of at most
// MaxDescriptionBytes holding one JSON object and nothing after it. The error
// names the file first.
bool LoadMachineFile(const std::string& path, Machine& out, std::string& error);

// For start-up: loads the file, or writes the error to standard error and ends
// the process with exit status 2 before anything has started.
Machine LoadMachineFileOrExit(const char* path);

} // namespace machine
