// quarvel: the TLS tunnel daemon.
#include "connections/daemon.h"

int main(int argc, char *argv[])
{
	return daemon_main(argc, argv);
}
