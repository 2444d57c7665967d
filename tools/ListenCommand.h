#pragma once
// dztool listen [ID] [--count N]: prints the go-to-source requests a detailed dialog sends
// to the development environment with process id ID (default 0): those of this user's
// processes only, with control characters escaped.
int ListenCommand(int argc, char** argv);
