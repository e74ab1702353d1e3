// The process's event loop accessor.
#include "base/event_loop.h"

static struct event_base *loop_base;

struct event_base *
event_loop_base()
{
	return loop_base;
}

void
event_loop_set(struct event_base *base)
{
	loop_base = base;
}
