// The error-list window.
#pragma once
#include <string>

// Writes the error-list page to a file in the temporary folder and opens it in the
// user's browser (not when unattended). Returns the file's path, empty on failure.
std::string ShowErrorList();
