/*
 * Port wiring comes first, because main_Entry runs the whole program and supplies its exit status.
 */
#include "daemon/ports.h"
#include "daemon/startup.h"

int main(int argc, char **argv) {
    daemon_WirePorts();
    return main_Entry(argc, argv);
}
