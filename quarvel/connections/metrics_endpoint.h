// The metrics endpoint: a listening socket on the address of the global
// option "metrics", served by a thread of its own that answers HTTP/1.x
// GET /metrics with a snapshot of the counters (core/metrics.h) as text, so
// that reading it never waits on, or makes wait, a connection's thread. The
// main thread binds and closes the listener (binding is privileged work
// done before the daemon drops its rights) and starts and stops the thread.
#pragma once

struct conf_set;

// Before SET is deployed: binds a listener for it when its address differs
// from the running one's. 0, or 1 when it could not be bound (logged).
int metrics_endpoint_prepare(const conf_set *set);
// Closes a listener prepared for a set that is not deployed after all.
void metrics_endpoint_cancel();
// After a set was deployed: gives its sections their counters, reads the
// expiry times of their certificates and moves to the prepared listener
// when the address changed (restarting the thread if it runs).
void metrics_endpoint_deploy();
// Starts the serving thread (once the daemon runs its loop).
void metrics_endpoint_start();
// Stops the thread and closes the listener (removing a Unix socket's file).
void metrics_endpoint_stop();
