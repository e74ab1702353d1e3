// The vorn program: client, and (forked by the client) server.
#include "process/entry.h"

int
main(int argc, char **argv)
{
	return vorn_main(argc, argv);
}
