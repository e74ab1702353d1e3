/*
 * Runs coroutines on an epoll loop owned by one thread. loop_spawn wraps each task in a root frame
 * linked into its loop. A coroutine awaiting loop_poll_awaiter registers its pollset's descriptors
 * and an optional deadline. It is queued as ready when epoll reports one of them or the deadline
 * passes, then resumed in the thread context it suspended in. Blocking work goes through
 * loop_offload_awaiter to a small thread pool shared by all loops; the result comes back through
 * loop_post, which wakes the loop by an eventfd. Outside a loop, both awaiters block the calling
 * thread instead.
 */
#include "core/loop.h"

#include "core/context.h"
#include "core/log.h"
#include "core/pollset.h"
#include "core/process.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// What the loop knows of one descriptor number: the events epoll has for
// it (kept after a wait, so that the next wait on it costs no system call),
// and who is told when it is ready: a suspended coroutine or a callback.
struct fd_slot {
	uint32_t registered = 0; // 0: not in the epoll set
	bool exclusive = false;  // registered with EPOLLEXCLUSIVE (never modified)
	// A slot serves either a waiting coroutine or a watch callback; loop_turn tries the callback
	// first.
	loop_waiter *waiter = nullptr;
	loop_watch_fn fn = nullptr;
	void *arg = nullptr;
};

// A spawned coroutine's top frame and the context it runs in.
struct loop_root {
	// Roots form a doubly linked list per loop, so that loop_destroy can destroy the frames still
	// suspended.
	std::coroutine_handle<> handle;
	thread_context *ctx = nullptr;
	loop *owner = nullptr;
	loop_root *prev = nullptr, *next = nullptr;
};

// Keyed by deadline in milliseconds; a multimap, so waiters with equal deadlines coexist, and each
// waiter keeps its iterator for an erase without a search.
typedef std::multimap<long long, loop_waiter *> timer_map;

} // namespace

struct loop {
	int epfd = -1;
	int wake_fd = -1;
	thread_context *own_ctx = nullptr;
	// Indexed by descriptor number, grown on demand.
	std::vector<fd_slot> fds;
	timer_map timers;
	std::deque<loop_waiter *> ready;
	std::mutex post_lock;
	// Filled by any thread under post_lock, emptied by the loop's own thread.
	std::vector<std::function<void()>> posted;
	std::atomic<bool> stopping{false};
	loop_root *roots = nullptr;
	int root_count = 0;
	// Pool jobs started from this loop and not yet posted back.
	std::atomic<int> offloads{0};
};

// Set by loop_create for the creating thread; awaiters find their loop through it, and it is null
// on threads without one.
static thread_local loop *current_loop;

// ---------------------------------------------------------------------------
// Top frames

namespace {
struct root_task {
	// The frame starts suspended, so loop_spawn can link its root before the first resumption;
	// root_body catches every exception, so unhandled_exception has nothing left to do.
	struct promise_type {
		loop_root *root = nullptr;
		root_task get_return_object()
		{
			return {std::coroutine_handle<promise_type>::from_promise(*this)};
		}
		std::suspend_always initial_suspend() noexcept { return {}; }
		struct final_awaiter {
			bool await_ready() noexcept { return false; }
			void await_suspend(std::coroutine_handle<promise_type> h) noexcept;
			void await_resume() noexcept {}
		};
		final_awaiter final_suspend() noexcept { return {}; }
		void return_void() noexcept {}
		void unhandled_exception() noexcept {}
	};
	std::coroutine_handle<promise_type> h;
};
} // namespace

static void root_unlink(loop_root *r)
{
	loop *l = r->owner;
	if (r->prev)
		r->prev->next = r->next;
	else
		l->roots = r->next;
	if (r->next)
		r->next->prev = r->prev;
	l->root_count--;
}

void root_task::promise_type::final_awaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept
{
	// At the final suspension the frame frees its root and then itself, since no one else holds
	// the handle by then.
	loop_root *r = h.promise().root;
	root_unlink(r);
	delete r;
	h.destroy();
}

// An exception that ends a connection's task is logged here rather than propagated out of the
// loop.
static root_task root_body(task<void> t)
{
	try {
		co_await t;
	} catch (const std::exception &e) {
		log_message(LOG_ERR, "Connection ended on an exception: %s", e.what());
	} catch (...) {
		log_message(LOG_ERR, "Connection ended on an unexpected exception");
	}
}

// Resumes H in CTX; the context current before is current again after.
static void resume_in(thread_context *ctx, std::coroutine_handle<> h)
{
	thread_context *prev = context_switch(ctx);
	h.resume();
	context_switch(prev);
}

// The coroutine runs at once, in CTX, up to its first suspension, before loop_spawn returns.
void loop_spawn(loop *l, task<void> t, thread_context *ctx)
{
	root_task body = root_body(std::move(t));
	loop_root *r = new loop_root;
	r->handle = body.h;
	r->ctx = ctx;
	r->owner = l;
	r->next = l->roots;
	if (l->roots)
		l->roots->prev = r;
	l->roots = r;
	l->root_count++;
	body.h.promise().root = r;
	resume_in(ctx, body.h);
}

int loop_running(const loop *l)
{
	return l->root_count;
}

// ---------------------------------------------------------------------------
// Descriptors

static fd_slot &slot_of(loop *l, int fd)
{
	// Grown 64 entries past FD, so a run of new descriptors does not resize each time; growth
	// invalidates earlier references into fds.
	if ((size_t)fd >= l->fds.size())
		l->fds.resize((size_t)fd + 64);
	return l->fds[(size_t)fd];
}

static void slot_drop(loop *l, int fd)
{
	fd_slot &s = slot_of(l, fd);
	if (s.registered)
		epoll_ctl(l->epfd, EPOLL_CTL_DEL, fd, nullptr);
	s = fd_slot();
}

// Gives FD the events EVENTS in the epoll set; 0 or the errno of the
// failure. A descriptor number closed and opened again since it was
// registered is added anew.
static int fd_register(loop *l, int fd, uint32_t events)
{
	fd_slot &s = slot_of(l, fd);
	// An EPOLLEXCLUSIVE registration cannot be modified, so it is removed and added again as an
	// ordinary one.
	if (s.exclusive)
		slot_drop(l, fd);
	fd_slot &slot = slot_of(l, fd);
	// Same events as registered: no system call.
	if (slot.registered == events)
		return 0;
	epoll_event ev{};
	ev.events = events;
	ev.data.fd = fd;
	if (slot.registered) {
		if (!epoll_ctl(l->epfd, EPOLL_CTL_MOD, fd, &ev)) {
			slot.registered = events;
			return 0;
		}
		// ENOENT means the number was closed and opened again since it was registered: it is then
		// added anew. Any other error leaves the slot marked unregistered.
		if (errno != ENOENT) {
			slot.registered = 0;
			return errno;
		}
	}
	// EEXIST means epoll still holds a number the slot took for unregistered, so it is modified
	// instead.
	if (!epoll_ctl(l->epfd, EPOLL_CTL_ADD, fd, &ev) ||
	    (errno == EEXIST && !epoll_ctl(l->epfd, EPOLL_CTL_MOD, fd, &ev))) {
		slot.registered = events;
		return 0;
	}
	slot.registered = 0;
	return errno;
}

void loop_fd_forget(int fd)
{
	loop *l = current_loop;
	// Nothing happens outside a loop or for a number the loop has not registered.
	if (l && fd >= 0 && (size_t)fd < l->fds.size() && l->fds[(size_t)fd].registered)
		slot_drop(l, fd);
}

bool loop_watch(loop *l, int fd, bool exclusive, loop_watch_fn fn, void *arg)
{
	// Any earlier registration of FD is dropped first, so the add cannot meet EEXIST or an
	// exclusive flag left from before.
	slot_drop(l, fd);
	epoll_event ev{};
	ev.events = EPOLLIN | (exclusive ? (uint32_t)EPOLLEXCLUSIVE : 0u);
	ev.data.fd = fd;
	if (epoll_ctl(l->epfd, EPOLL_CTL_ADD, fd, &ev))
		return false;
	fd_slot &s = slot_of(l, fd);
	s.registered = ev.events;
	s.exclusive = exclusive;
	s.fn = fn;
	s.arg = arg;
	return true;
}

void loop_unwatch(loop *l, int fd)
{
	// Only a callback slot is dropped, so a coroutine waiting on the same number keeps its
	// registration.
	if ((size_t)fd < l->fds.size() && l->fds[(size_t)fd].fn)
		slot_drop(l, fd);
}

// ---------------------------------------------------------------------------
// Waits

static void waiter_queue(loop *l, loop_waiter *w)
{
	// The flag keeps a waiter from entering the ready queue twice when several of its descriptors
	// and its timer fire in one turn.
	if (w->queued)
		return;
	w->queued = true;
	l->ready.push_back(w);
}

// The wait of W is over (or abandoned): the loop forgets it.
static void waiter_finish(loop_waiter *w)
{
	// The timer entry is erased, and slots are cleared only where they still point at W, so a
	// waiter that since took a slot keeps it. epoll registrations stay for the next wait.
	loop *l = w->owner;
	if (w->timer_set) {
		l->timers.erase(*(timer_map::iterator *)w->timer_pos);
		delete (timer_map::iterator *)w->timer_pos;
		w->timer_pos = nullptr;
		w->timer_set = false;
	}
	if (w->set) {
		for (pollfd &p : w->set->entries) {
			if (p.fd >= 0 && (size_t)p.fd < l->fds.size() && l->fds[(size_t)p.fd].waiter == w)
				l->fds[(size_t)p.fd].waiter = nullptr;
		}
	}
	w->pending = false;
}

static void waiter_forget(loop_waiter *w)
{
	// A waiter that never suspended has no owner. Otherwise it is removed from the timers, the
	// slots and the ready queue, so that a frame destroyed while suspended is never resumed.
	if (!w->owner)
		return;
	if (w->pending)
		waiter_finish(w);
	if (w->queued) {
		std::deque<loop_waiter *> &q = w->owner->ready;
		for (auto it = q.begin(); it != q.end(); ++it) {
			if (*it == w) {
				q.erase(it);
				break;
			}
		}
		w->queued = false;
	}
}

static void timer_start(loop *l, loop_waiter *w, int timeout_ms)
{
	// Called at 1000 ms with a 250 ms time-out, the deadline is 1250; the iterator is kept on the
	// heap because the waiter holds it only as an opaque pointer.
	w->deadline = process_clock_ms() + timeout_ms;
	w->timer_pos = new timer_map::iterator(l->timers.emplace(w->deadline, w));
	w->timer_set = true;
}

loop_poll_awaiter::loop_poll_awaiter(pollset *set, int ms) : timeout_ms(ms)
{
	w.set = set;
}

loop_poll_awaiter::~loop_poll_awaiter()
{
	waiter_forget(&w);
}

bool loop_poll_awaiter::await_ready()
{
	// A time-out in milliseconds is split into seconds and milliseconds, 2500 giving 2 and 500;
	// for s_poll_wait, a negative one waits without limit.
	if (!current_loop) {
		// Outside a loop (a thread of its own): the wait blocks.
		if (w.set)
			result = s_poll_wait(w.set, timeout_ms < 0 ? -1 : timeout_ms / 1000,
			    timeout_ms < 0 ? 0 : timeout_ms % 1000);
		else
			pollset_nap(timeout_ms / 1000, timeout_ms % 1000);
		return true;
	}
	// A zero time-out is a plain poll with no suspension and no epoll state touched; EINTR is
	// retried.
	if (timeout_ms == 0 && w.set) {
		for (pollfd &p : w.set->entries)
			p.revents = 0;
		int n;
		do
			n = poll(w.set->entries.data(), w.set->entries.size(), 0);
		while (n < 0 && errno == EINTR);
		result = n;
		return true;
	}
	return false;
}

// The coroutine H starts waiting with W on the calling thread's loop, in
// the context current now.
static loop *waiter_begin(loop_waiter *w, std::coroutine_handle<> h)
{
	// The context is recorded so that the loop resumes the coroutine in it.
	w->handle = h;
	w->ctx = context_get();
	w->owner = current_loop;
	w->pending = true;
	w->timed_out = false;
	return w->owner;
}

void loop_poll_awaiter::await_suspend(std::coroutine_handle<> h)
{
	loop *l = waiter_begin(&w, h);
	if (w.set) {
		for (pollfd &p : w.set->entries) {
			p.revents = 0;
			// Negative descriptors are skipped as poll skips them, and process_terminate_pipe's
			// read end is not put in the epoll set here.
			if (p.fd < 0 || p.fd == process_terminate_pipe[0])
				continue;
			int err = fd_register(l, p.fd, (uint32_t)(unsigned short)p.events);
			// epoll refuses regular files with EPERM; like poll, they are reported ready, and the
			// waiter is queued at once.
			if (err == EPERM) {
				// A regular file: always ready, as poll tells.
				p.revents = (short)(p.events & (POLLIN | POLLOUT));
				waiter_queue(l, &w);
			} else if (err) {
				p.revents = POLLNVAL;
				waiter_queue(l, &w);
			} else {
				// One waiter per descriptor: a later wait on the same number takes the slot over.
				slot_of(l, p.fd).waiter = &w;
			}
		}
	}
	// A negative time-out sets no timer, so only a descriptor can end the wait.
	if (timeout_ms >= 0)
		timer_start(l, &w, timeout_ms);
}

int loop_poll_awaiter::await_resume()
{
	// A null owner means await_ready already answered without suspending.
	if (!w.owner)
		return result; // answered at once
	waiter_forget(&w);
	w.owner = nullptr;
	if (!w.set)
		return 0;
	int n = 0;
	// As with poll, the result is the number of entries with events, so 0 after a time-out.
	for (const pollfd &p : w.set->entries)
		if (p.revents)
			n++;
	return n;
}

// ---------------------------------------------------------------------------
// The pool for blocking work

namespace {
struct offload_pool {
	std::mutex lock;
	std::condition_variable work;
	std::deque<loop_offload_awaiter *> jobs;
	std::vector<pthread_t> threads;
	bool stop = false;
	// Threads waiting for work; a new thread is started only when none is idle.
	int idle = 0;
};
// Never destroyed: at exit its threads may still wait on it.
offload_pool &pool = *new offload_pool;
enum { POOL_THREADS_MAX = 4 };
} // namespace

static void *pool_main(void *)
{
	thread_context *own = context_create("pool");
	for (;;) {
		loop_offload_awaiter *a;
		{
			std::unique_lock<std::mutex> hold(pool.lock);
			pool.idle++;
			// On stop, a thread leaves only when the queue is empty, so jobs already queued still
			// run.
			pool.work.wait(hold, [] { return pool.stop || !pool.jobs.empty(); });
			pool.idle--;
			if (pool.jobs.empty())
				break;
			a = pool.jobs.front();
			pool.jobs.pop_front();
		}
		// The job runs in the context of the coroutine that asked for it, then the thread's own
		// context is restored.
		context_switch(a->w.ctx);
		a->fn();
		context_switch(own);
		loop *l = a->w.owner;
		loop_waiter *w = &a->w;
		// The waiter is marked done and queued on the loop's own thread, since the ready queue has
		// no lock.
		loop_post(l, [l, w] {
			w->offload_state = 2;
			waiter_queue(l, w);
		});
		// Decremented only after the post, so loop_destroy's wait also covers the post.
		l->offloads--;
	}
	context_destroy();
	return nullptr;
}

loop_offload_awaiter::loop_offload_awaiter(std::function<void()> f) : fn(std::move(f)) {}

loop_offload_awaiter::~loop_offload_awaiter()
{
	waiter_forget(&w);
}

bool loop_offload_awaiter::await_ready()
{
	if (current_loop)
		return false;
	// Without a loop, the function runs on the calling thread, which may block.
	fn(); // a thread of its own may block
	return true;
}

void loop_offload_awaiter::await_suspend(std::coroutine_handle<> h)
{
	loop *l = waiter_begin(&w, h);
	w.offload_state = 1;
	l->offloads++;
	std::lock_guard<std::mutex> hold(pool.lock);
	pool.jobs.push_back(this);
	// At most POOL_THREADS_MAX (4) threads serve all loops. All signals are blocked while one is
	// created, so the new thread inherits a full mask and signals go to other threads.
	if (pool.idle == 0 && pool.threads.size() < POOL_THREADS_MAX) {
		sigset_t all, old;
		sigfillset(&all);
		pthread_sigmask(SIG_SETMASK, &all, &old);
		pthread_t t;
		if (!pthread_create(&t, nullptr, pool_main, nullptr))
			pool.threads.push_back(t);
		pthread_sigmask(SIG_SETMASK, &old, nullptr);
	}
	pool.work.notify_one();
}

void loop_pool_stop()
{
	std::vector<pthread_t> threads;
	{
		std::lock_guard<std::mutex> hold(pool.lock);
		pool.stop = true;
		// Threads are joined outside the lock they wait on; stop is cleared afterwards, so later
		// offloads start new threads.
		threads.swap(pool.threads);
	}
	pool.work.notify_all();
	for (pthread_t t : threads)
		pthread_join(t, nullptr);
	std::lock_guard<std::mutex> hold(pool.lock);
	pool.stop = false;
}

// ---------------------------------------------------------------------------
// The loop

static void posted_run(void *arg, int fd)
{
	loop *l = (loop *)arg;
	uint64_t n;
	// Reading the eventfd resets its counter, so one read covers any number of posts.
	ssize_t got = read(fd, &n, sizeof n);
	(void)got;
	std::vector<std::function<void()>> list;
	{
		std::lock_guard<std::mutex> hold(l->post_lock);
		// The list is swapped out under the lock and run after releasing it, so a callback may
		// post again without deadlock; such posts run on the next wake.
		list.swap(l->posted);
	}
	for (std::function<void()> &fn : list)
		fn();
}

loop *loop_create(thread_context *own_context)
{
	loop *l = new loop;
	l->own_ctx = own_context;
	l->epfd = epoll_create1(EPOLL_CLOEXEC);
	l->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	// A loop without epoll or its wake descriptor cannot run, so the process aborts.
	if (l->epfd < 0 || l->wake_fd < 0)
		INTERNAL_ERROR("Event loop creation failed");
	loop_watch(l, l->wake_fd, false, posted_run, l);
	// The loop belongs to the creating thread from now on.
	current_loop = l;
	return l;
}

void loop_destroy(loop *l)
{
	// A job in the pool still refers to its coroutine's frame.
	for (int i = 0; l->offloads.load() > 0 && i < 10000; i++)
		usleep(1000);
	// Frames still suspended are destroyed in their own contexts; their awaiters' destructors take
	// them out of the loop's state.
	while (loop_root *r = l->roots) {
		root_unlink(r);
		context_switch(r->ctx);
		r->handle.destroy();
		context_switch(l->own_ctx);
		delete r;
	}
	close(l->epfd);
	close(l->wake_fd);
	if (current_loop == l)
		current_loop = nullptr;
	delete l;
}

loop *loop_current()
{
	return current_loop;
}

void loop_post(loop *l, std::function<void()> fn)
{
	{
		std::lock_guard<std::mutex> hold(l->post_lock);
		l->posted.push_back(std::move(fn));
	}
	uint64_t one = 1;
	// The eventfd write wakes epoll_wait on the loop's thread; loop_post may be called from any
	// thread.
	ssize_t n = write(l->wake_fd, &one, sizeof one);
	(void)n;
}

void loop_stop(loop *l)
{
	l->stopping = true;
	// The empty callback only wakes the loop, so it sees stopping before its next wait.
	loop_post(l, [] {});
}

enum { EVENTS_PER_TURN = 64 };

// One turn: waits for events (not at all when a coroutine is ready),
// hands them out, fires the time-outs due and resumes the ready.
static void loop_turn(loop *l)
{
	int timeout = -1;
	if (!l->ready.empty()) {
		timeout = 0;
	} else if (!l->timers.empty()) {
		long long left = l->timers.begin()->first - process_clock_ms();
		// With a ready coroutine the wait does not block; else it lasts until the earliest
		// deadline, capped at one hour. A deadline of 5000 at 4200 gives 800 ms.
		timeout = left <= 0 ? 0 : (int)std::min(left, 3600000LL);
	}
	epoll_event events[EVENTS_PER_TURN];
	int n = epoll_wait(l->epfd, events, EVENTS_PER_TURN, timeout);
	if (n < 0 && errno != EINTR)
		log_errno("epoll_wait");
	for (int i = 0; i < n; i++) {
		int fd = events[i].data.fd;
		fd_slot &s = slot_of(l, fd);
		if (s.fn) {
			// fn and arg are copied before the call, because the callback may change or drop the
			// slot, or grow fds.
			loop_watch_fn fn = s.fn;
			void *arg = s.arg;
			fn(arg, fd);
		} else if (loop_waiter *w = s.waiter) {
			for (pollfd &p : w->set->entries)
				if (p.fd == fd)
					p.revents = (short)(p.revents | (short)(events[i].events & 0xffff));
			waiter_queue(l, w);
		} else {
			slot_drop(l, fd); // nobody waits: level-triggered events would repeat
		}
	}
	if (!l->timers.empty()) {
		long long now = process_clock_ms();
		while (!l->timers.empty() && l->timers.begin()->first <= now) {
			loop_waiter *w = l->timers.begin()->second;
			// The timer is erased here, so waiter_finish finds no timer left; timed_out tells the
			// coroutine why it woke.
			l->timers.erase(l->timers.begin());
			delete (timer_map::iterator *)w->timer_pos;
			w->timer_pos = nullptr;
			w->timer_set = false;
			w->timed_out = true;
			waiter_queue(l, w);
		}
	}
	while (!l->ready.empty()) {
		loop_waiter *w = l->ready.front();
		l->ready.pop_front();
		w->queued = false;
		// Each waiter is finished before it is resumed, and coroutines made ready while the queue
		// drains run in the same turn.
		waiter_finish(w);
		resume_in(w->ctx, w->handle);
	}
}

void loop_run(loop *l)
{
	while (!l->stopping.load())
		loop_turn(l);
}

void loop_run_sync_void(task<void> t)
{
	loop *prev = current_loop;
	// Only a thread without a loop may run a task this way.
	if (prev)
		INTERNAL_ERROR("A loop inside a loop");
	loop *l = loop_create(context_get());
	bool done = false;
	std::exception_ptr error;
	// The wrapper catches the task's exception, so it reaches the caller instead of being logged
	// by root_body, and signals the end through done.
	auto wrap = [](task<void> inner, bool *end, std::exception_ptr *err) -> task<void> {
		try {
			co_await inner;
		} catch (...) {
			*err = std::current_exception();
		}
		*end = true;
	};
	loop_spawn(l, wrap(std::move(t), &done, &error), context_get());
	while (!done)
		loop_turn(l);
	loop_destroy(l);
	// The loop is destroyed before the task's exception is thrown again.
	if (error)
		std::rethrow_exception(error);
}
