// quarvel: the TLS tunnel daemon.
#include "connections/daemon.h"
#include "core/process.h"

int main(int argc, char *argv[])
{
	process_malloc_tune(argv);
	return daemon_main(argc, argv);
}
