// Connection threads. Every connection runs in a thread of its own; a
// thread whose connection has ended is parked and runs the next accepted
// connection, so that a busy service rarely creates or ends a thread. At
// most THREADS_PARKED wait at once; one that finds no room ends. Every
// thread is joined by the main thread: those that end are collected when
// the next thread starts, and all of them at cleanup.
#include "core/conn_record.h"
#include "connections/conn.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/tracked_alloc.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

std::mutex conn_list_lock;
conn_record *conn_list_head = nullptr;

enum { THREADS_PARKED = 32 };
// A parked thread keeps the stack pages its last connection touched, and
// the freed blocks it keeps for reuse, for this long, for the next
// connection to find them at hand.
enum { PARKED_WARM_MS = 2000 };

// One connection thread. Owned by the pool lists below (under
// conn_list_lock); freed by the thread that joins it. JOB and STOP are set
// by the main thread before it posts WAKE, and read by the worker after its
// wait on WAKE: a woken thread goes to work without taking the list lock,
// which the main thread takes again at once for the next connection.
struct conn_worker {
	pthread_t thread{};
	size_t stack = 0;
	conn_record *job = nullptr; // the connection to run next
	bool stop = false;  // end instead of waiting for another connection
	sem_t wake;
	conn_worker *next = nullptr; // in the parked or the ended list
	conn_worker() { sem_init(&wake, 0, 0); }
	~conn_worker() { sem_destroy(&wake); }
	conn_worker(const conn_worker &) = delete;
	conn_worker &operator=(const conn_worker &) = delete;
};

// All under conn_list_lock.
static conn_worker *parked = nullptr; // newest first
static int parked_count = 0;
static conn_worker *ended = nullptr;  // ended threads not yet joined
static int workers = 0;               // threads not yet joined
static bool stopping = false;         // cleanup: no thread parks any more
static std::condition_variable ended_signal;

// The stack of the calling connection thread (none in the main thread,
// which runs the connection in inetd mode).
static thread_local uintptr_t stack_low = 0, stack_high = 0;

static void stack_bounds_read()
{
	pthread_attr_t attr;
	if (pthread_getattr_np(pthread_self(), &attr))
		return;
	void *low = nullptr;
	size_t size = 0;
	if (!pthread_attr_getstack(&attr, &low, &size)) {
		stack_low = (uintptr_t)low;
		stack_high = (uintptr_t)low + size;
	}
	pthread_attr_destroy(&attr);
}

// The handshake runs deep in the crypto library, and a TLS write needs a
// few KiB of stack too, while the transfer loop itself needs little and
// may wait for hours. The pages below the caller's frame are given back so
// that a quiet connection keeps only the stack it uses, and a parked thread
// almost none. The main thread (inetd mode) keeps its stack as is.
// The wait of a quiet connection fits in the stack's top page, which also
// holds the thread's descriptor, so the page just below this frame must go
// too: the call that gives the pages back is the bare system call, which
// needs no more of the stack than its return address, and only STACK_ROOM
// bytes below this frame are kept for it.
enum { STACK_ROOM = 256 };

__attribute__((noinline)) void conn_stack_release()
{
	if (!stack_high)
		return;
	static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
	uintptr_t here = (uintptr_t)__builtin_frame_address(0);
	uintptr_t start = (stack_low + page - 1) & ~(page - 1);
	uintptr_t end = (here - STACK_ROOM) & ~(page - 1);
	if (here > stack_high || end <= start)
		return;
	syscall(SYS_madvise, start, end - start, MADV_DONTNEED);
}

// Connection threads run as batch work. A batch thread that is woken (for
// its next connection, for a handshake message, for relayed data) does not
// preempt the task that woke it, which is usually about to wait itself: the
// two then trade the processor once instead of twice, and a busy server
// switches far less often. A daemon started with another policy than the
// normal one keeps it.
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
static void conn_run(conn_record *c)
{
	std::string name = context_conn_id(c->opt->log_id, c->id);
	thread_context *ctx = context_create(name.c_str());
	ctx->section = c->opt;
	ctx->cli = c;
	c->thread_ctx = ctx;
	// However the connection ends (also through termination while it
	// waits), the record goes, then the thread's context.
	struct run_end {
		conn_record *c;
		thread_context *ctx;
		~run_end()
		{
			{
				std::lock_guard<std::mutex> hold(conn_list_lock);
				list_unlink(c);
			}
			conn_destroy(c); // logs the closing line, lets go of the section
			ctx->section = nullptr;
			ctx->cli = nullptr;
			tracked_stats();
			context_destroy();
		}
	} end{c, ctx};
	conn_serve(c);
}

namespace {
// Puts the thread on the ended list however it ends: after its last
// connection, or through pthread_exit when the process terminates while a
// connection waits. The crypto library's state of the thread is freed
// first, while the process still runs.
struct worker_end {
	conn_worker *w;
	~worker_end()
	{
		OPENSSL_thread_stop();
		std::lock_guard<std::mutex> hold(conn_list_lock);
		w->next = ended;
		ended = w;
		ended_signal.notify_all();
	}
};
} // namespace

// Waits for the next post on W's semaphore, at most until DEADLINE when
// one is given. false when the deadline passed first.
static bool worker_wait(conn_worker *w, const timespec *deadline)
{
	for (;;) {
		int rc = deadline ? sem_clockwait(&w->wake, CLOCK_MONOTONIC, deadline) : sem_wait(&w->wake);
		if (rc == 0)
			return true;
		if (errno == ETIMEDOUT)
			return false;
		// EINTR: every signal is blocked here, but a debugger may stop us
	}
}

static void *worker_main(void *arg)
{
	conn_worker *w = (conn_worker *)arg;
	worker_end end{w};
	stack_bounds_read();
	sched_batch_start();
	// The first job was set before the thread was created.
	while (conn_record *c = w->job) {
		w->job = nullptr;
		c->thread_id = pthread_self();
		conn_run(c);
		ERR_clear_error(); // nothing of this connection stays with the thread
		{
			std::lock_guard<std::mutex> hold(conn_list_lock);
			if (stopping || parked_count >= THREADS_PARKED)
				break;
			w->next = parked;
			parked = w;
			parked_count++;
		}
		timespec deadline;
		clock_gettime(CLOCK_MONOTONIC, &deadline);
		deadline.tv_sec += PARKED_WARM_MS / 1000;
		if (!worker_wait(w, &deadline)) {
			tracked_cache_flush();
			conn_stack_release();
			worker_wait(w, nullptr);
		}
		if (w->stop)
			break;
	}
	return nullptr;
}

// Takes a parked thread with a stack of STACK bytes off the list; one of
// another size is told to end, so that the list follows the configuration.
static conn_worker *parked_take(size_t stack)
{
	conn_worker **link = &parked, **other = nullptr;
	for (; *link; link = &(*link)->next) {
		if ((*link)->stack == stack)
			break;
		other = link;
	}
	conn_worker *w = *link;
	if (!w && other) {
		conn_worker *o = *other;
		*other = o->next;
		parked_count--;
		o->stop = true;
		sem_post(&o->wake);
		return nullptr;
	}
	if (w) {
		*link = w->next;
		parked_count--;
	}
	return w;
}

static std::vector<conn_worker *> ended_take()
{
	std::vector<conn_worker *> list;
	for (conn_worker *w = ended; w; w = w->next)
		list.push_back(w);
	ended = nullptr;
	return list;
}

static void worker_join(conn_worker *w)
{
	if (pthread_join(w->thread, nullptr))
		log_message(LOG_ERR, "pthread_join() failed");
	delete w;
}

int conn_start_thread(conn_record *c)
{
	size_t stack = (size_t)c->opt->stack_size;
	if (stack < (size_t)PTHREAD_STACK_MIN)
		stack = PTHREAD_STACK_MIN;
	std::vector<conn_worker *> done;
	conn_worker *woken;
	{
		std::lock_guard<std::mutex> hold(conn_list_lock);
		done = ended_take();
		workers -= (int)done.size();
		if ((woken = parked_take(stack)))
			woken->job = c;
		list_link(c);
	}
	int rc = 0;
	if (woken) {
		// Only this thread frees a worker, after joining it.
		sem_post(&woken->wake);
	} else {
		// Created outside the lock: a new thread takes a while, and the
		// connections that end meanwhile need the lock to park.
		conn_worker *w = new conn_worker;
		w->stack = stack;
		w->job = c;
		pthread_attr_t attr;
		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, stack);
		sigset_t all, old;
		sigfillset(&all);
		pthread_sigmask(SIG_SETMASK, &all, &old);
		rc = pthread_create(&w->thread, &attr, worker_main, w);
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
		pthread_attr_destroy(&attr);
		std::lock_guard<std::mutex> hold(conn_list_lock);
		if (rc) {
			list_unlink(c);
			delete w;
		} else {
			workers++;
		}
	}
	for (conn_worker *w : done)
		worker_join(w);
	if (rc) {
		log_system_error(LOG_ERR, rc, "pthread_create");
		return 1;
	}
	return 0;
}

void conn_threads_join()
{
	std::unique_lock<std::mutex> hold(conn_list_lock);
	stopping = true;
	for (conn_worker *w = parked; w; w = w->next) {
		w->stop = true;
		sem_post(&w->wake);
	}
	parked = nullptr;
	parked_count = 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (workers > 0) {
		if (!ended && !ended_signal.wait_until(hold, deadline, [] { return ended != nullptr; })) {
			log_message(LOG_ERR, "%d connection thread(s) did not end", workers);
			break;
		}
		std::vector<conn_worker *> done = ended_take();
		workers -= (int)done.size();
		hold.unlock();
		for (conn_worker *w : done)
			worker_join(w);
		hold.lock();
	}
	stopping = false;
}
