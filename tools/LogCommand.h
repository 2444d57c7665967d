#pragma once
// dztool log FILE: one line per stored report, oldest first.
int LogCommand(int argc, char** argv);
