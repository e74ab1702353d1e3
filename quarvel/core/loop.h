// Event loops and the coroutines that run on them. A loop belongs to one
// thread: it waits with epoll on the descriptors its coroutines wait for,
// keeps their time-outs, runs what other threads post to it, and resumes
// each coroutine with the context (log name, section, allocation list) it
// had when it suspended. A connection is a task<void> spawned on a loop;
// its dialogue waits with co_await loop_poll (the descriptor set and
// time-out of a poll call) and hands what would block the loop (name
// resolution and the like) to a small pool with loop_offload.
//
// task<T> is lazy: it starts when awaited, and an exception thrown inside
// it comes out of the co_await. Each task owns its frame; destroying a
// suspended connection's top task destroys every frame below it, and the
// wait it was in leaves the loop.
#pragma once

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

struct loop;
struct pollset;
struct thread_context;

namespace loop_detail {
struct promise_base {
	std::coroutine_handle<> continuation;
	std::exception_ptr error;
	std::suspend_always initial_suspend() noexcept { return {}; }
	struct final_awaiter {
		bool await_ready() noexcept { return false; }
		template <typename P>
		std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept
		{
			std::coroutine_handle<> next = h.promise().continuation;
			return next ? next : std::noop_coroutine();
		}
		void await_resume() noexcept {}
	};
	final_awaiter final_suspend() noexcept { return {}; }
	void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename P> class task_base {
public:
	task_base() = default;
	explicit task_base(std::coroutine_handle<P> h) : h_(h) {}
	task_base(task_base &&o) noexcept : h_(std::exchange(o.h_, {})) {}
	task_base &operator=(task_base &&o) noexcept
	{
		if (this != &o) {
			if (h_)
				h_.destroy();
			h_ = std::exchange(o.h_, {});
		}
		return *this;
	}
	task_base(const task_base &) = delete;
	task_base &operator=(const task_base &) = delete;
	~task_base()
	{
		if (h_)
			h_.destroy();
	}
	bool await_ready() const noexcept { return !h_ || h_.done(); }
	std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) noexcept
	{
		h_.promise().continuation = parent;
		return h_;
	}
	std::coroutine_handle<P> handle() const { return h_; }
	std::coroutine_handle<P> release() { return std::exchange(h_, {}); }

protected:
	void rethrow() const
	{
		if (h_.promise().error)
			std::rethrow_exception(h_.promise().error);
	}
	std::coroutine_handle<P> h_;
};

template <typename T> struct value_promise;
struct void_promise;
} // namespace loop_detail

template <typename T = void> class task;

template <typename T> class task : public loop_detail::task_base<loop_detail::value_promise<T>> {
public:
	using promise_type = loop_detail::value_promise<T>;
	using loop_detail::task_base<promise_type>::task_base;
	T await_resume()
	{
		this->rethrow();
		return std::move(*this->h_.promise().value);
	}
};

template <> class task<void> : public loop_detail::task_base<loop_detail::void_promise> {
public:
	using promise_type = loop_detail::void_promise;
	using loop_detail::task_base<promise_type>::task_base;
	void await_resume() { rethrow(); }
};

namespace loop_detail {
template <typename T> struct value_promise : promise_base {
	std::optional<T> value;
	task<T> get_return_object() { return task<T>(std::coroutine_handle<value_promise>::from_promise(*this)); }
	template <typename U> void return_value(U &&v) { value.emplace(std::forward<U>(v)); }
};
struct void_promise : promise_base {
	task<void> get_return_object() { return task<void>(std::coroutine_handle<void_promise>::from_promise(*this)); }
	void return_void() noexcept {}
};
} // namespace loop_detail

// A wait of one coroutine: the loop resumes it when a descriptor of SET is
// ready or the time-out passed. Lives in the awaiting coroutine's frame.
struct loop_waiter {
	std::coroutine_handle<> handle;
	thread_context *ctx = nullptr;
	loop *owner = nullptr;
	pollset *set = nullptr; // null: a sleep or an offloaded job
	long long deadline = -1; // monotonic milliseconds, -1: none
	bool timer_set = false;
	void *timer_pos = nullptr; // the loop's timer entry
	bool queued = false;  // on the loop's ready list
	bool pending = false; // still known to the loop
	bool timed_out = false;
	int offload_state = 0; // offloaded job: 1 running, 2 done
};

// Creates a loop for the calling thread (made its current loop).
loop *loop_create(thread_context *own_context);
// Ends the coroutines still suspended on L (destroyed in their own
// contexts) and frees it.
void loop_destroy(loop *l);
// The calling thread's loop, null when it runs none.
loop *loop_current();
// Runs L until loop_stop; returns after it.
void loop_run(loop *l);
// Makes loop_run return after the current turn (from any thread).
void loop_stop(loop *l);
// Runs FN on L's thread (from any thread).
void loop_post(loop *l, std::function<void()> fn);
// Starts T on L's thread's current loop (the caller's), with CTX current
// whenever it runs; the loop frees the frames when T ends. Call on the loop's
// own thread.
void loop_spawn(loop *l, task<void> t, thread_context *ctx);
// Connections spawned and not yet ended on L.
int loop_running(const loop *l);

// FD is about to be closed, or was just opened: the calling thread's loop
// (if any) lets go of what it kept for the number, so that a descriptor
// opened under it again starts afresh.
void loop_fd_forget(int fd);

// A callback of a descriptor that the loop itself serves (listening
// sockets): called on each readiness. EXCLUSIVE wakes only one of the
// loops watching the same socket.
typedef void (*loop_watch_fn)(void *arg, int fd);
bool loop_watch(loop *l, int fd, bool exclusive, loop_watch_fn fn, void *arg);
void loop_unwatch(loop *l, int fd);

// Awaitables (on a loop thread only).
struct loop_poll_awaiter {
	loop_waiter w;
	int timeout_ms;
	int result = 0;
	loop_poll_awaiter(pollset *set, int timeout_ms);
	~loop_poll_awaiter();
	loop_poll_awaiter(const loop_poll_awaiter &) = delete;
	loop_poll_awaiter &operator=(const loop_poll_awaiter &) = delete;
	bool await_ready();
	void await_suspend(std::coroutine_handle<> h);
	int await_resume();
};
// Waits like s_poll_wait: SECONDS x 1000 + MILLISECONDS (forever when
// SECONDS < 0); the number of ready entries of SET (revents filled in), 0
// on time-out. The terminate pipe of the set is not waited on: a loop ends
// its coroutines itself.
inline loop_poll_awaiter loop_poll(pollset *set, int seconds, int milliseconds)
{
	return loop_poll_awaiter(set, seconds < 0 ? -1 : seconds * 1000 + milliseconds);
}
inline loop_poll_awaiter loop_poll_ms(pollset *set, long long ms)
{
	return loop_poll_awaiter(set, ms < 0 ? -1 : (int)std::min(ms, 2147483647LL));
}
// Sleeps MS milliseconds on the loop.
inline loop_poll_awaiter loop_sleep(int ms)
{
	return loop_poll_awaiter(nullptr, ms);
}

struct loop_offload_awaiter {
	loop_waiter w;
	std::function<void()> fn;
	explicit loop_offload_awaiter(std::function<void()> f);
	~loop_offload_awaiter();
	loop_offload_awaiter(const loop_offload_awaiter &) = delete;
	loop_offload_awaiter &operator=(const loop_offload_awaiter &) = delete;
	bool await_ready();
	void await_suspend(std::coroutine_handle<> h);
	void await_resume() {}
};
// Runs FN on a thread of the blocking-work pool (with the awaiting
// coroutine's context current there) and resumes the coroutine on its own
// loop once FN returned. Outside a loop FN runs at once.
inline loop_offload_awaiter loop_offload(std::function<void()> fn)
{
	return loop_offload_awaiter(std::move(fn));
}
// Waits for the pool's threads to end (at exit).
void loop_pool_stop();

// Runs T to its end on the calling thread, in a loop of its own made for
// the call (inetd mode, tests); returns its value or throws its exception.
void loop_run_sync_void(task<void> t);
template <typename T> T loop_run_sync(task<T> t)
{
	if constexpr (std::is_void_v<T>) {
		loop_run_sync_void(std::move(t));
	} else {
		std::optional<T> out;
		auto wrap = [](task<T> inner, std::optional<T> *dst) -> task<void> {
			dst->emplace(co_await inner);
		};
		loop_run_sync_void(wrap(std::move(t), &out));
		return std::move(*out);
	}
}
