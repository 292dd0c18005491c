// Replacing a small file in the user's folders so that a reader finds the old file or the
// new one, never part of either: the key file and the autostart entry.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace pw {

// The folder of file ("." when it names none) and its last part.
std::string ParentOf(const std::string& file);
std::string BaseOf(const std::string& file);

// The path a replacement writes: the file, or where its symbolic links lead (linked
// dotfiles), so that the links stay. A link to anything but a regular file, or one that
// cannot be followed, is replaced itself; one that leads nowhere yet makes its target.
std::string SaveTarget(const std::string& file);

// Removes the temporary files that replacements ended by a crash or a kill left in dir
// beside the files named in bases: only regular files of this user, and none that a
// replacement still holds.
void RemoveStaleTemps(const std::string& dir, std::initializer_list<std::string> bases);

// Replaces file with bytes: a temporary file of its own beside it, made exclusively, synced,
// renamed over it, then the folder synced so that the rename lasts. aside, when given, is
// where the old file goes just before. 0, or the error of the step that failed.
int WriteAtomically(const std::string& file, std::string_view bytes, const std::string& aside = {});

}  // namespace pw
