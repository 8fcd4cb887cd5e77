// tarnctl's commands. Each runs with the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int RunShare(const Arguments& args);
int RunFetch(const Arguments& args);
int RunStatus(const Arguments& args);
int RunPing(const Arguments& args);
// The same measurement as ping over a bare Unix stream socket between two processes: the floor
// under what the runtime adds. The main job prints it beside ping's figure.
int RunSocketPing(const Arguments& args);

// "-n N" for the ping commands: N from 1 to 10,000,000; 0 on success, else the usage status.
int TakeCount(const Arguments& args, unsigned* count);
