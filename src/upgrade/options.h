// The options a user tries first, taken from the first argument only.
#pragma once

// `--help`, `-h` and `/?` print the help to standard output and `--version`
// the version line, then end the process; `--in-place` (`-i`, then perhaps
// `--backup`) and `--check` run over the files named after them, and end it
// too. `--` is dropped, so that the name after it is a file's whatever it
// looks like. Anything else is a file name and is left for the run. Returns
// only when the run is to go on.
void TakeOptions();
