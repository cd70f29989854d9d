#include "Server/Startup.h"

int main(int argc, char** argv) { return RunServer(argc, argv); }
