// Machine descriptions in JSON: the file format that VELDRANE_MACHINE names,
// read into a machine::Machine. docs/machines.md describes the format.
#pragma once

#include "platform/machine/machine.h"

#include <string>

namespace machine {

// Parses the text of a description. On success fills `out` and returns true;
// otherwise returns false and sets `error` to one line that names the place
// in the text (the JSON path of the offending value, or the line and column of
// a syntax error) and what is wrong with it.
bool ParseMachineDescription(const std::string& text, Machine& out, std::string& error);

// Reads and parses a description file. The error names the file first.
bool LoadMachineFile(const std::string& path, Machine& out, std::string& error);

// For start-up: loads the file, or writes the error to standard error and ends
// the process with exit status 2 before anything has started.
Machine LoadMachineFileOrExit(const char* path);

} // namespace machine
