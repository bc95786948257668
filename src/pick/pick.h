#pragma once
// The desktop's own file and folder dialogs, and showing a path in the file manager.
// Files and Folder block until the user has answered: run them on a task of their own,
// never on the UI thread.

#include <string>
#include <vector>

#include "base/error.h"

namespace pick {

// Absolute paths of the chosen files. Fails with base::errNoDialog() when no dialog
// could be shown at all, and with base::errCancelled() when the user chose nothing.
base::Result<std::vector<std::string>> Files(const std::string& title);

// The chosen folder; errors as for Files.
base::Result<std::string> Folder(const std::string& title);

// Shows a file in its folder, or opens a folder, in the file manager. Returns at once;
// failures are not reported.
void Open(const std::string& path);

}  // namespace pick
