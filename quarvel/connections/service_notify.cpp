#include "connections/service_notify.h"

#include "core/log.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <ctime>

static void notify_send(const char *state)
{
	int rc = sd_notify(0, state);
	if (rc < 0)
		log_system_error(LOG_WARNING, -rc, "sd_notify");
}

void notify_ready(const char *status)
{
	char state[256];
	snprintf(state, sizeof state, "READY=1\nSTATUS=%s", status);
	notify_send(state);
}

void notify_reloading()
{
	// The monotonic time lets a manager that sent the reload itself tell
	// this reload from an earlier one.
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	char state[128];
	snprintf(state, sizeof state, "RELOADING=1\nMONOTONIC_USEC=%llu",
	    (unsigned long long)now.tv_sec * 1000000ull + (unsigned long long)now.tv_nsec / 1000);
	notify_send(state);
}

void notify_stopping()
{
	notify_send("STOPPING=1");
}
