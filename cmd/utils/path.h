#pragma once
// Paths given on the command line.

#include <string>
#include <string_view>

namespace orvane::utils {

// HomeDir is $HOME, else the user database's home directory, else empty.
std::string HomeDir();
// DefaultDataDir is the home directory joined with ".ethereum", or empty without a home.
std::string DefaultDataDir();
// ExpandEnv replaces $NAME and ${NAME} with the variable's value (empty when unset).
std::string ExpandEnv(std::string_view s);
// CleanPath folds repeated separators, "." and ".." lexically; empty text becomes ".".
std::string CleanPath(std::string_view p);
// ExpandPath applies the directory flag rules: a leading "~/" becomes the home directory,
// then variables are expanded, then the path is cleaned.
std::string ExpandPath(std::string_view p);

}  // namespace orvane::utils
