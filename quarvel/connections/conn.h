// The life of one relayed connection: the worker loop that runs it, local
// peer identification, the TLS handshake, connecting the other side (or
// starting the local program), the transfer loop and the end with close or
// reset. Each conn_record is owned by the coroutine that runs it on one
// worker's loop; the main thread reads the list links and byte totals under
// conn_list_lock.
#pragma once

#include <mutex>

#include "core/loop.h"

struct conn_record;
struct SERVICE_OPTIONS;

// Running connections, newest first.
extern std::mutex conn_list_lock;
extern conn_record *conn_list_head;

// A zeroed record for SECTION (already acquired by the caller) with the
// next connection id and the section's next sequence number.
conn_record *conn_create(SERVICE_OPTIONS *section, int rfd, int wfd);
// Starts the connection workers (COUNT, or one per online processor when
// 0), each a thread with an event loop watching the deployed set's
// listening sockets; 0 or 1.
int conn_workers_start(int count);
int conn_workers_count();
// Tells every worker that the deployed set's listening sockets changed
// (reload, drain).
void conn_workers_listeners_changed();
// Runs C on a worker's loop (exec+connect sections): 0, or 1 when there is
// no worker (the caller still owns the record).
int conn_start(conn_record *c);
// Runs C as a coroutine on the calling thread's loop, linked into the list.
void conn_start_here(conn_record *c);
// Ends the workers: every connection still running ends on its loop (its
// closing line logged) and the threads are joined; then the blocking-work
// pool.
void conn_workers_stop();
// In a child forked by a worker: the normal scheduling policy again, when
// the thread had left it for batch work.
void conn_sched_child();
// The connection's life as a coroutine (run by conn_start_here; inetd
// mode and tests run it with loop_run_sync).
task<void> conn_serve(conn_record *c);
// Frees a record that no thread runs.
void conn_destroy(conn_record *c);
