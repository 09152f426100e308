// Whether a file can be written where a person asked for it, found out
// before anything is measured: a capture that takes a minute should not end
// with "cannot write".
#pragma once

#include <optional>
#include <string>

namespace g0lab::host {

// Why no file can be written at `path` (its folder is missing or takes no new
// files, the path is a folder, a file there may not be overwritten), as
// "cannot write 'nodir/x.csv': the folder 'nodir' does not exist"; nothing
// when it can. Nothing is created.
std::optional<std::string> output_path_problem(const std::string& path);

}  // namespace g0lab::host
