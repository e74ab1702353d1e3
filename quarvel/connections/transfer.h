// The transfer loop of a connection: moves data both ways between the plain
// side and the TLS side through the record's two buffers until both sides
// have closed, with the idle and close time-outs, half-closes and the
// close_notify alert. A quiet connection gives back the pages its buffers
// used.
#pragma once

#include "core/loop.h"

struct conn_record;

// Runs the loop; returns when both sides closed (or the close time-out
// passed) and ends the connection through conn_abort on a failure.
task<void> transfer(conn_record *c);
