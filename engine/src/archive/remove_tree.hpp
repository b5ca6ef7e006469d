#pragma once
// Removes a file or a whole folder tree by descriptor, never following a symbolic link.

#include "error/result.hpp"

namespace corvane::archive {

// Removes `name` inside the folder `directory_fd` and, when it is a folder, everything below it.
// Folders we may not read are opened up (we own everything we unpacked). Goes on past failures and
// reports the first; a name that does not exist is not a failure.
Result<void> remove_tree_at(int directory_fd, const char* name);

}  // namespace corvane::archive
