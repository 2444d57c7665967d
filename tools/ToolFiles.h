#pragma once
// How dztool reads the files it is given: only regular files, read whole with plain reads,
// so that a folder, a pipe or a file that fails when read gives a message naming the path
// instead of an abort or a wait.
#include <string>

// Empty when `path` names a regular file this user can read; otherwise why not
// ("dztool" messages start with the path).
std::string UnusableFile(const std::string& path);

// Reads the whole file into `bytes`; false with `error` set when it cannot.
bool ReadToolFile(const std::string& path, std::string& bytes, std::string& error);

// True when the text holds nothing but spaces and line breaks.
bool IsBlankText(const std::string& text);
