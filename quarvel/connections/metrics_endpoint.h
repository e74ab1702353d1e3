// The metrics endpoint: a listening socket on the address of the global
// option "metrics", served by a thread of its own that answers HTTP/1.x
// GET /metrics with a snapshot of the counters (core/metrics.h) as text, so
// that reading it never waits on, or makes wait, a connection's thread. The
// main thread binds and closes the listener (binding is privileged work
// done before the daemon drops its rights) and starts and stops the thread.
#pragma once

// After a set was deployed: gives its sections their counters, reads the
// expiry times of their certificates and binds the listener when the
// address changed (restarting the thread if it runs). 0, or 1 when the
// listener could not be bound (logged; the endpoint is then off).
int metrics_endpoint_deploy();
// Starts the serving thread (once the daemon runs its loop).
void metrics_endpoint_start();
// Stops the thread and closes the listener (removing a Unix socket's file).
void metrics_endpoint_stop();
