#include "connections/client.h"

#include "core/log.h"

void conn_abort(CLI *c, int status)
{
	if (!c || !c->handler_installed)
		INTERNAL_ERROR("No exception handler");
	throw conn_abort_status{status};
}
