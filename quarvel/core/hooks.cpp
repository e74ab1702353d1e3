// The installed table of layer hooks.
#include "core/hooks.h"

static layer_hooks installed;

void hooks_install(const layer_hooks &table)
{
	installed = table;
}

const layer_hooks &hooks()
{
	return installed;
}
