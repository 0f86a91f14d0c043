// Options -> platform set-up -> module entry -> exit status.
#include "platform/door/start.h"

int main(int argc, char** argv) { return run_host(argc, argv); }
