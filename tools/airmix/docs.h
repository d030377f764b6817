// The man page and the shell completions of airmix, written from the flag
// and command tables (cli.h) and the preset, setting and library tables,
// so that they name every flag the program takes and nothing else. Built
// into files by airmix_docs at build time and installed beside the
// program.
#pragma once

#include <string>

namespace airmix {

// groff man(7) source of airmix(1).
std::string man_page(const std::string& version);
// A bash completion, loaded by bash-completion from
// share/bash-completion/completions/airmix.
std::string bash_completion();
// A zsh completion, autoloaded from share/zsh/site-functions/_airmix.
std::string zsh_completion();

}  // namespace airmix
