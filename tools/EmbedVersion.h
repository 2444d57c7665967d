#pragma once
// dztool embed with the program's description and version:
//   dztool embed --options FILE.ini BINARY [--password P] [--description TEXT] [--version V]
//         [--helper-folder DIR]
// The options and debug data go in as the options commands write them; the description
// and version (the flags, else the [Version] section of FILE.ini) go into BINARY's
// .dzversion section, which the report reads as the program's version resource.
int EmbedWithVersion(int argc, char** argv);
