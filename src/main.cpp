#include "daemon/startup.h"

int main(int argc, char **argv) { return main_Entry(argc, argv); }
