#pragma once
// dztool listen [ID] [--count N]: prints the go-to-source requests a detailed dialog sends
// to the development environment with process id ID (default 0).
int ListenCommand(int argc, char** argv);
