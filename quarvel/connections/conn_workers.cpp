// Connection workers: a fixed set of threads, each running one event loop
// that accepts connections and runs each one it accepted, from accept to
// close, as a coroutine on that loop. Every worker watches the listening
// sockets of the deployed set (registered with EPOLLEXCLUSIVE, so that an
// arrival wakes one worker, not all); the main thread keeps the sockets,
// signals and reloads, and tells the workers when the sockets changed.
// A connection never moves to another thread; what would block its loop
// runs in the loop's blocking-work pool (loop_offload).
#include "core/conn_record.h"
#include "connections/conn.h"
#include "connections/daemon.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/loop.h"
#include "core/tracked_alloc.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <shared_mutex>
#include <unistd.h>
#include <vector>

std::mutex conn_list_lock;
conn_record *conn_list_head = nullptr;

// One worker thread and its loop. Made and freed by the main thread; the
// loop and LISTENING belong to the worker's thread.
struct conn_worker {
	pthread_t thread{};
	int index = 0;
	loop *l = nullptr;
	sem_t started;
	std::vector<int> listening; // the listening sockets its loop watches
	bool paused = false;        // accepting stopped for a while (no descriptors)
};

static std::vector<conn_worker *> workers;
static std::atomic<unsigned> next_worker{0};

// Workers run as batch work. A batch thread that is woken (for a handshake
// message, for relayed data) does not preempt the task that woke it, which
// is usually about to wait itself: the two then trade the processor once
// instead of twice. A daemon started with another policy than the normal
// one keeps it.
static thread_local bool sched_switched = false;

static void sched_batch_start()
{
	int policy;
	sched_param p;
	if (pthread_getschedparam(pthread_self(), &policy, &p) == 0 && policy == SCHED_OTHER) {
		sched_param batch{};
		sched_switched = pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) == 0;
	}
}

void conn_sched_child()
{
	if (sched_switched) {
		sched_param p{};
		sched_setscheduler(0, SCHED_OTHER, &p);
	}
}

static void list_link(conn_record *c)
{
	c->thread_next = conn_list_head;
	if (conn_list_head)
		conn_list_head->thread_prev = c;
	conn_list_head = c;
}

static void list_unlink(conn_record *c)
{
	if (c->thread_prev)
		c->thread_prev->thread_next = c->thread_next;
	else if (conn_list_head == c)
		conn_list_head = c->thread_next;
	if (c->thread_next)
		c->thread_next->thread_prev = c->thread_prev;
	c->thread_prev = c->thread_next = nullptr;
}

// One connection, from its context to its record and section reference.
static task<void> conn_run(conn_record *c)
{
	// However the connection ends (also when its loop ends while it
	// waits), the record goes, then its context.
	struct run_end {
		conn_record *c;
		~run_end()
		{
			thread_context *ctx = c->thread_ctx;
			{
				std::lock_guard<std::mutex> hold(conn_list_lock);
				list_unlink(c);
			}
			conn_destroy(c); // logs the closing line, lets go of the section
			ctx->section = nullptr;
			ctx->cli = nullptr;
			tracked_stats();
			ERR_clear_error(); // nothing of this connection stays with the thread
			context_destroy();
		}
	} end{c};
	co_await conn_serve(c);
}

void conn_start_here(conn_record *c)
{
	std::string name = context_conn_id(c->opt->log_id, c->id);
	thread_context *ctx = context_new(name.c_str());
	ctx->section = c->opt;
	ctx->cli = c;
	c->thread_ctx = ctx;
	c->thread_id = pthread_self();
	{
		std::lock_guard<std::mutex> hold(conn_list_lock);
		list_link(c);
	}
	loop_spawn(loop_current(), conn_run(c), ctx);
}

// ---------------------------------------------------------------------------
// Accepting

static void listeners_sync(conn_worker *w);

// Connections that arrived together are taken in one turn, up to
// ACCEPT_BATCH per wake-up.
enum { ACCEPT_BATCH = 16 };

static task<void> accept_pause(conn_worker *w)
{
	co_await loop_sleep(1000);
	w->paused = false;
	listeners_sync(w);
}

static void accept_ready(void *arg, int fd)
{
	conn_worker *w = (conn_worker *)arg;
	std::vector<conn_record *> accepted;
	bool suspend = false, known = false;
	{
		std::shared_lock<std::shared_mutex> hold(conf_lock);
		for (SERVICE_OPTIONS *s = conf_first_section(&conf_deployed); s && !known; s = s->next) {
			for (int lfd : s->run->local_fd) {
				if (lfd != fd)
					continue;
				known = true;
				conn_record *c = nullptr;
				for (int n = 0; n < ACCEPT_BATCH && daemon_accept_one(s, fd, &suspend, &c); n++) {
					if (c)
						accepted.push_back(c);
					c = nullptr;
				}
				break;
			}
		}
	}
	if (!known)
		loop_unwatch(w->l, fd); // closed by a reload or the drain
	for (conn_record *c : accepted) {
		loop_fd_forget(c->local_rfd.fd);
		conn_start_here(c);
	}
	if (suspend && !w->paused) {
		log_message(LOG_NOTICE, "Accepting new connections suspended for 1 second");
		w->paused = true;
		listeners_sync(w);
		loop_spawn(w->l, accept_pause(w), context_get());
	}
}

// Watches the listening sockets of the deployed set (none while paused or
// draining), registered anew: a number closed and reused since refers to
// another socket.
static void listeners_sync(conn_worker *w)
{
	for (int fd : w->listening)
		loop_unwatch(w->l, fd);
	w->listening.clear();
	if (w->paused || daemon_draining())
		return;
	std::shared_lock<std::shared_mutex> hold(conf_lock);
	for (SERVICE_OPTIONS *s = conf_first_section(&conf_deployed); s; s = s->next)
		for (int fd : s->run->local_fd)
			if (fd >= 0 && loop_watch(w->l, fd, true, accept_ready, w))
				w->listening.push_back(fd);
}

// ---------------------------------------------------------------------------
// The workers

static void *worker_main(void *arg)
{
	conn_worker *w = (conn_worker *)arg;
	std::string name = "worker" + std::to_string(w->index);
	thread_context *own = context_create(name.c_str());
	sched_batch_start();
	w->l = loop_create(own);
	listeners_sync(w);
	sem_post(&w->started);
	loop_run(w->l);
	loop_destroy(w->l); // ends the connections still running
	w->l = nullptr;
	OPENSSL_thread_stop();
	context_destroy();
	return nullptr;
}

int conn_workers_start(int count)
{
	if (count <= 0) {
		long cores = sysconf(_SC_NPROCESSORS_ONLN);
		count = cores > 0 ? (int)cores : 1;
	}
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	int rc = 0;
	for (int i = 0; i < count; i++) {
		conn_worker *w = new conn_worker;
		w->index = i + 1;
		sem_init(&w->started, 0, 0);
		rc = pthread_create(&w->thread, nullptr, worker_main, w);
		if (rc) {
			sem_destroy(&w->started);
			delete w;
			break;
		}
		while (sem_wait(&w->started) && errno == EINTR) {
		}
		workers.push_back(w);
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	if (rc) {
		log_system_error(LOG_ERR, rc, "pthread_create");
		return 1;
	}
	log_message(LOG_INFO, "%d connection worker(s) started", count);
	return 0;
}

void conn_workers_listeners_changed()
{
	for (conn_worker *w : workers)
		loop_post(w->l, [w] { listeners_sync(w); });
}

int conn_start(conn_record *c)
{
	if (workers.empty())
		return 1;
	conn_worker *w = workers[next_worker.fetch_add(1) % workers.size()];
	loop_post(w->l, [c] { conn_start_here(c); });
	return 0;
}

void conn_workers_stop()
{
	for (conn_worker *w : workers)
		loop_stop(w->l);
	for (conn_worker *w : workers) {
		if (pthread_join(w->thread, nullptr))
			log_message(LOG_ERR, "pthread_join() failed");
		sem_destroy(&w->started);
		delete w;
	}
	workers.clear();
	loop_pool_stop();
}

int conn_workers_count()
{
	return (int)workers.size();
}
