#pragma once
// dztool's commands for the options a program carries.
//   dztool options --dump BINARY|FILE.bin
//   dztool embed --options FILE.ini BINARY [--password P]
int OptionsCommand(int argc, char** argv);
int EmbedCommand(int argc, char** argv);
