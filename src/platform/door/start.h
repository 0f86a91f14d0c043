// The Linux host: parses the command line, sets up the connection, the drives
// and the work directory, installs the platform table and runs the module.
#pragma once

// Returns the process's exit status: 0 after the caller leaves, 2 for bad
// usage or a bad drop file.
int run_host(int argc, char** argv);
